// The session-list widget as the widget manager makes it (type 256): the list's model joined with
// its view half. It carries the model's view operations to the panel on the main thread, keeps the
// two one-shot time-outs that forget a presenter nomination and a direction change ("MsgBoxDefaultTimeout"
// plus 5 seconds), follows the meeting's lock and offers the everybody-visible option in its menu.
#pragma once

#include "gui/widgets/RDWidgetViewBridge.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/widgets/CRDWidgetSessionList.h"

#include <boost/signals2/connection.hpp>

#include <atomic>
#include <memory>
#include <mutex>

namespace rdhelper {
class CDeadlineTimer;
}

namespace rdgui {

class ISessionListPanel;

class SessionListWidget : public CRDWidgetSessionList, public RDWidgetViewBridge {
public:
    // The menu's one entry.
    static constexpr uint32_t kMenuEverybodyVisible = 1;
    // Seconds a time-out adds to the message boxes' count-down.
    static constexpr uint32_t kTimeoutExtraSeconds = 5;

    SessionListWidget(const std::shared_ptr<IControl>& control, bool collapsed);
    ~SessionListWidget() override;

    std::shared_ptr<IRDWidgetView> GetView() const override { return LockViewSelf(); }
    void ShowView() override { RDWidgetViewBridge::ShowControl(); }
    void Activate(uint32_t) override {}

    void InitializeView() override;
    void UpdateView(int flag) override;
    std::wstring GetTitle() const override;
    std::vector<RDWidgetMenuItem> GetWidgetMenuItems() override;
    void OnWidgetMenuItem(uint32_t identifier) override;

    void StartPresenterNominationTimeout() override;
    void StartDirectionChangeTimeout() override;
    void CancelPresenterNominationTimeout() override;
    // Without sessions nothing answers what a time-out waits for: it ends at once, as if it had
    // come, so that no timer outlives the list or holds the I/O service at the program's end.
    void OnAllSessionsRemoved(bool flag) override;
    std::wstring GetMeetingPassword() override;
    void RemoveEntryFromView(const ParticipantIdentifier& id) override;
    void AddEntryToView(EntryPtr entry) override;
    void UpdateMeetingLockState() override;
    void OnPendingParticipantChanged(const ParticipantIdentifier& id, const rdclientbase::PendingParticipant& person) override;
    void OnPendingParticipantRemoved(const ParticipantIdentifier& id) override;

    // Main thread.
    void RefreshHeader();
    // The invite button: the meeting's invitation, as an instant meeting, with its ID, the password
    // when this side may see it and the dial-in text. Main thread.
    void InviteParticipants();
    // What the invitation says of dialling in: the custom text, else the audio conference's, else
    // the process's dial-in text for this meeting, when the main mode is the telephone conference;
    // otherwise nothing.
    std::wstring GetDialInText();
    bool IsMeetingLocked() const { return m_meetingLocked.load(); }
    // The panel's admission of a waiting person, or its refusal: only of a person this list holds
    // as waiting, so that a stale question or another meeting's row reaches no meeting. True when
    // it went to the participant manager.
    bool DecidePendingParticipant(const ParticipantIdentifier& id, bool admit);
    // The lock button: locks, or unlocks after asking when people wait.
    void ChangeMeetingLockedSetting(bool lock);
    // The meeting's ID as its participants type it; empty outside meetings.
    std::wstring GetMeetingIdText();

protected:
    void BringDockedWindowForward() override { RDWidgetViewBridge::ShowControl(); }

private:
    struct OneShot;
    std::shared_ptr<SessionListWidget> LockWidget() const;
    // The panel of the mediator, when it has one: main thread.
    ISessionListPanel* Panel() const;
    // On the main thread at once, without a closure to carry: rows come and go by the hundred.
    template <class Function>
    void OnPanel(Function function)
    {
        if (GetWeakSelf().expired())
            return;
        if (CMainThreadCall::RunsHere()) {
            if (ISessionListPanel* panel = Panel())
                function(*panel);
            return;
        }
        PostToPanel(std::move(function));
    }
    void PostToPanel(std::function<void(ISessionListPanel&)> function);
    void Arm(const std::shared_ptr<OneShot>& timer);

    // Main thread: the mediator's panel, once there is one.
    mutable ISessionListPanel* m_panel = nullptr;
    const std::shared_ptr<OneShot> m_nomination;
    const std::shared_ptr<OneShot> m_directionChange;
    std::atomic<bool> m_meetingLocked{false};
    std::mutex m_settingsLock;
    boost::signals2::connection m_settingsConnection;
};

} // namespace rdgui
