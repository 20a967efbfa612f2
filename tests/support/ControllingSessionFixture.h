// A controlling session (CClient) on a pseudo socket whose commands a test link records, with the
// process-wide settings, link and application boxes set for it, and the partner named by an Info
// that says it understands access control and video.
#pragma once

#include "core/BCommand.h"
#include "core/ModuleType.h"
#include "gui/client/CClient.h"
#include "gui/client/ClientRemoteState.h"
#include "gui/shell/CRDMessageBoxHandlerGUI.h"
#include "gui/shell/GuiSingletons.h"
#include "ipc/InterProcessBase.h"
#include "session/CConnectParam.h"
#include "session/CPseudoSocket.h"
#include "session/InfoCommandHandlerBase.h"
#include "session/ClientSettingsKeys.h"
#include "settings/UserSettingsKeys.h"
#include "support/FakeDialogViews.h"
#include "support/LogCapture.h"
#include "support/PseudoSocketPairLink.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace rdtest {

class ControllingSessionFixture : public testing::Test {
protected:
    ControllingSessionFixture(uint32_t session, const rdhelper::ParticipantIdentifier& partner, int boxTimeout)
        : m_session(session), m_partner(partner)
    {
        rdhelper::SetModuleType(1);
        settings->SetValue(rdclientbase::ClientSettingsKeys::kMsgBoxDefaultTimeout, boxTimeout, true,
                           rdhelper::ChangedByUser);
        rdshared::UserSettingsInstance.Set(settings);
        rdshared::InterProcessSharedInstance.Set(link);
        rdgui::MessageBoxHandlerInstance.Set(appBoxes);
    }
    ~ControllingSessionFixture() override
    {
        client.reset();
        if (const auto socket = rdshared::CPseudoSocket::Find(m_session))
            socket->Close(true);
        rdgui::MessageBoxHandlerInstance.Reset();
        rdshared::InterProcessSharedInstance.Reset();
        rdshared::UserSettingsInstance.Reset();
    }

    // Makes the session for the parameters, with the own record when given, on its socket, and
    // names the partner in an Info.
    void StartSession(std::shared_ptr<rdshared::CConnectParam> parameters,
                      const std::optional<rdclientbase::RCAccessControl>& own = std::nullopt)
    {
        params = std::move(parameters);
        params->SessionID = m_session;
        client = rdgui::CClient::Create(params);
        client->Init();
        if (own)
            client->SetAccessControl(*own);
        client->AttachSocket(rdshared::CPseudoSocket::GetOrCreate(m_session), false);
        auto info = std::make_shared<rdhelper::BCommand>(rdgui::CClient::kTypeInfo, rdhelper::BCommand::ClassSession);
        info->SetParticipantId(m_partner);
        info->SetParamBool(rdgui::ClientRemoteState::kParamAccessControl, true);
        info->SetParamBool(rdgui::ClientRemoteState::kParamAccessControl2, true);
        // As every partner program that can show video announces it.
        info->SetParamU8(rdshared::InfoCommandHandlerBase::ParamVideo, 1);
        client->Received_Info(info);
    }

    LogFolder folder;
    ScopedDialogViews views;
    std::shared_ptr<TestUserSettings> settings = std::make_shared<TestUserSettings>();
    std::shared_ptr<PseudoSocketPairLink> link = std::make_shared<PseudoSocketPairLink>();
    std::shared_ptr<rdgui::CRDMessageBoxHandlerGUI> appBoxes = std::make_shared<rdgui::CRDMessageBoxHandlerGUI>();
    std::shared_ptr<rdshared::CConnectParam> params;
    std::shared_ptr<rdgui::CClient> client;

private:
    const uint32_t m_session;
    const rdhelper::ParticipantIdentifier m_partner;
};

} // namespace rdtest
