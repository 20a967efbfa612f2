// The interface code's way to the controlled side's back end (the application delegate, the
// preferences, the widgets): each call fetches the server GUI object or a session manager when it
// runs and does nothing without it, so the interface holds no back-end object. Main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace rdgui {

class CServerGUI;

// What a meeting edition adds to the facade; this program adopts none, so the meeting-only
// branches of the host panel stay inactive.
class MeetingClient {
public:
    virtual ~MeetingClient() = default;
    virtual bool isMeetingStarted() = 0;
};

// Why a direct connection to a support session's code did not start, with the texts the person is
// shown.
struct InstantSupportStartError {
    static constexpr int kInvalidCode = 1;
    static constexpr int kLoginNotStarted = 2;
    int code = 0;
    std::wstring description;
    std::wstring recoverySuggestion;
};

class ServerGUIInterface {
public:
    static ServerGUIInterface& sharedInstance();

    // "s" and a support session's number of one to ten digits, with the dashes of its grouped form.
    static bool IsSessionCodeText(const std::wstring& text);
    // Connects directly to a support session's code. With a password (an empty one too) a login
    // starts, which opens the waiting room when asked; without one, this computer registers as the
    // code's provider and the network side takes the connection requests for it. False, with the
    // error when one is asked for, on a code that names no session or a login that did not start.
    bool startInstantSupportSession(const std::wstring& code, const std::optional<std::wstring>& password,
                                    bool showWaitingRoom, InstantSupportStartError* error = nullptr);

    // Adopting the meeting protocol; empty (the default) adopts none.
    void SetMeetingClient(std::shared_ptr<MeetingClient> client);
    // Empty when the facade does not conform.
    std::shared_ptr<MeetingClient> GetMeetingClient() const;
    // Conforms and answers that a meeting runs.
    bool IsMeetingStarted() const;

    // Before the server GUI exists a window is remembered, and HandOverKeptWindows hands it on.
    void blockRondelmarkWindowForRemoteInput(int32_t windowNumber);
    // The window is gone: it no longer takes a place in the list of kept windows.
    void unblockRondelmarkWindowForRemoteInput(int32_t windowNumber);
    // The windows kept before the server GUI was made: they go to it, once.
    void HandOverKeptWindows(CServerGUI& server);
    // Only while the host control exists and serves a meeting.
    void addWindowToMeetingBlacklist(int32_t windowNumber);
    void removeWindowFromMeetingBlacklist(int32_t windowNumber);
    void enforcePasswordSecurity(int32_t level);
    void generateNewSessionPassword(bool force);
    // Needs only the server-session manager.
    void removeAllServerThreads();
    void shutdownServerGUI();
    void screenLocked();
    void screenUnlocked();
    // False without the client-session manager.
    bool anyOutgoingConnections();
    // Whether a session of either direction runs a file transfer.
    bool isFileTransferRunning();
    // Ends the file transfers of the incoming sessions: their open questions are denied first, as
    // their threads wait for the answers, and the desktop process is told as well.
    void stopFileTransfer();

private:
    ServerGUIInterface() = default;
    // The host control exists and its connection mode is the meeting's.
    static bool ServesMeeting();

    mutable std::mutex m_lock;
    std::shared_ptr<MeetingClient> m_meetingClient;
    // Kept before there was a server GUI to tell; the desktop process takes no more than this.
    static constexpr std::size_t kMaxWindowsKeptEarly = 1024;
    std::set<int64_t> m_keptEarly;
};

} // namespace rdgui
