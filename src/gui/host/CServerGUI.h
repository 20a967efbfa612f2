// The controlled side's GUI object, one per process: it keeps the session password (its verifier
// in the settings), passes the service's control commands on (operating-system session events to
// every partner), and tells the desktop process which of our windows get no remote input.
#pragma once

#include "ipc/IpcCommandHandlerBase.h"
#include "desktop/DesktopGuiCommands.h"

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace rdhelper {
class BCommand;
class ISettings;
class ParticipantIdentifier;
class Settings;
} // namespace rdhelper

namespace rdinterprocessbase {
class InterProcessBase;
}

namespace rdgui {

class CMarker;

class CServerGUI : public rdinterprocessbase::IpcCommandHandlerBase, public std::enable_shared_from_this<CServerGUI> {
public:
    // Settings keys the session password is made from and kept under.
    static constexpr const wchar_t* kPasswordStrength = L"Security_PasswordStrength";
    static constexpr const wchar_t* kAlwaysOnline = L"Always_Online";
    static constexpr const wchar_t* kFixedPassword = L"Demo_Password";
    static constexpr const wchar_t* kSessionPasswordText = L"SessionPasswordText";
    static constexpr const wchar_t* kSessionPasswordData = L"SessionPasswordData";
    // The strength that has no generated password.
    static constexpr int32_t kNoGeneratedPassword = 3;
    // The alphabet of generated passwords; index 0 is "0".
    static constexpr const wchar_t* kPasswordAlphabet =
        L"0123456789abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ!#$%&()*+/<=>?@[\\]_{}~";

    // Control commands (class 1) from the service.
    static constexpr int32_t kPriority = 4;
    static constexpr uint8_t kTypeWhiteboard = 18;
    static constexpr uint8_t kTypeAcknowledged19 = 19;
    static constexpr uint8_t kTypeCloseQuestion = 32;
    // The session ID whose question was answered (u32).
    static constexpr uint8_t kParamCloseQuestionId = 1;
    static constexpr uint8_t kTypeSessionEvent = 39;
    static constexpr uint8_t kTypeAcknowledged69 = 69;
    // Control commands to the desktop process.
    static constexpr uint8_t kTypeMeetingBlacklist = 20;
    static constexpr uint8_t kParamBlacklistWindow = 2;
    static constexpr uint8_t kParamBlacklistAction = 4;
    static constexpr uint32_t kBlacklistAdd = 20;
    static constexpr uint32_t kBlacklistRemove = 21;
    static constexpr uint8_t kTypeBlockedWindows = rdshared::DesktopGuiCommands::kTypeBlockedWindows;
    // Session control (class 2): the end of an incoming session, to the service and the desktop
    // process.
    static constexpr uint8_t kTypeTerminateSession = 4;
    static constexpr uint8_t kParamSessionId = 252;
    // A meeting's display states.
    static constexpr int32_t kDisplayStateActive = 0;
    static constexpr int32_t kDisplayStateFirstActive = 1;
    static constexpr int32_t kDisplayStateInactive = 2;
    // The operating-system session event as the partner reads it (class 4).
    static constexpr uint8_t kTypePartnerSessionEvent = 55;

    // What the interface knows of a meeting session: its subject, when it has one.
    struct MeetingRecord {
        bool hasSubject = false;
        std::wstring subject;
    };

    // Sends a command to the partners of all sessions of both sides.
    using PartnerSender = std::function<void(rdhelper::BCommand&)>;

    // The process's object, registered for its control commands on the link (none: a test).
    static std::shared_ptr<CServerGUI> Create(std::weak_ptr<rdhelper::ISettings> settings,
                                              const std::shared_ptr<rdinterprocessbase::InterProcessBase>& link);
    // Marks the operating-system session as logged on.
    explicit CServerGUI(std::weak_ptr<rdhelper::ISettings> settings);
    ~CServerGUI() override;

    // Makes the host control once the desktop process has linked, and takes over the writes of
    // the password strength (see SetPasswordStrength). After the main window exists.
    void Init();
    // A meeting's presentation started on this side: each meeting session that a controlling
    // window still holds moves, with its widgets, into the host panel, which then shows.
    void MovePresenterClientsToHostPanel();
    // The first step of the shut-down: no more strength writes through here, logins ended, the
    // multiple-session manager and the session managers of both sides released.
    void Shutdown();

    bool HandleIpcCommand(const std::shared_ptr<rdhelper::BCommand>& command) override;
    void GetCommandsToRegister(rdinterprocessbase::IpcCommandTable& table) override;

    // The record of the session; an empty record when there is none.
    MeetingRecord GetMeetingRecord(uint32_t sessionId) const;
    void SetMeetingRecord(uint32_t sessionId, MeetingRecord record);

    // Registers the fixed password in the user settings of a process of the user's session (the
    // interface, the desktop process): kept in the user's settings file enciphered with a key of
    // its own, loaded in every edition, never sent to another process.
    static void AddFixedPasswordSetting(rdhelper::Settings& settings);

    // Makes the session password for this run (forceNew false) or a new one (true). A fixed
    // password gives the verifier record and leaves no generated text to show; otherwise an
    // existing text survives unless a new one is forced, a missing one is generated (not for
    // strength 3), and the record follows the text (empty without one).
    void UpdateSessionPassword(bool forceNew);

    // A strength that the setting already holds makes a new session password and is told to the
    // service; another one is written into the setting, which brings it back here.
    void SetPasswordStrength(int32_t strength);

    // A random session password of the strength: 1 six characters (three digits 1-9 and three
    // lower-case letters, in random order), 4 the same with four and four, 2 ten characters of the
    // whole alphabet but "0", anything else four digits, the first not 0.
    static std::wstring GeneratePassword(int32_t strength);

    // A window number as the 64-bit window identifier (sign-extended).
    static int64_t WindowIdentifier(int32_t windowNumber) { return int64_t(windowNumber); }
    // Keeps the window free of remote input; a window new to the set sends the whole set.
    void BlockWindowForRemoteInput(int64_t window);
    // A window that is gone leaves the set (the desktop process takes at most so many, and the
    // program's dialogs come and go); one that was in it sends the set, empty or not.
    void UnblockWindowForRemoteInput(int64_t window);
    // All blocked windows to the desktop process, ascending; nothing while there is none, unless
    // the set has just become empty.
    void SendBlockedWindows(bool evenEmpty = false);
    // The meeting's black list: windows the presented screen leaves out. Kept here, so that a
    // desktop process that links after a window was added (the presentation's starts after the
    // panel shows) is told the whole list.
    void AddWindowToMeetingBlacklist(int64_t window);
    void RemoveWindowFromMeetingBlacklist(int64_t window);

    // An incoming session's end: out of the server-session manager, the host control's panel
    // closed when it was the last one and, unless it stays open (a direction or presenter
    // change), the service and the desktop process are told to end it.
    void OnIncomingSessionRemoved(uint32_t sessionId, bool keepOpen);

    // Hides (true) or shows again every participant's marker, while a presenter has control.
    void SetControlItemsFlag(bool hidden);
    // The participant's marker, made when missing; empty while there is no host control.
    std::shared_ptr<CMarker> GetParticipantMarker(const rdhelper::ParticipantIdentifier& participant);

    // A controlling meeting session's display state, handled on the main thread: 0 activates its
    // remote display, 1 only while the display-state flag is set, 2 deactivates it; a meeting's
    // state clears the flag. Other sessions are left alone.
    void PostDisplayState(uint32_t sessionId, int32_t state);
    void HandleDisplayState(uint32_t sessionId, int32_t state);

    // Whether the next display state 1 of a meeting may activate its remote display; the main
    // thread's only.
    void SetDisplayStateFlag(bool flag) { m_displayStateFlag = flag; }
    bool GetDisplayStateFlag() const { return m_displayStateFlag; }

    // The partners of all sessions by default.
    void SetPartnerSender(PartnerSender sender);

private:
    void HandleSessionEvent(const rdhelper::BCommand& command);
    void SendToDesktop(rdhelper::BCommand& command, uint32_t destinationMask);
    void SendMeetingBlacklistChange(int64_t window, bool add);
    // Every window of the meeting's black list, to a desktop process that has just linked.
    void SendMeetingBlacklist();
    void CloseSessionListQuestion(const rdhelper::BCommand& command);
    void PassScreenshotToWhiteboards(const std::shared_ptr<rdhelper::BCommand>& command);
    // The strength a write of the setting asks for, as it is stored: 0 becomes 1 while the
    // network side is always online.
    int32_t StoredStrength(const rdhelper::ISettings& settings, int32_t proposed) const;

    std::weak_ptr<rdhelper::ISettings> m_settings;
    // The link Create registered on.
    std::weak_ptr<rdinterprocessbase::InterProcessBase> m_link;
    boost::signals2::scoped_connection m_processConnection;
    mutable std::mutex m_meetingsLock;
    std::map<uint32_t, MeetingRecord> m_meetings;

    std::mutex m_windowLock;
    std::set<int64_t> m_blockedWindows;
    // In the order added; the desktop process takes at most so many.
    std::vector<int64_t> m_meetingBlacklist;
    boost::signals2::scoped_connection m_strengthConnection;
    boost::signals2::scoped_connection m_presentationConnection;
    bool m_displayStateFlag = true;

    std::mutex m_senderLock;
    PartnerSender m_partnerSender;
};

} // namespace rdgui
