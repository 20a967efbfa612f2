// What the audio-conference tests share: a session of either side and connection mode whose
// participant manager holds the own participant with the roles a test gives, the user settings,
// and the main-thread loop on the test thread.
#pragma once

#include "core/CParticipant.h"
#include "core/ParticipantIdentifier.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "settings/UserSettingsKeys.h"
#include "support/IncomingGuiSession.h"
#include "support/MeetingCommands.h"
#include "support/ParticipantList.h"
#include "support/TestUserSettings.h"
#include "ui/kit/CMainThreadCall.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace conferencetest {

using rdhelper::CParticipant;
using rdhelper::ParticipantIdentifier;
using rdshared::CConnectParam;

class Session : public rdtest::IncomingGuiSession {
public:
    Session(std::shared_ptr<CConnectParam> param, int side) : IncomingGuiSession(std::move(param)), side(side) {}
    int GetSessionSide() override { return side; }
    int side;
};

inline const ParticipantIdentifier kOwn{1234, 7};

class ConferenceEnvironment {
public:
    ConferenceEnvironment()
    {
        rdgui::CMainThreadCall::SetLoop(loop);
        rdshared::UserSettingsInstance.Set(settings);
    }
    ~ConferenceEnvironment()
    {
        loop->RunPending();
        rdshared::UserSettingsInstance.Reset();
        rdgui::CMainThreadCall::SetLoop(nullptr);
    }
    ConferenceEnvironment(const ConferenceEnvironment&) = delete;
    ConferenceEnvironment& operator=(const ConferenceEnvironment&) = delete;

    // A session with a participant manager of the own participant (roles given) and the others.
    std::shared_ptr<Session> MakeSession(int side, uint32_t mode, uint32_t ownRoles = 0,
                                         const std::vector<uint32_t>& others = {}, uint32_t id = 7)
    {
        auto param = std::make_shared<CConnectParam>();
        param->SessionID = id;
        param->SetConnectionMode(mode);
        auto manager = std::make_shared<rdshared::CParticipantManager>();
        param->ParticipantManager = manager;
        manager->SetConnectParams(param);
        manager->SetMyParticipantIdentifier(kOwn);
        rdtest::meeting::FillParticipantList(*manager, kOwn, ownRoles, others, true);
        return std::make_shared<Session>(param, side);
    }
    static void GrantVoice(const std::shared_ptr<Session>& session, bool granted)
    {
        session->GetParticipantManager()->Received_MeetingCommand(rdtest::meeting::Rights(kOwn, 3, granted ? 4 : 0));
    }

    std::shared_ptr<rdgui::MainThreadLoop> loop = std::make_shared<rdgui::MainThreadLoop>();
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
};

} // namespace conferencetest
