// What the session list's tests, fuzz target and benchmark share: a session of a connection mode
// with its participant manager filled as the service fills it, a session-list widget made as the
// widget manager makes one, whose panel records what it is told and whose widget-manager hops are
// recorded instead of run, on a main-thread loop that the test thread runs.
#pragma once

#include "gui/widgets/RDWidgetMediator.h"
#include "gui/widgets/WidgetFixture.h"
#include "ipc/InterProcessBase.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "support/MeetingCommands.h"
#include "support/PseudoSocketPairLink.h"
#include "support/TestUserSettings.h"
#include "ui/widgets/ISessionListPanel.h"
#include "ui/widgets/ISessionListParticipantEntry.h"
#include "ui/widgets/SessionListWidget.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sessionlisttest {

using rdhelper::ParticipantIdentifier;
using rdshared::CConnectParam;

constexpr uint32_t kSessionId = 6161;
constexpr ParticipantIdentifier kOwn{kSessionId, 7};
// Numbers from 100 up keep the others apart from the own number 7 and behind it in identifier
// order: Other(1) is 101, so a list sorted by identifier starts with kOwn.
inline ParticipantIdentifier Other(int32_t number) { return {kSessionId, 100 + number}; }

// Keeps state and history apart: rows, waiting and the shown flags hold the latest state, calls
// the order of what was asked. Rows share ownership of their entries, so a test can compare them
// by pointer with the ones the widget lists.
class RecordingPanel : public rdgui::RDWidgetMediator, public rdgui::ISessionListPanel {
public:
    using RDWidgetMediator::RDWidgetMediator;
    void AddEntry(std::shared_ptr<rdgui::ISessionListParticipantEntry> entry) override
    {
        // Read before the move below, which leaves entry empty. Adding an identifier that is
        // already there overwrites its row.
        const ParticipantIdentifier id = entry->GetParticipantIdentifier();
        rows[id] = std::move(entry);
        if (record)
            calls.push_back("add");
    }
    void RemoveEntry(const ParticipantIdentifier& id) override
    {
        rows.erase(id);
        if (record)
            calls.push_back("remove");
    }
    void ReloadEntries() override { calls.push_back("reload"); }
    void SetMeetingIdShown(bool shown) override { meetingIdShown = shown; }
    void SetMeetingPasswordShown(bool shown) override { passwordShown = shown; }
    void SetInviteButtonShown(bool shown) override { inviteShown = shown; }
    void SetMeetingLockButtonShown(bool shown) override { lockShown = shown; }
    void SetMeetingLocked(bool value) override { locked = value; }
    void TitleDidChange() override { calls.push_back("title"); }
    void AddPendingParticipant(const ParticipantIdentifier& id, const rdclientbase::PendingParticipant&) override
    {
        // The map serves as a set: a key means that the person is waiting, and the value is never
        // false.
        waiting[id] = true;
    }
    void RemovePendingParticipant(const ParticipantIdentifier& id) override { waiting.erase(id); }

    std::map<ParticipantIdentifier, std::shared_ptr<rdgui::ISessionListParticipantEntry>> rows;
    std::map<ParticipantIdentifier, bool> waiting;
    std::vector<std::string> calls;
    // A benchmark's endless calls are not kept.
    bool record = true;
    bool meetingIdShown = false;
    bool passwordShown = false;
    bool inviteShown = false;
    bool lockShown = false;
    bool locked = false;
};

class TestSessionList : public rdgui::SessionListWidget {
public:
    using SessionListWidget::SessionListWidget;
    std::shared_ptr<rdgui::RDWidgetMediator> CreateMediator() override
    {
        // The caller gets the owning pointer and panel stays a bare one beside it, so panel is
        // null until this has run and valid for as long as the mediator is kept.
        auto made = std::make_shared<RecordingPanel>(LockViewSelf());
        panel = made.get();
        return made;
    }

    RecordingPanel* panel = nullptr;
    bool record = true;
    // What the widget asked of the widget manager, in order: "update <flag>", "session update",
    // "activate", "forward".
    std::vector<std::string> hops;
    // A question is stored instead of shown, and the test plays the user by calling answered: true
    // stands for the default button, false for a refusal.
    struct Question {
        std::wstring text;
        uint32_t accountId = 0;
        std::string pictureUrl;
        std::function<void(bool)> answered;
    };
    std::vector<Question> questions;

protected:
    // Not recording, a hop costs no string: the benchmark's rows each activate the widget.
    void Hop(std::string_view hop)
    {
        if (record)
            hops.emplace_back(hop);
    }
    void UpdateWidgets(int flag) override
    {
        // Hop checks record too, but its argument would have been built by then; checking here
        // saves the string.
        if (record)
            Hop("update " + std::to_string(flag));
    }
    void UpdateSessionWidgets(const SessionPtr&) override { Hop("session update"); }
    void ActivateSelf() override { Hop("activate"); }
    void BringDockedWindowForward() override { Hop("forward"); }
    void ShowUnlockQuestion(const std::wstring& text, uint32_t accountId, const std::string& pictureUrl,
                            std::function<void(bool)> answered) override
    {
        questions.push_back({text, accountId, pictureUrl, std::move(answered)});
    }
    // Short fixed patterns make the expected texts independent of any language: with Anna as %1%
    // the first gives "Anna waits.". Other keys come back unchanged.
    std::wstring Localized(const std::wstring& key) const override
    {
        if (key == L"IDS_LOCKED_MEETING_CONFIRM_P1")
            return L"%1% waits.";
        if (key == L"IDS_MEETING_CONFIRM_UNLOCK_ALL_P2")
            return L"%1% and %2% more wait.";
        return key;
    }
};

class Session : public rdtest::IncomingGuiSession {
public:
    Session(std::shared_ptr<CConnectParam> params, int side) : IncomingGuiSession(std::move(params)), side(side) {}
    int GetSessionSide() override { return side; }
    // The controlling side's change of direction: recorded, started when the test says so.
    bool StartDirectionChange(bool, uint64_t partner) override
    {
        // The attempt is noted whatever the outcome, so a change that does not start counts here
        // as well.
        directionChanges.push_back(partner);
        return startsDirectionChange;
    }
    int side;
    bool startsDirectionChange = false;
    std::vector<uint64_t> directionChanges;
};

// The widget, its session and the participant manager: own participant with its roles and the
// others with theirs.
class SessionListSetup {
public:
    // The link takes the place of the process's shared one before Make creates a socket, and the
    // tests read the sent commands back from it.
    SessionListSetup() { rdshared::InterProcessSharedInstance.Set(link); }
    ~SessionListSetup()
    {
        // A test that never called Make has no widget. One that already removed the sessions
        // itself gets a second call here, so OnAllSessionsRemoved has to bear being repeated.
        if (widget)
            widget->OnAllSessionsRemoved(true);
        widget.reset();
        session.reset();
        if (const auto socket = rdshared::CPseudoSocket::Find(kSessionId))
            socket->Close(true);
        // What the teardown posted to the loop runs while the link is still installed, so this has
        // to come before the reset.
        env.loop->RunPending();
        rdshared::InterProcessSharedInstance.Reset();
    }

    std::shared_ptr<rdshared::CParticipantManager> MakeManager(uint32_t mode, uint32_t ownRoles,
                                                               const std::vector<uint32_t>& others)
    {
        params = std::make_shared<CConnectParam>();
        params->SessionID = kSessionId;
        params->SetConnectionMode(mode);
        manager = std::make_shared<rdshared::CParticipantManager>();
        params->ParticipantManager = manager;
        manager->SetConnectParams(params);
        manager->SetMyParticipantIdentifier(kOwn);
        manager->MarkFullSynchronisationStarted();
        Join(kOwn, ownRoles);
        int32_t number = 0;
        // Roles are dealt out in order from number 1: {0, 1} makes Other(1) with roles 0 and
        // Other(2) with roles 1.
        for (const uint32_t roles : others)
            Join(Other(++number), roles);
        manager->SynchronizationComplete();
        return manager;
    }
    void Join(const ParticipantIdentifier& id, uint32_t roles, uint32_t version = 25)
    {
        auto command = rdtest::meeting::Participant(id, roles, L"P" + std::to_wstring(id.GetHigh()));
        command->SetParamU32(127, version);
        manager->Received_MeetingCommand(command);
    }
    // The manager is filled before the widget exists, so the first rows come from participants
    // already present and not from arrival events. Set sessionBeforeOwnership before calling this.
    void Make(uint32_t mode, uint32_t ownRoles, const std::vector<uint32_t>& others, int side = 2)
    {
        MakeManager(mode, ownRoles, others);
        session = std::make_shared<Session>(params, side);
        session->SetControl(env.control);
        session->SetSocket(rdshared::CPseudoSocket::GetOrCreate(kSessionId));
        widget = std::make_shared<TestSessionList>(env.control, false);
        // The side panel's widget manager hands the widget its session before it owns itself.
        if (sessionBeforeOwnership)
            widget->AddSession(session, {});
        widget->SetWeakSelf(widget);
        widget->StoreSCBType(side);
        widget->SetViewSelf(widget);
        if (!sessionBeforeOwnership)
            widget->AddSession(session, {});
        widget->InitializeView();
        widget->Init();
        // Runs what the set-up posted to the main thread, so the tests can look at the panel right
        // after Make.
        env.loop->RunPending();
    }

    bool sessionBeforeOwnership = false;
    // Declared before the other objects and therefore destroyed after them: the loop and the
    // control outlive the widget and the session that use them.
    widgettest::WidgetEnvironment env{{}};
    std::shared_ptr<rdtest::PseudoSocketPairLink> link = std::make_shared<rdtest::PseudoSocketPairLink>();
    std::shared_ptr<CConnectParam> params;
    std::shared_ptr<rdshared::CParticipantManager> manager;
    std::shared_ptr<Session> session;
    std::shared_ptr<TestSessionList> widget;
};

} // namespace sessionlisttest
