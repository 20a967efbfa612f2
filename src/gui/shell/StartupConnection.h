// What the stand-alone program does around its start-up for the person at the terminal and for
// the processes beside it: the command line's settings for this run, the network side's reports,
// the session password (its verifier for the desktop process, its text on a terminal) and the
// outgoing connection that the user default "ConnectTo" asks for, to an ID once online, with the
// session password from the file "SessionPasswordFile" names.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace rdhelper {
class ISettings;
}
namespace rdinterprocessbase {
class IIpcCommandHandler;
}
namespace rdshared {
class CConnectParam;
class UserSettings;
} // namespace rdshared
namespace rdclientbase {
class CGUIStateBeacon;
}

namespace rdgui {

class ConnectionStatusLine;
class InterProcessGUI;
class SessionManagerClient;
class SessionPlayer;

// The user default that keeps the program running when an argument cannot be used or a connection
// that the command line asks for fails; without it the program ends with status 1.
constexpr const char* kKeepRunningKey = "KeepRunning";
bool KeepsRunning();

// The user's settings take what the command line names for them, for this run only; a value they
// cannot take is named once on stderr and left out of the user defaults.
void ApplyCommandLineToUserSettings(rdshared::UserSettings& settings);

// Between the network side's initialisation and its start: its machine settings take what the
// command line names for them (a value they cannot take, or a key that nothing reads, is named on
// stderr and left out), and the terminal hears of the ID, of going online and offline and of the
// partners' sessions. False when the start is to end there, before the program goes online: an
// argument could not be used, or the connection asked for cannot be, and the user did not ask to
// keep running.
bool PrepareNetworkStart(const std::vector<std::string>& given, const rdhelper::ISettings& userSettings);
// Once the network side started, or failed to: the ID, and a port it could not listen on.
void ReportNetworkStart(bool started);
// The first stop signal: logged, and the stop's line is the terminal's last.
void ReportStopSignal(int signal);
// The network side's listeners of the terminal are let go, before it shuts down.
void EndNetworkReports();

// The session password that the main window would show, and its verifier for the desktop process:
// a fixed password of the settings (or of the command line), otherwise the generated one. Until
// there is a window the terminal shows it, but only a terminal: never a file that output was sent to.
void ReportSessionPassword(const std::shared_ptr<rdshared::UserSettings>& settings);
// The desktop process runs the incoming logins and reads the user's settings file before each; this
// edition keeps its settings in memory, so the verifier of the password in force is written there
// (enciphered, in the user's own file) for it, and emptied again at the end of the run. When the file
// cannot take it, the verifier is kept in memory for this run (said once on the terminal and in the
// window); false then.
bool PublishSessionVerifier(const std::shared_ptr<rdshared::UserSettings>& settings, bool running);
// After the first report: each new session password (the window's refresh, a change of strength or
// of the fixed password) is published and shown on the terminal as the first was. The subscription
// ends when the result is dropped; `publish` says whether the verifier may still be written.
std::shared_ptr<void> FollowSessionPassword(const std::shared_ptr<rdshared::UserSettings>& settings,
                                            std::function<bool()> publish, bool terminal);

// The controlling side's sessions, the outgoing connection asked for at start and those that the
// main window starts, over the link that start-up made; and the answer to the question whether
// the main window is visible.
class StartupConnection {
public:
    // The main-window command (class 1) and its visibility question, which the desktop process
    // asks before it lets a partner log in: action 2, the reply's process type in 2, the answer's
    // visibility in 3 (one byte).
    static constexpr uint8_t kControlMainWindow = 44;
    static constexpr uint8_t kParamAction = 1;
    static constexpr uint32_t kActionVisibility = 2;
    static constexpr uint8_t kParamReplyType = 2;
    static constexpr uint8_t kParamVisible = 3;

    StartupConnection();
    ~StartupConnection();
    StartupConnection(const StartupConnection&) = delete;
    StartupConnection& operator=(const StartupConnection&) = delete;

    // Answers the visibility question on the link with the main window's visibility (visible
    // without a window: the terminal shows what the window would), and lets the main window
    // connect. Then makes the connection the user defaults ask for, if any; false when one was
    // asked for and the link cannot carry it. On the main thread.
    bool Start(const std::shared_ptr<InterProcessGUI>& link);
    // Called, from any thread and at most once, when the connection of the command line cannot be
    // made or its login fails and the user did not ask to keep running; before Start.
    void SetRequestFailed(std::function<void()> failed) { m_requestFailed = std::move(failed); }
    // Ends the connection and the sessions; before the link goes.
    void Stop();

private:
    bool LinkSessions(const std::shared_ptr<InterProcessGUI>& link);
    // Plays the recording that the user default "PlayRecording" names, if any; false (said on the
    // terminal) when it names one that cannot be played.
    bool StartPlayer(const std::shared_ptr<InterProcessGUI>& link);
    void ConnectMainWindow();
    // On the main thread: the Connect of the window, with the typed password.
    void ConnectFromWindow(const std::wstring& partner, const std::wstring& password);
    // The window's connection through the manager; the typed password goes with it.
    bool StartFromWindow(const std::shared_ptr<rdshared::CConnectParam>& params,
                         const std::shared_ptr<rdclientbase::CGUIStateBeacon>& beacon);

    std::shared_ptr<InterProcessGUI> m_link;
    std::shared_ptr<rdinterprocessbase::IIpcCommandHandler> m_visibility;
    // The process's manager of the controlling side's sessions, once the sessions are linked.
    std::shared_ptr<SessionManagerClient> m_manager;
    bool m_installedManager = false;
    std::thread m_starter;
    // The main window's status line as the logins report to it, while the window is linked.
    std::shared_ptr<ConnectionStatusLine> m_statusLine;
    std::wstring m_typedPassword;
    bool m_sessionsLinked = false;
    std::function<void()> m_requestFailed;
    std::shared_ptr<SessionPlayer> m_player;
};

} // namespace rdgui
