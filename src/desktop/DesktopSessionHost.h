// The desktop process's side of incoming remote-control sessions. The network side announces a
// new incoming connection on the desktop process's mask (session control, type 1); for one that
// is not a meeting (the GUI logs meetings in) the host runs the incoming login against the stored
// verifier of the session password, and once the partner has logged in for remote control it
// serves the screen on the session's socket: its information command, the display parameters once
// the partner's answering Info set the quality they announce, then one update after each update
// reply, each frame carrying only the tiles that changed, and the local cursor's shape and
// position whenever they changed. The picture is the main monitor's, or that of the monitor the
// partner picks, announced anew with display parameters of its size and place.
//
// A meeting session needs no login here: when the network side moves one to this process (a
// direction change naming the GUI's mask) the host presents the screen on it, every command on the
// meeting's screen stream, for whoever of the meeting watches; moved back, it stops, and the
// session goes on without this process. A classic session that turns around (the partner, logged
// in on the other side, now sees this screen) is served the same way to its one partner, and a
// served session that turns around ends here alone. The partner's own request to switch sides goes
// on to the GUI's session, which answers it.
#pragma once

#include "core/LogRepeatLimiter.h"
#include "core/ParticipantIdentifier.h"
#include "screen/CRect.h"
#include "desktop/BackMonitorCommands.h"
#include "desktop/DesktopGuiCommands.h"
#include "session/ISessionManager.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace rdhelper {
class BCommand;
}

namespace rdplatform {
class KeyboardFocus;
class PointerInput;
class ScreenCapture;
class XCursorImage;
}

namespace rdshared {

class CBitmapBuffer;
class CKeyboard;
class CLoginServer;
class DesktopKeyboardInjector;
class DesktopMouseInjector;
class DesktopScreenSender;
struct ScreenRefresh;

// The screen a session shows the partner, or the part of it that the partner picked.
class IScreenSource {
public:
    virtual ~IScreenSource() = default;
    // The size of the picture: the whole screen, or the area shown.
    virtual uint32_t Width() = 0;
    virtual uint32_t Height() = 0;
    // The whole screen in the coordinates that the monitors' bounds use.
    virtual CRect Bounds() { return CRect(0, 0, int32_t(Width()), int32_t(Height())); }
    // From the next capture on the picture is this part of the screen, and Width() and Height()
    // its size. False, with nothing changed, for an area the screen cannot show; a screen that
    // cannot be cut shows only its whole self.
    virtual bool ShowArea(const CRect& area) { return area == Bounds(); }
    // Fills the 32-bit bitmap of Width() × Height() pixels and says what it refreshed (as it is
    // handed over: the whole picture); false when it could not.
    virtual bool Capture(CBitmapBuffer& screen, ScreenRefresh& refreshed) = 0;
    // Whether the source keeps the picture itself, shared with the sources of other sessions, and
    // Look gives it: then a session holds no copy of the screen of its own.
    virtual bool KeepsPicture() const { return false; }
    // The picture as Capture would write it, of Width() × Height() pixels, and what changed in it
    // since this source's last look, read in place and left unchanged while the pointer is held;
    // it is to be let go soon, on the thread that took it. Null when the capture failed or the
    // source keeps no picture.
    virtual std::shared_ptr<CBitmapBuffer> Look(ScreenRefresh& refreshed)
    {
        (void)refreshed;
        return nullptr;
    }
    // Returns when the screen may have changed, at the latest after `limit`.
    virtual void WaitForChange(std::chrono::milliseconds limit) = 0;
    // Ends a WaitForChange under way (or the next) at once, from any thread: the session has a
    // command of its partner to take. A screen whose waits are short may ignore it.
    virtual void Wake() {}
    // The windows (X window IDs) that the picture shows black; a screen that cannot tell windows
    // apart ignores them.
    virtual void SetExcludedWindows(const std::vector<uint64_t>&) {}
};

class DesktopSessionHost : public ISessionManager, public std::enable_shared_from_this<DesktopSessionHost> {
public:
    // A new screen for each session; null when there is none (the session then ends).
    using ScreenFactory = std::function<std::unique_ptr<IScreenSource>()>;

    // The root window of the X display (empty: $DISPLAY), or null with the reason logged. The
    // sources of one display that live at the same time share one capture: one connection, one
    // shared-memory segment and one picture of the whole screen, brought up to date from the
    // damage reports by whichever looks first; each source keeps only the changes since its own
    // last look and the part of the screen it shows.
    static std::unique_ptr<IScreenSource> OpenXScreen(const std::string& displayName = {});
    // A source over a capture already open, the first of those that share it; Another gives one
    // more over the same capture (null for a source that is not one of these).
    static std::unique_ptr<IScreenSource> ScreenOf(std::unique_ptr<rdplatform::ScreenCapture> capture);
    static std::unique_ptr<IScreenSource> Another(IScreenSource& source);

    // Runs on the announcing thread just before a login starts, not for the announcements that
    // start none (meetings, repeats of a session being logged in or served), and at most once in
    // kBeforeLoginInterval: partners decide how often a login starts, and logins closer together
    // share what the one before made.
    using BeforeLogin = std::function<void()>;
    static constexpr uint64_t kBeforeLoginIntervalMilliseconds = 1000;

    // Each login holds a thread until its partner answers or the session closes: announcements
    // beyond this many running logins are refused, their sessions ended. The GUI's bound.
    static constexpr std::size_t kMaxRunningLogins = 64;
    // Of those, one partner ID (on the LAN: one caller's address) runs at most this many, so that
    // one caller answering just within the read limit cannot keep every other one out.
    static constexpr std::size_t kMaxLoginsPerCaller = 4;
    // How long a login waits for each answer of the partner, the password typed on the partner's
    // side included, before it ends.
    static constexpr std::chrono::seconds kLoginReadLimit{300};

    // Each session served holds a thread and a screen (on X a client connection of its own): at
    // most this many are served at once, the sessions of further logins are ended.
    static constexpr std::size_t kMaxServedSessions = 32;
    // A partner that sends no Info after this side's gets its screen at the quality this side
    // starts with.
    static constexpr std::chrono::milliseconds kPartnerInfoWait{5000};

    static std::shared_ptr<DesktopSessionHost> Create(ScreenFactory screens, BeforeLogin beforeLogin = {},
                                                      std::size_t maxServedSessions = kMaxServedSessions);
    ~DesktopSessionHost() override;

    // The pointer each served session's partner moves; without one (the default, or a factory
    // that gives none) the partner's mouse commands are dropped. Set before the first session.
    using PointerFactory = std::function<std::unique_ptr<rdplatform::PointerInput>()>;
    void SetPointerFactory(PointerFactory pointers);
    // The local cursor each served session shows its partner, read once each time the session looks
    // at the screen; without one (the default, or a factory that gives none) no cursor is sent.
    // Set before the first session.
    using CursorFactory = std::function<std::unique_ptr<rdplatform::XCursorImage>()>;
    void SetCursorFactory(CursorFactory cursors);
    // The keyboard each served session's partner types on; without one (the default, or a factory
    // that gives none) the partner's key commands are dropped. Set before the first session.
    using KeyboardFactory = std::function<std::unique_ptr<CKeyboard>()>;
    void SetKeyboardFactory(KeyboardFactory keyboards);
    // Where the keyboard focus of each served session's display is, so that the partner's keys
    // reach no window kept from remote input; without one (the default, or a factory that gives
    // none) the partner's keys are dropped while any window is kept. Set before the first session.
    using FocusFactory = std::function<std::unique_ptr<rdplatform::KeyboardFocus>()>;
    void SetFocusFactory(FocusFactory focus);

    // The monitors of the screen, main first, in the screen's coordinates, read when a session
    // starts and when its partner picks another; without a list (the default), or while it is
    // empty, the screen is one monitor. Set before the first session.
    using MonitorList = std::function<std::vector<CRect>()>;
    void SetMonitorList(MonitorList monitors);
    // This process has no screen that a partner could be shown (no display): each remote-control
    // partner is refused at its login and told why, instead of logging in to a session that
    // cannot start. Set before the first session.
    void SetNoScreen();
    // The partner's pick of the monitor it sees (class 4 type 10, the index in p0; -1 all of them).
    static constexpr uint8_t kTypeSelectMonitor = 10;
    static constexpr uint8_t kParamMonitorIndex = 0;
    static constexpr int32_t kAllMonitors = -1;
    // What a session shows of a screen of `bounds` with these monitors: monitor `index` cut to the
    // screen, or for kAllMonitors the whole screen; nothing for another index or a monitor that
    // lies off the screen.
    static std::optional<CRect> MonitorArea(const std::vector<CRect>& monitors, int32_t index, const CRect& bounds);
    // The partner's request for the whole screen again (class 4 type 18, its view's refresh): the
    // next frame carries every tile.
    static constexpr uint8_t kTypeRefreshScreen = 18;

    // Takes the network side's session-control commands (class 2); true for the ones it handled.
    bool HandleCommand(const rdhelper::BCommand& command);

    // The network side's direction change of a session (session control type 9): the process
    // mask that held the session until now, whether it is a meeting's, and of a classic session
    // whether it runs on the LAN and the partner's ID there. From the GUI's mask the screen is
    // served here (presented to a meeting, or shown to the partner of a session that turned
    // around, which logged in on the other side); from this process's mask that ends here alone.
    static constexpr uint8_t kTypeDirectionChange = 9;
    static constexpr uint8_t kParamDirectionPartner = 3;
    static constexpr uint8_t kParamDirectionMask = 5;
    static constexpr uint8_t kParamDirectionLan = 8;
    static constexpr uint8_t kParamDirectionMeeting = 15;
    static constexpr uint32_t kMaskGui = 2;
    static constexpr uint32_t kMaskDesktop = 4;
    // The network side's word that another participant of a meeting took up the presented
    // screen's stream (session control, parameter 252 the session): the viewers get the display
    // parameters and a whole frame anew, at most once per kViewerStartInterval however many join.
    static constexpr uint8_t kTypeScreenViewerJoined = 31;
    static constexpr std::chrono::milliseconds kViewerStartInterval{1000};
    // The screen's commands go on the session's known screen stream once it runs on streams.
    static constexpr uint32_t kScreenStreamSelector = 3;
    // A presented frame that nobody of the meeting answers within this time is followed by the
    // display parameters and a whole frame, from which a viewer that subscribed since can start;
    // the wait doubles up to the longest one while nobody answers, and a reply sets it back.
    static constexpr std::chrono::milliseconds kPresentationReplyWait{2000};
    static constexpr std::chrono::milliseconds kLongestPresentationReplyWait{8000};
    // Whether the host presents its screen on the meeting session.
    bool IsPresenting(uint32_t sessionId) const;

    // The GUI's word on the sessions: whether the partner may control this computer (session
    // control type 11, kept per session) and the windows the partner's input must not reach
    // (control type 24, one list for every session: no press and no key of the partner reaches
    // them). Kept for the input injection; true for the commands it took.
    static constexpr uint8_t kTypeRemoteControlState = DesktopGuiCommands::kTypeRemoteControlState;
    static constexpr uint8_t kParamRemoteControlState = DesktopGuiCommands::kParamRemoteControlState;
    // The state in which the partner's mouse moves the pointer (1 asks the local user, 2 blocks).
    static constexpr uint32_t kRemoteControlAllowed = DesktopGuiCommands::kRemoteControlAllowed;
    static constexpr uint8_t kTypeBlockedWindows = DesktopGuiCommands::kTypeBlockedWindows;
    static constexpr uint8_t kParamBlockedWindows = DesktopGuiCommands::kParamWindowList;
    // Session-control type 3 to the network side once a partner has logged in here; from the
    // network side, with the meeting flag, a meeting whose screen this process presents.
    static constexpr uint8_t kTypeHandOver = 3;
    static constexpr uint8_t kParamHandOverMode = 2;
    static constexpr uint8_t kParamHandOverIsMeeting = 14;
    // In the hand-over of a remote-support session: the interface takes the session.
    static constexpr uint8_t kParamRemoteSupportFlag = 21;
    // And whether the partner takes part in meetings (its information's flag 9).
    static constexpr uint8_t kParamPartnerInMeetings = 14;
    // A list of more windows than this is cut to it.
    static constexpr std::size_t kMaxBlockedWindows = DesktopGuiCommands::kMaxWindows;
    // The windows that the screen shown to partners leaves out (one list for every session, the
    // whole list each time). A longer list is cut to kMaxBlockedWindows.
    static constexpr uint8_t kTypeCaptureExclusion = DesktopGuiCommands::kTypeCaptureExclusion;
    static constexpr uint8_t kParamCaptureExclusion = DesktopGuiCommands::kParamWindowList;
    // A meeting's panel window added to or removed from those left out, one at a time.
    static constexpr uint8_t kTypeMeetingBlacklist = DesktopGuiCommands::kTypeMeetingBlacklist;
    // The application whose windows alone the partners are to see; 0 for the whole screen.
    static constexpr uint8_t kTypeApplicationSelection = DesktopGuiCommands::kTypeApplicationSelection;
    static constexpr uint8_t kParamApplicationPid = DesktopGuiCommands::kParamApplicationPid;
    // Whether the GUI records the session (session control type 30): while it does, the session
    // copies its screen stream to the GUI.
    static constexpr uint8_t kTypeRecordingState = DesktopGuiCommands::kTypeRecordingState;
    static constexpr uint8_t kParamRecordingState = DesktopGuiCommands::kParamRecordingState;
    bool HandleGuiCommand(const rdhelper::BCommand& command);
    // Whether a command of this IPC class and type is one of the GUI's that HandleGuiCommand takes:
    // the link hands these over, a command it does not name never arrives.
    static bool TakesGuiCommand(uint8_t commandClass, uint8_t type);
    bool IsRecorded(uint32_t sessionId) const;
    // How many viewers the network side said joined the session's presented screen; 0 for a
    // session not served here.
    uint64_t ViewersJoined(uint32_t sessionId) const;
    // The back monitor's sending state for every presentation (1 sending, 2 paused, 3 stopped),
    // and the miniature's size of a served session (empty until the GUI has said, and once it
    // asks for full-size images again).
    uint32_t GetScreenSendingState() const;
    std::optional<BackMonitorCommands::ImageSize> GetPreviewSize(uint32_t sessionId) const;
    // Empty until the GUI has said, and for a session this host neither logs in nor serves.
    std::optional<uint32_t> GetRemoteControlState(uint32_t sessionId) const;
    std::vector<uint64_t> GetBlockedWindows() const;
    std::vector<uint64_t> GetExcludedWindows() const;
    uint32_t GetSelectedApplication() const;
    // Ends every login and session and waits for their threads.
    void Stop();

    std::shared_ptr<CServerClientBase> FindServerClientBase(uint32_t) override { return {}; }
    bool CreateSession(std::shared_ptr<CPseudoSocket>, std::shared_ptr<CConnectParam>) override { return true; }
    std::shared_ptr<CConnectParam> GetMeetingConnectParam() override { return {}; }

private:
    DesktopSessionHost(ScreenFactory screens, BeforeLogin beforeLogin, std::size_t maxServedSessions);

    void ConnectionIncoming(const rdhelper::BCommand& command);
    void MeetingHandedOver(const rdhelper::BCommand& command);
    void DirectionChange(const rdhelper::BCommand& command);
    // Serves the session that came from the GUI's mask: to a meeting, or to the partner of a
    // session turned around (`partner` as in Serve).
    void Present(uint32_t sessionId, bool presentation, std::optional<rdhelper::ParticipantIdentifier> partner);
    void StopPresenting(uint32_t sessionId, bool presentation);
    static uint64_t CallerOf(const rdhelper::BCommand& command);
    void LoggedIn(std::shared_ptr<CPseudoSocket> socket, std::shared_ptr<CConnectParam> params);
    // `partner`, when known from the login, is the sender whose input the session takes. A
    // presentation shows the screen to a meeting: without waiting for an Info, and without
    // waiting for ever for a reply. On streams the partner reads the screen's stream only once it
    // has joined, which its first command shows: with `partnerFirst` this side's Info goes again
    // then, unless that command is the partner's answer.
    void Serve(const std::shared_ptr<CPseudoSocket>& socket, uint32_t sessionId,
               std::optional<rdhelper::ParticipantIdentifier> partner, bool presentation = false,
               bool partnerFirst = false);
    static void SendHandOver(const CConnectParam& params);
    // A partner logged in for remote support is served by the interface, not here.
    static void HandToGui(const std::shared_ptr<CPseudoSocket>& socket, const CConnectParam& params);
    // Turns the picture to the monitor the partner's request names, with a sender of its size in
    // place of `sender`; false where it stays as it was (logged, but for the monitor shown already).
    bool ShowMonitor(IScreenSource& screen, std::unique_ptr<DesktopScreenSender>& sender,
                     const rdhelper::BCommand& request, uint32_t sessionId);
    // The screen changed its size: the monitor shown (or, where it cannot be, the whole screen)
    // is taken anew as at the session's start, with a sender of its size in place of `sender`;
    // false (logged) when no sender can show it.
    bool ShowScreenAnew(IScreenSource& screen, std::unique_ptr<DesktopScreenSender>& sender, uint32_t sessionId);
    // Whether the host logs the session in or serves it; m_lock held.
    bool KnowsSessionLocked(uint32_t sessionId) const;
    // Joins and drops the logins and sessions that have ended.
    void ReapEnded();

    struct Session {
        std::shared_ptr<CPseudoSocket> socket;
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
        // A meeting session presented here: its end is not this process's to report.
        bool presentation = false;
        // The session turned around and lives on in the GUI: its end here is no end of it.
        std::shared_ptr<std::atomic<bool>> handedBack;
    };
    // The served session's partner pointer, known to the host while the session runs; null
    // without a pointer.
    std::shared_ptr<DesktopMouseInjector> MakeMouseInjector(uint32_t sessionId);
    void DropMouseInjector(uint32_t sessionId);
    // The served session's partner keyboard, as the pointer; null without a keyboard.
    std::shared_ptr<DesktopKeyboardInjector> MakeKeyboardInjector(uint32_t sessionId);
    void DropKeyboardInjector(uint32_t sessionId);
    // The served session's cursor; null without one.
    std::unique_ptr<rdplatform::XCursorImage> MakeCursor(uint32_t sessionId);
    // The monitors as the list gives them, or the whole screen as the one monitor.
    std::vector<CRect> MonitorsOf(IScreenSource& screen) const;
    // The excluded windows when they changed since `generation`, which is brought up to date.
    std::optional<std::vector<uint64_t>> ExcludedWindowsSince(uint64_t& generation) const;
    // The back monitor's commands; a command that cannot be read is logged and changes nothing.
    void TakeScreenControl(const rdhelper::BCommand& command);
    // The sending state in force, which the interface's setting mirrors for its play and pause
    // buttons and for what the presenting side accepts from its viewers.
    void KeepSendingState(uint32_t state);
    // A presentation's thread ends: with no other presentation left, nothing is sent.
    void PresentationEnded(std::atomic<bool>& ended);
    void TakeImageSize(const rdhelper::BCommand& command);
    // The presenter's quality when it changed since `generation`, which is brought up to date.
    std::optional<TQualitySettingsStruct> PresenterQualitySince(uint64_t& generation) const;
    // The monitor the presenter chose for a presentation: the setting "Current_Monitor".
    static int32_t ChosenMonitor();

    ScreenFactory m_screens;
    BeforeLogin m_beforeLogin;
    const std::size_t m_maxServedSessions;
    // When m_beforeLogin last ran (monotonic milliseconds); announcing thread only.
    std::optional<uint64_t> m_lastBeforeLogin;
    rdhelper::LogRepeatLimiter m_log{[] { return std::wstring(L"DesktopSessionHost"); }};
    mutable std::mutex m_lock;
    bool m_stopped = false;
    std::vector<std::shared_ptr<CLoginServer>> m_logins;
    // The caller of each running login by its session: the partner ID, or a LAN caller's address.
    std::map<uint32_t, uint64_t> m_loginCallers;
    // Under m_lock: m_excludedWindows from the two lists, and a new generation.
    void MergeExcludedWindows();
    // Answers the GUI's screenshot request with the whole screen as it is now.
    void SendScreenshot();
    std::vector<Session> m_sessions;
    // By session; only sessions in m_logins or m_sessions have an entry.
    std::map<uint32_t, uint32_t> m_remoteControlStates;
    // The sessions the GUI records; as m_remoteControlStates, only known sessions.
    std::set<uint32_t> m_recordedSessions;
    // The viewers that joined each served session's screen; as m_remoteControlStates.
    std::map<uint32_t, uint64_t> m_viewersJoined;
    std::vector<uint64_t> m_blockedWindows;
    // The GUI's exclusion list and the meeting's black list; m_excludedWindows is both.
    std::vector<uint64_t> m_exclusionList;
    std::vector<uint64_t> m_meetingBlacklist;
    std::vector<uint64_t> m_excludedWindows;
    // Counts the changes of m_excludedWindows.
    uint64_t m_excludedGeneration = 0;
    uint32_t m_selectedApplication = 0;
    std::atomic<uint32_t> m_sendingState{BackMonitorCommands::kSending};
    TQualitySettingsStruct m_presenterQuality;
    uint64_t m_presenterQualityGeneration = 0;
    // As m_remoteControlStates, only known sessions.
    std::map<uint32_t, BackMonitorCommands::ImageSize> m_previewSizes;
    PointerFactory m_pointers;
    CursorFactory m_cursors;
    MonitorList m_monitors;
    std::map<uint32_t, std::shared_ptr<DesktopMouseInjector>> m_injectors;
    KeyboardFactory m_keyboards;
    FocusFactory m_focus;
    std::atomic<bool> m_noScreen{false};
    std::map<uint32_t, std::shared_ptr<DesktopKeyboardInjector>> m_keyInjectors;
};

} // namespace rdshared
