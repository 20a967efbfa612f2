// The session list of a session or meeting window, without its view: the attached sessions, one row
// per participant identifier, the people waiting to be admitted to a locked meeting, the meeting's
// events, and locking and unlocking the meeting. The view operations are the concrete widget's
// (SessionListWidget), which carries them to the main thread.
//
// Locks: the sessions with the rows, and the waiting people, each have their own mutex, never two
// held at once, and no view operation runs under any of them. The own row is kept on the main thread
// only: it is written and read there.
#pragma once

#include "core/ParticipantIdentifier.h"
#include "gui/shell/CRDMessageBoxHandlerGUI.h"
#include "gui/widgets/RDWidgetModel.h"
#include "session/CEventHub.h"
#include "session/PendingParticipantsList.h"

#include <boost/signals2/connection.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rdhelper {
class LogRepeatLimiter;
}

namespace rdshared {
class CParticipantManager;
}

namespace rdgui {

class ISessionListParticipantEntry;

class CRDWidgetSessionList : public RDWidgetModel,
                             public CRDMessageBoxHandlerGUI,
                             public rdshared::IEventHandler {
public:
    using EntryPtr = std::shared_ptr<ISessionListParticipantEntry>;
    using ParticipantIdentifier = rdhelper::ParticipantIdentifier;

    // Update flags of the view.
    static constexpr int kUpdateAll = -1;
    static constexpr int kUpdateHeader = 1;
    static constexpr int kUpdatePictures = 2;
    // Activation of the widget when someone joins or waits.
    static constexpr uint32_t kActivateFlash = 4;
    // Meeting switches.
    static constexpr uint32_t kSwitchEverybodyVisible = 3;
    static constexpr uint32_t kSwitchLocked = 5;
    // A meeting has at most this many participants, and the list at most as many rows; waiting
    // people come from strangers and are bounded lower.
    static constexpr std::size_t kMaxEntries = 1024;
    static constexpr std::size_t kMaxPendingParticipants = 64;
    // The category of the boxes a presenter change opens.
    static constexpr uint32_t kDirectionChangeBoxCategory = 2;

    CRDWidgetSessionList();
    ~CRDWidgetSessionList() override;

    uint32_t GetWidgetType() const override;
    void Init() override;
    // With true: the widget is being dropped and leaves the event hub.
    void OnAllSessionsRemoved(bool flag) override;
    void OnSessionNotification(const SessionWeak& session) override;
    void OnSessionAdded(const SessionWeak& session) override;
    void OnSessionRemoved(const SessionWeak& session) override;
    void AddSession(const SessionWeak& session, const SessionWeak& replaced) override;
    void HandleEvent(rdshared::eEventType type, const std::shared_ptr<rdshared::CEventProperties>& properties) override;

    // Main thread.
    void LockMeeting();
    void OnUnlockMeeting();
    void CloseDirectionChangeBoxes(uint32_t id);
    // The boxes of the session's presenter change close, and the list shows itself again.
    void PresenterChangeAnswered(uint32_t id);
    EntryPtr GetMyselfEntry() const;

    // The waiting people's signals.
    virtual void OnPendingParticipantChanged(const ParticipantIdentifier& id, const rdclientbase::PendingParticipant& person);
    virtual void OnPendingParticipantRemoved(const ParticipantIdentifier& id);

    // What the view operations and tests read.
    std::vector<EntryPtr> GetEntries() const;
    EntryPtr GetEntry(const ParticipantIdentifier& id) const;
    std::map<ParticipantIdentifier, rdclientbase::PendingParticipant> GetPendingParticipants() const;
    std::shared_ptr<rdshared::CParticipantManager> GetParticipantManager() const;
    // How many participant managers the waiting people's signals are connected to.
    std::size_t GetPendingConnectionCount() const;

    // The view operations.
    virtual void StartPresenterNominationTimeout() = 0;
    virtual void StartDirectionChangeTimeout() = 0;
    virtual void CancelPresenterNominationTimeout() = 0;
    virtual std::wstring GetMeetingPassword() = 0;
    virtual void RemoveEntryFromView(const ParticipantIdentifier& id) = 0;
    virtual void AddEntryToView(EntryPtr entry) = 0;
    virtual void UpdateMeetingLockState() = 0;

protected:
    // Main thread: the own row of a meeting changes.
    virtual void SetMyselfEntry(const std::weak_ptr<ISessionListParticipantEntry>& entry);
    // Widget-manager hops, overridden by tests.
    virtual void UpdateWidgets(int flag);
    virtual void UpdateSessionWidgets(const SessionPtr& session);
    virtual void ActivateSelf();
    virtual void BringDockedWindowForward();
    // The box of an unlock while people wait, shown on the main thread; the callback gets whether
    // its default button was pressed.
    virtual void ShowUnlockQuestion(const std::wstring& text, uint32_t accountId, const std::string& pictureUrl,
                                    std::function<void(bool)> answered);
    // The localised text of a key.
    virtual std::wstring Localized(const std::wstring& key) const;

private:
    std::shared_ptr<CRDWidgetSessionList> LockSelf() const;
    void AddRowsOf(const SessionPtr& session);
    // The row of another participant, not yet listed; for the own participant, none and `own` set.
    // Asks nothing that locks.
    EntryPtr MakeOtherRow(const SessionPtr& session, const ParticipantIdentifier& id, bool& own);
    // The own participant's row, in a meeting only.
    EntryPtr MakeOwnRow(const SessionPtr& session, const ParticipantIdentifier& id);
    void CreateRow(const SessionPtr& session, const ParticipantIdentifier& id);
    void AddRow(const SessionPtr& session, const EntryPtr& entry);
    // Under the rows' lock: lists the row of the participant; false when the list is full.
    bool ListRow(const SessionPtr& session, const ParticipantIdentifier& id, const EntryPtr& entry);
    void RemoveRow(const ParticipantIdentifier& id);
    // Under the rows' lock.
    void UnlistRow(const ParticipantIdentifier& id);
    void SetLock(bool locked);
    void ConnectPendingSignals(const std::shared_ptr<rdshared::CParticipantManager>& manager);

    // Each of a meeting's events asks for its session and then changes a row: one lock for both.
    mutable std::mutex m_rowsLock;
    std::map<uint32_t, SessionWeak> m_sessions;
    using Entries = std::map<ParticipantIdentifier, EntryPtr>;
    Entries m_entries;
    // Rows come and go by the hundred: the map nodes of rows gone are kept for the next ones, at
    // most as many as the list has held.
    std::vector<Entries::node_type> m_spareEntryNodes;
    mutable std::mutex m_pendingLock;
    std::map<ParticipantIdentifier, rdclientbase::PendingParticipant> m_pending;
    // Main thread only.
    std::weak_ptr<ISessionListParticipantEntry> m_myselfEntry;
    // One pair of the waiting people's connections per participant manager, however often it is
    // attached.
    struct PendingConnections {
        std::weak_ptr<rdshared::CParticipantManager> manager;
        boost::signals2::scoped_connection added;
        boost::signals2::scoped_connection removed;
    };
    mutable std::mutex m_connectionsLock;
    std::vector<std::unique_ptr<PendingConnections>> m_pendingConnections;
    const std::unique_ptr<rdhelper::LogRepeatLimiter> m_logLimiter;
};

} // namespace rdgui
