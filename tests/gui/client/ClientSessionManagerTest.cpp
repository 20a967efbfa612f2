// The controlling side's sessions: one whose socket has closed no longer counts as a screen
// session, and it is let go, with the partner's screen it holds, when the next one starts.
#include "gui/client/ClientSessionManager.h"

#include "core/ModuleType.h"
#include "gui/CClient.h"
#include "ipc/InterProcessBase.h"
#include "session/CConnectParam.h"
#include "session/CPseudoSocket.h"
#include "settings/UserSettingsKeys.h"
#include "support/Eventually.h"
#include "support/PseudoSocketPairLink.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

namespace clientsessionmanagertest {
namespace {

using rdshared::CConnectParam;
using rdshared::CPseudoSocket;

std::shared_ptr<CConnectParam> RemoteControl(uint32_t sessionId)
{
    auto params = std::make_shared<CConnectParam>();
    params->SessionID = sessionId;
    params->SetConnectionMode(CConnectParam::ModeRemoteControl);
    return params;
}

TEST(ClientSessionManager, AnEndedSessionNoLongerCountsAndGoesWhenTheNextStarts)
{
    rdhelper::SetModuleType(1);
    rdshared::UserSettingsInstance.Set(std::make_shared<rdtest::TestUserSettings>());
    const auto link = std::make_shared<rdtest::PseudoSocketPairLink>();
    rdshared::InterProcessSharedInstance.Set(link);
    {
        const auto manager = std::make_shared<rdgui::ClientSessionManager>();
        ASSERT_TRUE(manager->CreateSession(CPseudoSocket::GetOrCreate(9801), RemoteControl(9801)));
        std::weak_ptr<rdgui::CClient> first = manager->FindSession(9801);
        ASSERT_FALSE(first.expired());
        EXPECT_EQ(manager->CountScreenSessions(), 1u);

        CPseudoSocket::Find(9801)->Close(false);
        ASSERT_TRUE(rdtest::Eventually([&] {
            const auto session = first.lock();
            return session && !session->IsRunning();
        }));
        EXPECT_EQ(manager->CountScreenSessions(), 0u);

        ASSERT_TRUE(manager->CreateSession(CPseudoSocket::GetOrCreate(9803), RemoteControl(9803)));
        EXPECT_TRUE(first.expired());
        EXPECT_EQ(manager->CountScreenSessions(), 1u);
        manager->StopAll();
    }
    rdshared::InterProcessSharedInstance.Reset();
    rdshared::UserSettingsInstance.Reset();
}

} // namespace
} // namespace clientsessionmanagertest
