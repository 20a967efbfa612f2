// The texts of the connection information window: traffic and display formats, and the record
// gathered from an incoming session until its socket closes.
#include "ui/remote/ConnectionInfoImpl.h"

#include "gui/host/CServerThreadInfo.h"
#include "session/CConnectParam.h"
#include "session/CPseudoSocket.h"
#include "session/RCAccessControl.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "support/FakeInterProcess.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

using namespace rdgui;

TEST(ConnectionInfoImplTest, TrafficShowsSecondCounterFirstWithSizeSteps)
{
    EXPECT_EQ(ConnectionInfoImpl::TrafficText(10000, 9999), L"9999 Bytes / 10 kB");
    EXPECT_EQ(ConnectionInfoImpl::TrafficText(0, 12345678), L"12 MB / 0 Bytes");
}

TEST(ConnectionInfoImplTest, DisplayTextAddsQualityAboveEightBitsAndFallsBackWhenUnknown)
{
    EXPECT_EQ(ConnectionInfoImpl::DisplayText(1920, 1080, 8, 80), L"1920\u00D71080\u00D78bpp");
    EXPECT_EQ(ConnectionInfoImpl::DisplayText(1920, 1080, 32, 80), L"1920\u00D71080\u00D732bpp, Q=80");
    const std::wstring unknown = ConnectionInfoImpl::DisplayText(0, 0, 0, 0);
    EXPECT_EQ(ConnectionInfoImpl::DisplayText(1920, 1080, 32, 0), unknown);
    EXPECT_EQ(ConnectionInfoImpl::DisplayText(1920, 0, 32, 80), unknown);
    // A word of the interface, not its key.
    EXPECT_EQ(unknown, L"Unknown");
}

TEST(ConnectionInfoImplTest, IncomingSessionFillsRecordUntilItsSocketCloses)
{
    const auto settings = std::make_shared<rdtest::TestUserSettings>();
    const auto link = std::make_shared<rdtest::FakeInterProcess>();
    rdshared::UserSettingsInstance.Set(settings);
    rdshared::InterProcessSharedInstance.Set(link);
    {
        ConnectionInfoRecord record;
        EXPECT_FALSE(ConnectionInfoImpl::Update(record, {}, {}));

        auto params = std::make_shared<rdshared::CConnectParam>();
        params->SetConnectionMode(rdshared::CConnectParam::ModeRemoteControl);
        const auto socket = rdshared::CPseudoSocket::Create();
        socket->Register(71);
        const std::shared_ptr<CServerClientBaseGUI> session = CServerThreadInfo::Create(params, socket);

        ASSERT_TRUE(ConnectionInfoImpl::Update(record, session, {}));
        using What = rdclientbase::RCAccessControl::WhatAccess;
        const auto access = session->GetAccessControl();
        EXPECT_EQ(record.remoteControl,
                  rdclientbase::RCAccessControl::AccessValueText(int32_t(access.getAccess(What::RemoteControl))));
        EXPECT_EQ(record.shareFiles,
                  rdclientbase::RCAccessControl::AccessValueText(int32_t(access.getAccess(What::ShareFilesWithMe))));
        // No display announced yet and no partner version: both show the unknown text.
        const std::wstring unknown = ConnectionInfoImpl::DisplayText(0, 0, 0, 0);
        EXPECT_EQ(record.display, unknown);
        EXPECT_EQ(record.partnerVersion, unknown);
        EXPECT_EQ(record.duration.find(L':'), record.duration.size() - 3);
        EXPECT_NE(record.traffic.find(L" / "), std::wstring::npos);

        socket->Close(false);
        EXPECT_FALSE(ConnectionInfoImpl::Update(record, session, {}));
    }
    rdshared::InterProcessSharedInstance.Reset();
    rdshared::UserSettingsInstance.Reset();
}
