// What every session-list row shares: its session (held weakly, replaceable when the session changes
// direction), the participant record and account it stands for, adding that account as a contact,
// the connection-information window, and the routines the meeting and partner rows both use: the
// chat or session-list widget of the session, the remembered presenter nomination and direction
// change, and the boxes for a partner whose version lacks a feature.
#pragma once

#include "media/ConnectionInfoWindowOpener.h"
#include "ui/widgets/ISessionListParticipantEntry.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rdshared {
class CParticipantManager;
class CRDMessageBoxHandler;
class IMessageBox;
} // namespace rdshared

namespace rdgui {

class CServerClientBaseGUI;
class IRDWidget;

class SessionListParticipantEntryBase : public ISessionListParticipantEntry {
public:
    // The participant capability of meeting remote control, presenter hand-over and organizers.
    static constexpr uint32_t kMeetingFeaturesVersion = 25;

    explicit SessionListParticipantEntryBase(SessionWeak session);
    ~SessionListParticipantEntryBase() override;

    rdhelper::CParticipant GetParticipant() const override;
    uint32_t GetAccountId() const override;
    bool CanAddContact() const override;
    void AddContact() override;
    void ShowConnectionInfo() override;
    void SetSession(const SessionWeak& session) override;
    SessionWeak GetSession() const override;

    // The participant identifier stored in a setting; the zero identifier (none) without one.
    static rdhelper::ParticipantIdentifier ReadParticipantSetting(const wchar_t* key);
    static void WriteParticipantSetting(const wchar_t* key, const rdhelper::ParticipantIdentifier& participant);
    // The seconds of "MsgBoxDefaultTimeout"; 0 without settings.
    static uint32_t MsgBoxDefaultTimeout();

protected:
    std::shared_ptr<CServerClientBaseGUI> LockSession() const;
    static std::shared_ptr<rdshared::CParticipantManager> ManagerOf(const std::shared_ptr<CServerClientBaseGUI>& session);
    // The session's widget of the type, made when there is none; activated and focused.
    std::shared_ptr<IRDWidget> FindOrCreateWidget(uint32_t widgetType) const;
    // Remembers the nomination unless one is pending and starts the session list's time-out.
    bool CheckAndSetAsPresenterNominatedId(const rdhelper::ParticipantIdentifier& participant) const;
    // Starts the direction-change time-out of the session's session list.
    void StartDirectionChangeTimeout() const;
    // A modal box saying the partner's version lacks the feature.
    static void ShowOldVersionBox(const wchar_t* messageKey);
    // The box that waits for the partner's confirmation, tied to the session ID and listed with
    // the handler so that it closes with the row.
    void ShowWaitBox(rdshared::CRDMessageBoxHandler& handler, const wchar_t* titleKey, uint32_t sessionId);
    // Whether a wait box of the session ID is still open.
    bool HasOpenWaitBox(uint32_t sessionId) const;

private:
    // What few rows ever use, made when a row first does: rows come and go by the hundred.
    struct Extras {
        std::vector<std::weak_ptr<rdshared::IMessageBox>> waitBoxes;
        ConnectionInfoWindowHolder connectionInfo;
    };
    // Under the lock. Made when missing.
    Extras& HeldExtras() const;

    // The session and the extras; never held while anything else is called.
    mutable std::mutex m_lock;
    SessionWeak m_session;
    mutable std::unique_ptr<Extras> m_extras;
};

} // namespace rdgui
