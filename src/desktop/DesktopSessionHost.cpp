#include "desktop/DesktopSessionHost.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "gui/client/ClientRemoteState.h"
#include "gui/host/CKeyboard.h"
#include "gui/remote/CursorCommandEncoder.h"
#include "platform/MonotonicClock.h"
#include "platform/ScreenCapture.h"
#include "platform/XCursorImage.h"
#include "platform/XTestInput.h"
#include "login/AskForConfirmationConfig.h"
#include "login/AskForConfirmationServer.h"
#include "screen/CBitmapBuffer.h"
#include "session/CConnectParam.h"
#include "login/CLoginServer.h"
#include "session/CPseudoSocket.h"
#include "session/CServerClientBase.h"
#include "screen/CScreenUpdateDecompressor.h"
#include "session/CServerClientBase.h"
#include "session/ClientInfoParameters.h"
#include "desktop/DesktopKeyboardInjector.h"
#include "desktop/DesktopMouseInjector.h"
#include "desktop/DesktopScreenSender.h"
#include "login/LoginProtocol.h"
#include "login/LoginRegistry.h"
#include "session/CServerClientBase.h"
#include "session/RCAccessControlSettings.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <boost/format.hpp>
#include <boost/signals2/connection.hpp>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

namespace rdshared {

using rdhelper::BCommand;

namespace desktopsessionhost {

// The injector of a session, taken out of the host's list under its lock; empty when none.
template <class Injector>
std::shared_ptr<Injector> TakeInjector(std::mutex& lock, std::map<uint32_t, std::shared_ptr<Injector>>& injectors,
                                       uint32_t sessionId)
{
    std::lock_guard guard(lock);
    const auto found = injectors.find(sessionId);
    if (found == injectors.end())
        return nullptr;
    std::shared_ptr<Injector> injector = std::move(found->second);
    injectors.erase(found);
    return injector;
}

// Runs its step when the scope ends, whichever way.
struct AtScopeEnd {
    std::function<void()> step;
    ~AtScopeEnd() { step(); }
};

constexpr uint8_t kParamPartnerId = 1;
constexpr uint8_t kParamMeetingFlag = 14;
constexpr uint8_t kParamLanAddress = 23;
constexpr uint8_t kParamSessionId = 252;
// How long a session waits for a change of the screen before it looks again.
constexpr std::chrono::milliseconds kChangeWait{100};
// The stream marker (parameter 244) of a command that restarts its stream: a viewer that came in
// after the stream's start takes it from there.
constexpr uint16_t kStreamMarkerRestart = 1;
// The display generation of the host's screen stream.
constexpr uint32_t kUpdateStream = 1;
// The information command about this side.
constexpr uint8_t kTypeInfo = 7;

// The incoming login that, once the partner has logged in, tells the host.
class DesktopLoginServer final : public CLoginServer {
public:
    using LoggedIn = std::function<void(std::shared_ptr<CPseudoSocket>, std::shared_ptr<CConnectParam>)>;

    DesktopLoginServer(std::weak_ptr<ISessionManager> manager, LoggedIn loggedIn, bool noScreen)
        : CLoginServer(std::move(manager)), m_loggedIn(std::move(loggedIn)), m_noScreen(noScreen)
    {
    }

    void runServer() override
    {
        CLoginServer::runServer();
        if (!Succeeded() || !m_connectParam || !m_loggedIn)
            return;
        const uint32_t mode = m_connectParam->GetConnectionMode();
        if (mode == CConnectParam::ModeRemoteControl ||
            (mode == CConnectParam::ModeRemoteSupport && m_connectParam->GetRemoteSupportFlag()))
            m_loggedIn(m_socket, m_connectParam);
    }

protected:
    bool CanShowScreen() const override { return !m_noScreen; }

private:
    LoggedIn m_loggedIn;
    const bool m_noScreen;
};

// A session this process will not serve ends on both sides: the network side drops it with the
// partner, and its socket here goes.
void EndUnserved(uint32_t sessionId, const std::shared_ptr<CPseudoSocket>& socket)
{
    CLogin::SendTerminate(sessionId);
    if (socket)
        socket->Close(false);
}

// Whether the incoming side's access control lets the partner see the screen: never while viewing
// is denied, and where it asks for a confirmation only once the local user agreed. The record
// becomes the session's. Control of the pointer waits for the GUI's remote-control state, which
// weighs the access control of both sides.
bool MayViewScreen(const std::shared_ptr<CPseudoSocket>& socket, CConnectParam& params)
{
    using rdclientbase::RCAccessControl;
    params.AccessControl = RCAccessControlSettings::Load(RCAccessControlSettings::Server);
    RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"DesktopSessionHost: session %1%: %2%") % params.SessionID %
                                         RCAccessControl::ToString(params.AccessControl));
    switch (params.AccessControl.getAllowPartnerViewDesktop()) {
    case RCAccessControl::Allowed:
        return true;
    case RCAccessControl::AfterConfirmation: {
        // A closed session ends the wait for the answer.
        const uint32_t answer = AskForConfirmationServer::ExecuteQuickAccessMsgBox(
            *CreateRemoteControlConfirmationConfig(params), 0, [socket] { return socket->IsClosed(); });
        if (answer == AskForConfirmationServer::AnswerAccepted)
            return true;
        RD_LOG(rdhelper::LogLevel::Info,
               boost::wformat(L"DesktopSessionHost: session %1%: the local user did not allow the partner to view "
                              L"the screen (answer %2%)") %
                   params.SessionID % answer);
        return false;
    }
    default:
        RD_LOG(rdhelper::LogLevel::Info,
               boost::wformat(L"DesktopSessionHost: session %1%: the access control denies viewing the screen") %
                   params.SessionID);
        return false;
    }
}

// One capture of the root window for every session that shows the display: one connection, one
// shared-memory segment and one picture of the whole screen. Whichever session looks first takes
// the damage the server reports, hands it to every view and reads it into the picture; each view
// keeps the changes since its own last look. The picture is written under the exclusive side of
// its lock, which the sessions hold shared while they compare and code a frame from it.
class SharedXCapture {
public:
    // A session's share: the changes since its last look, in screen coordinates.
    struct View {
        std::vector<rdplatform::CaptureRect> pending;
        // The next look reports the whole picture: at first, after a change of the area shown,
        // and where the changes were too many or missed.
        bool whole = true;
        bool failed = false;
        // Something besides the screen wants the session (its partner's command): the wait ends.
        bool woken = false;
    };

    explicit SharedXCapture(std::unique_ptr<rdplatform::ScreenCapture> capture) : m_capture(std::move(capture))
    {
        if (::pipe2(m_wake, O_NONBLOCK | O_CLOEXEC) != 0)
            m_wake[0] = m_wake[1] = -1;
    }
    ~SharedXCapture()
    {
        for (const int fd : m_wake)
            if (fd >= 0)
                ::close(fd);
    }
    SharedXCapture(const SharedXCapture&) = delete;
    SharedXCapture& operator=(const SharedXCapture&) = delete;

    void Add(View& view)
    {
        std::lock_guard lock(m_lock);
        m_views.push_back(&view);
    }
    void Remove(View& view)
    {
        std::lock_guard lock(m_lock);
        m_views.erase(std::remove(m_views.begin(), m_views.end(), &view), m_views.end());
    }

    CRect Bounds()
    {
        std::lock_guard lock(m_lock);
        return CRect(0, 0, int32_t(m_capture->Width()), int32_t(m_capture->Height()));
    }

    void MarkWhole(View& view)
    {
        std::lock_guard lock(m_lock);
        view.whole = true;
    }

    // Ends the view's wait, or its next one, at once.
    void Wake(View& view)
    {
        {
            std::lock_guard lock(m_lock);
            view.woken = true;
        }
        m_changed.notify_all();
        if (m_wake[1] >= 0) {
            const char one = 1;
            [[maybe_unused]] const ssize_t written = ::write(m_wake[1], &one, 1);
        }
    }

    // One list for every view: a list that changed has the whole screen read again.
    void SetExcludedWindows(const std::vector<uint64_t>& windows)
    {
        std::lock_guard lock(m_lock);
        if (m_excludedKnown && windows == m_excluded)
            return;
        m_excludedKnown = true;
        m_excluded = windows;
        m_capture->SetExcludedWindows(windows);
        InvalidateLocked();
    }

    // The part `area` of the picture, brought up to date, with what changed in it since the
    // view's last look placed as in it; null when the area does not lie on the screen (as
    // `wholeScreen`: the whole of it) or a read failed.
    std::shared_ptr<CBitmapBuffer> Look(View& view, const rdplatform::CaptureRect& area, bool wholeScreen,
                                        ScreenRefresh& refreshed)
    {
        refreshed.whole = true;
        refreshed.rectangles.clear();
        std::unique_lock lock(m_lock);
        const uint32_t width = m_capture->Width(), height = m_capture->Height();
        const bool fits = wholeScreen ? area.x == 0 && area.y == 0 && area.width == width && area.height == height
                                      : uint64_t(area.x) + area.width <= width &&
                                            uint64_t(area.y) + area.height <= height;
        if (!fits || !UpdateLocked(width, height)) {
            view.failed = true;
            return nullptr;
        }
        view.failed = false;
        if (view.whole) {
            view.whole = false;
        } else {
            refreshed.whole = false;
            const CRect shown(area.x, area.y, area.x + int32_t(area.width), area.y + int32_t(area.height));
            for (const rdplatform::CaptureRect& rect : view.pending) {
                // What changed beside the area is not in the picture.
                CRect in;
                if (in.IntersectRect(shown, CRect(rect.x, rect.y, rect.x + int32_t(rect.width),
                                                  rect.y + int32_t(rect.height))))
                    refreshed.rectangles.emplace_back(in.left - shown.left, in.top - shown.top,
                                                      in.right - shown.left, in.bottom - shown.top);
            }
        }
        view.pending.clear();
        auto lease = std::make_shared<Lease>(m_picture, m_pictureLock, area);
        return std::shared_ptr<CBitmapBuffer>(lease, &lease->part);
    }

    // Returns once the view has changes to look at (or, after a failed look, once the server sent
    // events), at the latest after `limit`. One waiter at a time polls the connection; the others
    // wait for what it, or a look, hands out.
    void WaitForChange(View& view, std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::unique_lock lock(m_lock);
        for (bool waited = false;; waited = true) {
            if (view.woken) {
                view.woken = false;
                return;
            }
            // A change whose notice an earlier call took off the connection is at the server
            // already; after a failed look, which may fail again, the wait is for new events.
            TakeDamageLocked();
            if ((waited || !view.failed) && (view.whole || !view.pending.empty()))
                return;
            if (waited && view.failed)
                return;
            const auto now = std::chrono::steady_clock::now();
            if (waited && now >= deadline)
                return;
            if (m_polling) {
                m_changed.wait_until(lock, deadline);
                continue;
            }
            m_polling = true;
            // Notices that the last requests read off the connection wait in the client's queue,
            // where a poll of the descriptor would not see them.
            const bool queued = m_capture->EventsQueued();
            lock.unlock();
            if (!queued) {
                pollfd events[2] = {{m_capture->EventDescriptor(), POLLIN, 0}, {m_wake[0], POLLIN, 0}};
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
                ::poll(events, 2, int(std::max<int64_t>(0, left.count())));
                for (char drained[64]; m_wake[0] >= 0 && ::read(m_wake[0], drained, sizeof drained) > 0;) {
                }
            }
            lock.lock();
            m_polling = false;
            // Takes the damage events off the connection, so that the next wait blocks again.
            TakeDamageLocked();
            m_changed.notify_all();
            return;
        }
    }

private:
    // The picture's share that a look hands out: the part shown, readable while the lock is held.
    struct Lease {
        Lease(std::shared_ptr<CBitmapBuffer> whole, std::shared_mutex& lock, const rdplatform::CaptureRect& area)
            : picture(std::move(whole)), hold(lock),
              part(picture->GetData() + std::size_t(area.y) * picture->GetStride() +
                       std::size_t(area.x) * rdplatform::ScreenCapture::kBytesPerPixel,
                   area.width, area.height, DesktopScreenSender::kBitsPerPixel, picture->GetStride())
        {
        }
        std::shared_ptr<CBitmapBuffer> picture;
        std::shared_lock<std::shared_mutex> hold;
        CBitmapBuffer part;
    };

    // Past this many pieces one read of the whole screen is cheaper.
    static constexpr std::size_t kMaxPendingRectangles = 256;

    // The picture and every view start again from a whole read.
    void InvalidateLocked()
    {
        m_valid = false;
        m_unread.clear();
        for (View* view : m_views) {
            view->whole = true;
            view->pending.clear();
        }
    }

    void TakeDamageLocked()
    {
        const std::vector<rdplatform::CaptureRect> changed = m_capture->TakeDamage();
        if (changed.empty())
            return;
        m_unread.insert(m_unread.end(), changed.begin(), changed.end());
        if (m_unread.size() > kMaxPendingRectangles) {
            InvalidateLocked();
        } else {
            for (View* view : m_views) {
                if (view->whole)
                    continue;
                view->pending.insert(view->pending.end(), changed.begin(), changed.end());
                if (view->pending.size() > kMaxPendingRectangles) {
                    view->pending.clear();
                    view->whole = true;
                }
            }
        }
        m_changed.notify_all();
        if (m_polling && m_wake[1] >= 0)
            (void)!::write(m_wake[1], "", 1);
    }

    // Reads what changed since the last look into the picture: all of it at first, after a
    // failed read, for a screen of another size and where the server reports no damage.
    bool UpdateLocked(uint32_t width, uint32_t height)
    {
        TakeDamageLocked();
        if (!m_picture || m_picture->GetWidth() != width || m_picture->GetHeight() != height) {
            // A lease of the old picture keeps it until its reader is done.
            m_picture = std::make_shared<CBitmapBuffer>(width, height, DesktopScreenSender::kBitsPerPixel);
            if (!m_picture->GetData()) {
                m_picture.reset();
                return false;
            }
            InvalidateLocked();
        }
        if (m_valid && m_capture->HasDamage() && m_unread.empty())
            return true;
        std::unique_lock write(m_pictureLock);
        if (!m_valid || !m_capture->HasDamage()) {
            InvalidateLocked();
            // Until a whole read succeeds, the changes it should have taken in are in no report.
            m_valid = m_capture->Capture(rdplatform::CaptureRect{0, 0, width, height}, m_picture->GetData(),
                                         m_picture->GetStride());
            return m_valid;
        }
        for (const rdplatform::CaptureRect& rect : m_unread) {
            uint8_t* const origin = m_picture->GetData() + std::size_t(rect.y) * m_picture->GetStride() +
                                    std::size_t(rect.x) * rdplatform::ScreenCapture::kBytesPerPixel;
            if (!m_capture->Capture(rect, origin, m_picture->GetStride())) {
                InvalidateLocked();
                return false;
            }
        }
        m_unread.clear();
        return true;
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    const std::unique_ptr<rdplatform::ScreenCapture> m_capture;
    std::vector<View*> m_views;
    // The damage taken from the server and not yet read into the picture.
    std::vector<rdplatform::CaptureRect> m_unread;
    std::shared_ptr<CBitmapBuffer> m_picture;
    std::shared_mutex m_pictureLock;
    // The picture holds the screen as the damage reports taken so far leave it.
    bool m_valid = false;
    bool m_polling = false;
    // Wakes the waiter that polls when a look took the events it waits for.
    int m_wake[2] = {-1, -1};
    std::vector<uint64_t> m_excluded;
    bool m_excludedKnown = false;
};

// The root window, or the part of it shown, as one session sees it through the capture it shares
// with the other sessions of the display: the whole picture at first, after each change of the
// part and where the server offers no damage reports; after that only the changed rectangles.
class XScreen final : public IScreenSource {
public:
    explicit XScreen(std::shared_ptr<SharedXCapture> shared) : m_shared(std::move(shared))
    {
        const CRect bounds = m_shared->Bounds();
        m_area = rdplatform::CaptureRect{0, 0, uint32_t(bounds.Width()), uint32_t(bounds.Height())};
        m_shared->Add(m_view);
    }
    ~XScreen() override { m_shared->Remove(m_view); }

    const std::shared_ptr<SharedXCapture>& Shared() const { return m_shared; }

    uint32_t Width() override { return m_area.width; }
    uint32_t Height() override { return m_area.height; }
    CRect Bounds() override { return m_shared->Bounds(); }
    bool ShowArea(const CRect& area) override
    {
        CRect on;
        if (area.IsRectEmpty() || !on.IntersectRect(area, Bounds()) || on != area)
            return false;
        m_area = rdplatform::CaptureRect{area.left, area.top, uint32_t(area.Width()), uint32_t(area.Height())};
        m_wholeScreen = area == Bounds();
        m_shared->MarkWhole(m_view);
        return true;
    }
    bool KeepsPicture() const override { return true; }
    std::shared_ptr<CBitmapBuffer> Look(ScreenRefresh& refreshed) override
    {
        return m_shared->Look(m_view, m_area, m_wholeScreen, refreshed);
    }
    // Into a bitmap of the session's own: the changed rectangles of the picture, or all of it for
    // a bitmap that did not take the look before.
    bool Capture(CBitmapBuffer& screen, ScreenRefresh& refreshed) override
    {
        refreshed.whole = true;
        refreshed.rectangles.clear();
        // A bitmap of another size belongs to a picture before a change of the area.
        if (screen.GetWidth() != m_area.width || screen.GetHeight() != m_area.height || !screen.GetData())
            return false;
        if (&screen != m_last)
            m_shared->MarkWhole(m_view);
        const std::shared_ptr<CBitmapBuffer> picture = Look(refreshed);
        if (!picture) {
            m_last = nullptr;
            return false;
        }
        m_last = &screen;
        const auto copy = [&](const CRect& rect) {
            for (int32_t y = rect.top; y < rect.bottom; ++y)
                std::memcpy(screen.GetData() + std::size_t(y) * screen.GetStride() + std::size_t(rect.left) * 4,
                            picture->GetData() + std::size_t(y) * picture->GetStride() + std::size_t(rect.left) * 4,
                            std::size_t(rect.Width()) * 4);
        };
        if (refreshed.whole)
            copy(CRect(0, 0, int32_t(m_area.width), int32_t(m_area.height)));
        else
            for (const CRect& rect : refreshed.rectangles)
                copy(rect);
        return true;
    }
    void SetExcludedWindows(const std::vector<uint64_t>& windows) override { m_shared->SetExcludedWindows(windows); }
    void WaitForChange(std::chrono::milliseconds limit) override { m_shared->WaitForChange(m_view, limit); }
    void Wake() override { m_shared->Wake(m_view); }

private:
    const std::shared_ptr<SharedXCapture> m_shared;
    SharedXCapture::View m_view;
    // The part of the root window in the picture.
    rdplatform::CaptureRect m_area;
    bool m_wholeScreen = true;
    const CBitmapBuffer* m_last = nullptr;
};

// Hands a session's wake-up to its screen for as long as the session holds the screen.
class ScreenWaker {
public:
    explicit ScreenWaker(IScreenSource* screen) : m_screen(screen) {}
    void Wake()
    {
        std::lock_guard lock(m_lock);
        if (m_screen)
            m_screen->Wake();
    }
    // Lets go of the screen when it leaves scope, waiting for a wake-up under way.
    struct Release {
        ScreenWaker& waker;
        ~Release()
        {
            std::lock_guard lock(waker.m_lock);
            waker.m_screen = nullptr;
        }
    };

private:
    std::mutex m_lock;
    IScreenSource* m_screen;
};

// The captures open, by display name, while a source of theirs lives.
std::mutex g_capturesLock;
std::map<std::string, std::weak_ptr<SharedXCapture>> g_captures;

} // namespace desktopsessionhost

namespace dsh = desktopsessionhost;

std::unique_ptr<IScreenSource> DesktopSessionHost::OpenXScreen(const std::string& displayName)
{
    // Under the lock: two sessions that start together must not open two captures.
    std::lock_guard lock(dsh::g_capturesLock);
    if (const auto shared = dsh::g_captures[displayName].lock())
        return std::make_unique<dsh::XScreen>(shared);
    std::string problem;
    auto capture = rdplatform::ScreenCapture::Open(displayName, &problem);
    if (!capture) {
        RD_LOG(rdhelper::LogLevel::Error,
               L"DesktopSessionHost: no screen to capture: " + std::wstring(problem.begin(), problem.end()));
        return nullptr;
    }
    const auto shared = std::make_shared<dsh::SharedXCapture>(std::move(capture));
    dsh::g_captures[displayName] = shared;
    return std::make_unique<dsh::XScreen>(shared);
}

std::unique_ptr<IScreenSource> DesktopSessionHost::ScreenOf(std::unique_ptr<rdplatform::ScreenCapture> capture)
{
    return std::make_unique<dsh::XScreen>(std::make_shared<dsh::SharedXCapture>(std::move(capture)));
}

std::unique_ptr<IScreenSource> DesktopSessionHost::Another(IScreenSource& source)
{
    const auto* const x = dynamic_cast<dsh::XScreen*>(&source);
    return x ? std::make_unique<dsh::XScreen>(x->Shared()) : nullptr;
}

std::shared_ptr<DesktopSessionHost> DesktopSessionHost::Create(ScreenFactory screens, BeforeLogin beforeLogin,
                                                               std::size_t maxServedSessions)
{
    return std::shared_ptr<DesktopSessionHost>(
        new DesktopSessionHost(std::move(screens), std::move(beforeLogin), maxServedSessions));
}

DesktopSessionHost::DesktopSessionHost(ScreenFactory screens, BeforeLogin beforeLogin, std::size_t maxServedSessions)
    : m_screens(std::move(screens)), m_beforeLogin(std::move(beforeLogin)), m_maxServedSessions(maxServedSessions)
{
}

DesktopSessionHost::~DesktopSessionHost() { Stop(); }

bool DesktopSessionHost::HandleCommand(const BCommand& command)
{
    if (command.GetParamU8(BCommand::ParamCommandClass).value != login::IpcClassSession)
        return false;
    if (command.GetType() == login::IpcIncomingConnection) {
        ConnectionIncoming(command);
        return true;
    }
    if (command.GetType() == kTypeDirectionChange) {
        DirectionChange(command);
        return true;
    }
    if (command.GetType() == kTypeHandOver) {
        MeetingHandedOver(command);
        return true;
    }
    if (command.GetType() == kTypeScreenViewerJoined) {
        const uint32_t sessionId = command.GetParamU32(dsh::kParamSessionId).value;
        std::lock_guard lock(m_lock);
        if (KnowsSessionLocked(sessionId))
            ++m_viewersJoined[sessionId];
        return true;
    }
    return false;
}

void DesktopSessionHost::MeetingHandedOver(const BCommand& command)
{
    // The network side hands this process a meeting whose screen it is to show: the one this side
    // hosts and presents from the start. Another hand-over has nothing for this process to do.
    const uint32_t sessionId = command.GetParamU32(dsh::kParamSessionId).value;
    if (sessionId == 0 || !command.GetParamBool(kParamHandOverIsMeeting).value ||
        command.GetParamU32(kParamHandOverMode).value != CConnectParam::ModeMeeting)
        return;
    Present(sessionId, true, std::nullopt);
}

void DesktopSessionHost::DirectionChange(const BCommand& command)
{
    const uint32_t sessionId = command.GetParamU32(dsh::kParamSessionId).value;
    const auto mask = command.GetParamU32(kParamDirectionMask);
    if (sessionId == 0)
        return;
    const bool meeting = command.GetParamU8(kParamDirectionMeeting).value != 0;
    if (mask.value == kMaskGui) {
        // The GUI's controlling session turns around: this screen is shown on it. The partner
        // logged in on the other side already; a meeting's viewers are many.
        std::optional<rdhelper::ParticipantIdentifier> partner;
        if (!meeting && command.GetParamU32(kParamDirectionLan).value != 0 &&
            command.GetParamU32(kParamDirectionPartner).value == 0)
            partner = rdhelper::ParticipantIdentifier::FromClientAndSession(0, sessionId);
        Present(sessionId, meeting, partner);
    } else if (mask.value == kMaskDesktop) {
        StopPresenting(sessionId, meeting);
    } else {
        RD_LOG_LIMITED(m_log, L"direction change from an unknown mask", rdhelper::LogLevel::Warning,
                       boost::wformat(L"DesktopSessionHost: direction change of session %1% from mask %2% ignored") %
                           sessionId % mask.value);
    }
}

void DesktopSessionHost::Present(uint32_t sessionId, bool presentation,
                                 std::optional<rdhelper::ParticipantIdentifier> partner)
{
    ReapEnded();
    std::unique_lock lock(m_lock);
    if (m_stopped)
        return;
    std::size_t served = 0;
    bool presenting = false;
    for (const Session& session : m_sessions) {
        if (session.ended->load())
            continue;
        ++served;
        presenting = presenting || session.presentation;
        // The network side repeats the change where the GUI asks twice: one presentation a session.
        // One that was stopped and is still ending makes way.
        if (session.socket->GetSessionID() == sessionId && !session.socket->IsClosed()) {
            lock.unlock();
            RD_LOG(rdhelper::LogLevel::Warning,
                   boost::wformat(L"DesktopSessionHost: session %1% is served already; direction change ignored") %
                       sessionId);
            return;
        }
    }
    if (served >= m_maxServedSessions) {
        lock.unlock();
        RD_LOG_LIMITED(m_log, L"sessions served, presentation refused", rdhelper::LogLevel::Error,
                       boost::wformat(L"DesktopSessionHost: %1% sessions served, session %2% not shown") %
                           m_maxServedSessions % sessionId);
        // The meeting goes on without this screen; a turned session has nobody to show it.
        if (!presentation)
            dsh::EndUnserved(sessionId, CPseudoSocket::Find(sessionId));
        return;
    }
    // A presentation that starts while none runs is sent: a pause of an earlier one is over.
    if (presentation && !presenting)
        KeepSendingState(BackMonitorCommands::kSending);
    const std::shared_ptr<CPseudoSocket> socket = CPseudoSocket::GetOrCreate(sessionId);
    RD_LOG(rdhelper::LogLevel::Info,
           boost::wformat(presentation ? L"DesktopSessionHost: session %1%: presenting the screen to the meeting"
                                       : L"DesktopSessionHost: session %1%: the session turned around, serving the "
                                         L"screen to the partner") %
               sessionId);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    auto handedBack = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([this, socket, sessionId, partner, presentation, ended, handedBack] {
        Serve(socket, sessionId, partner, presentation);
        if (presentation)
            PresentationEnded(*ended);
        // A meeting's end is not this process's to report, nor that of a session turned around.
        if (!presentation && !handedBack->load())
            CLogin::SendTerminate(sessionId);
        ended->store(true);
    });
    m_sessions.push_back({socket, std::move(thread), std::move(ended), presentation, std::move(handedBack)});
}

void DesktopSessionHost::StopPresenting(uint32_t sessionId, bool presentation)
{
    std::shared_ptr<CPseudoSocket> socket;
    {
        std::lock_guard lock(m_lock);
        for (const Session& session : m_sessions)
            if (session.presentation == presentation && !session.ended->load() &&
                session.socket->GetSessionID() == sessionId) {
                socket = session.socket;
                session.handedBack->store(true);
            }
    }
    if (!socket) {
        RD_LOG_LIMITED(m_log, L"stop of a session not presented", rdhelper::LogLevel::Info,
                       boost::wformat(L"DesktopSessionHost: session %1% is not served here; nothing to stop") %
                           sessionId);
        return;
    }
    RD_LOG(rdhelper::LogLevel::Info,
           boost::wformat(presentation ? L"DesktopSessionHost: session %1%: the presentation stops"
                                       : L"DesktopSessionHost: session %1%: the session turned around, this screen is "
                                         L"no longer served") %
               sessionId);
    // Only this process's end of the session: the partner's commands for it go to the GUI now.
    socket->Close(false);
    ReapEnded();
}

bool DesktopSessionHost::IsPresenting(uint32_t sessionId) const
{
    std::lock_guard lock(m_lock);
    for (const Session& session : m_sessions)
        if (session.presentation && !session.ended->load() && session.socket->GetSessionID() == sessionId)
            return true;
    return false;
}

uint64_t DesktopSessionHost::CallerOf(const BCommand& command)
{
    // A LAN caller's partner ID is its own word; its address is not.
    if (const auto address = command.GetParamU32(dsh::kParamLanAddress); address.length)
        return uint64_t(1) << 32 | address.value;
    return command.GetParamU32(dsh::kParamPartnerId).value;
}

void DesktopSessionHost::ConnectionIncoming(const BCommand& command)
{
    const auto meeting = command.GetParamBool(dsh::kParamMeetingFlag);
    if (meeting.length && meeting.value)
        return;
    const uint32_t sessionId = command.GetParamU32(dsh::kParamSessionId).value;
    RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"DesktopSessionHost: incoming connection, session %1%") % sessionId);
    ReapEnded();
    const auto registry = LoginRegistry::GetInstance();
    if (sessionId == 0 || !registry || registry->IsAborted() || registry->Find(sessionId))
        return;

    const std::weak_ptr<DesktopSessionHost> weak = weak_from_this();
    bool full = false;
    bool ofCallerFull = false;
    const uint64_t caller = CallerOf(command);
    auto login = std::make_shared<dsh::DesktopLoginServer>(
        weak, [weak](std::shared_ptr<CPseudoSocket> socket, std::shared_ptr<CConnectParam> params) {
            if (const auto host = weak.lock())
                host->LoggedIn(std::move(socket), std::move(params));
        },
        m_noScreen.load());
    {
        std::lock_guard lock(m_lock);
        if (m_stopped)
            return;
        // A session that is served already is not logged in a second time: the login would read
        // the partner's commands from the socket the session reads.
        for (const Session& session : m_sessions)
            if (!session.ended->load() && session.socket->GetSessionID() == sessionId) {
                RD_LOG(rdhelper::LogLevel::Error,
                       boost::wformat(L"DesktopSessionHost: session %1% is served already; announcement ignored") %
                           sessionId);
                return;
            }
        full = m_logins.size() >= kMaxRunningLogins;
        std::size_t ofCaller = 0;
        for (const auto& entry : m_loginCallers)
            ofCaller += entry.second == caller;
        ofCallerFull = ofCaller >= kMaxLoginsPerCaller;
    }
    if (full || ofCallerFull) {
        // Ended, not left half-open: the network side drops the session, and its socket goes.
        if (full)
            RD_LOG_LIMITED(m_log, L"logins running, session refused", rdhelper::LogLevel::Error,
                           boost::wformat(L"DesktopSessionHost: %1% logins running, session %2% refused") %
                               kMaxRunningLogins % sessionId);
        else
            RD_LOG_LIMITED(m_log, L"logins of one caller running, session refused", rdhelper::LogLevel::Error,
                           boost::wformat(L"DesktopSessionHost: %1% logins of this caller running, session %2% "
                                          L"refused") %
                               kMaxLoginsPerCaller % sessionId);
        dsh::EndUnserved(sessionId, CPseudoSocket::Find(sessionId));
        return;
    }
    if (m_beforeLogin) {
        const uint64_t now = rdplatform::MonotonicClock::NowMilliseconds();
        if (!m_lastBeforeLogin || now - *m_lastBeforeLogin >= kBeforeLoginIntervalMilliseconds) {
            m_lastBeforeLogin = now;
            m_beforeLogin();
        } else {
            RD_LOG_LIMITED(m_log, L"login shares the step before", rdhelper::LogLevel::Warning,
                           boost::wformat(L"DesktopSessionHost: logins start faster than one a second; session %1% "
                                          L"shares the settings read for the one before") %
                               sessionId);
        }
    }
    {
        // Stopped meanwhile: the login is not started, as Stop could not end it.
        std::lock_guard lock(m_lock);
        if (m_stopped)
            return;
        m_logins.push_back(login);
        m_loginCallers[sessionId] = caller;
    }
    login->SetSelf(login);
    login->SetReadLimit(kLoginReadLimit);
    login->ConnectionIncoming(command, sessionId);
    registry->Add(login);
}

void DesktopSessionHost::LoggedIn(std::shared_ptr<CPseudoSocket> socket, std::shared_ptr<CConnectParam> params)
{
    if (!socket || !params)
        return;
    const uint32_t sessionId = params->SessionID;
    if (params->GetConnectionMode() == CConnectParam::ModeRemoteSupport) {
        HandToGui(socket, *params);
        return;
    }
    RD_LOG(rdhelper::LogLevel::Info,
           boost::wformat(L"DesktopSessionHost: partner %1% logged in for remote control, session %2%") %
               params->PartnerID % sessionId);
    if (!dsh::MayViewScreen(socket, *params)) {
        dsh::EndUnserved(sessionId, socket);
        return;
    }
    std::unique_lock lock(m_lock);
    if (m_stopped) {
        lock.unlock();
        dsh::EndUnserved(sessionId, socket);
        return;
    }
    std::size_t served = 0;
    for (const Session& session : m_sessions)
        served += !session.ended->load();
    if (served >= m_maxServedSessions) {
        lock.unlock();
        RD_LOG_LIMITED(m_log, L"sessions served, session refused", rdhelper::LogLevel::Error,
                       boost::wformat(L"DesktopSessionHost: %1% sessions served, session %2% refused") %
                           m_maxServedSessions % sessionId);
        dsh::EndUnserved(sessionId, socket);
        return;
    }
    // A partner in meetings moves the session onto streams (the hand-over says so).
    const bool onStreams = params->PartnerInfo.Flag9;
    // A LAN caller without an ID is never named in full on a session of its own: the network side
    // names its commands by the session alone. On streams they carry the caller's participant,
    // which the first of them names.
    std::optional<rdhelper::ParticipantIdentifier> partner;
    if (params->DirectLAN && params->PartnerID == 0 && !onStreams)
        partner = rdhelper::ParticipantIdentifier::FromClientAndSession(0, sessionId);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    auto handedBack = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([this, socket, sessionId, partner, ended, handedBack, onStreams] {
        Serve(socket, sessionId, partner, false, onStreams);
        // The partner learns at once that nobody serves the session any more; for a session the
        // network side ended first the request finds none. One that turned around goes on.
        if (!handedBack->load())
            CLogin::SendTerminate(sessionId);
        ended->store(true);
    });
    m_sessions.push_back({socket, std::move(thread), std::move(ended), false, std::move(handedBack)});
    lock.unlock();
    SendHandOver(*params);
}

namespace desktopsessionhost {

std::vector<uint64_t> WindowList(const rdhelper::ByteArrayTuple& list)
{
    return DesktopGuiCommands::DecodeWindowList(list.data.get(), list.length);
}

// The cursor command for what changed of the local cursor since `sent`, which it brings up to
// date; null when nothing did or the cursor could not be read.
std::shared_ptr<BCommand> CursorChange(rdplatform::XCursorImage& cursor, rdgui::CursorCommandEncoder::SentState& sent)
{
    const std::optional<rdplatform::CursorPicture> picture =
        cursor.Read(sent.any ? std::optional<uint32_t>(sent.serial) : std::nullopt);
    return picture ? rdgui::CursorCommandEncoder::EncodePicture(*picture, sent) : nullptr;
}

// "session S: showing monitor I of N, WxH at (X, Y)", or "all monitors" for the whole screen;
// through the limiter where the partner's picks make the line.
void LogShownMonitor(rdhelper::LogRepeatLimiter* limiter, uint32_t sessionId,
                     const DesktopScreenSender::Monitors& monitors, uint32_t width, uint32_t height)
{
    const std::wstring which = monitors.shown == DesktopSessionHost::kAllMonitors
                                   ? L"all monitors"
                                   : L"monitor " + std::to_wstring(monitors.shown);
    RD_LOG_LIMITED_IF(limiter, L"showing monitor", rdhelper::LogLevel::Info,
                      boost::wformat(L"DesktopSessionHost: session %1%: showing %2% of %3%, %4%x%5% at (%6%, %7%)") %
                          sessionId % which % monitors.count % width % height % monitors.originX %
                          monitors.originY);
}

} // namespace desktopsessionhost

void DesktopSessionHost::SendHandOver(const CConnectParam& params)
{
    const auto ipc = InterProcessSharedInstance.Get();
    if (!ipc)
        return;
    BCommand handOver(kTypeHandOver, login::IpcClassSession);
    handOver.SetParamU32(CPseudoSocket::ParamSessionID, params.SessionID);
    handOver.SetParamU32(1, params.PartnerID);
    handOver.SetParamU32(2, params.GetConnectionMode());
    // A partner that takes part in meetings moves the session onto streams, as its own side does.
    handOver.SetParamBool(kParamPartnerInMeetings, params.PartnerInfo.Flag9);
    ipc->SendCommand(handOver, login::DestinationService, {}, 0, false);
}

void DesktopSessionHost::HandToGui(const std::shared_ptr<CPseudoSocket>& socket, const CConnectParam& params)
{
    RD_LOG(rdhelper::LogLevel::Info,
           boost::wformat(L"DesktopSessionHost: partner %1% logged in for remote support, session %2% goes to the "
                          L"interface") %
               params.PartnerID % params.SessionID);
    const auto ipc = InterProcessSharedInstance.Get();
    if (!ipc) {
        dsh::EndUnserved(params.SessionID, socket);
        return;
    }
    // The remote-support flag makes the network side send the partner's commands to the interface
    // from here on; the interface serves the partner's modules.
    BCommand handOver(kTypeHandOver, login::IpcClassSession);
    handOver.SetParamU32(CPseudoSocket::ParamSessionID, params.SessionID);
    handOver.SetParamU32(1, params.PartnerID);
    handOver.SetParamU32(2, params.GetConnectionMode());
    handOver.SetParamBool(kParamRemoteSupportFlag, true);
    // The partner's modules speak on streams: a partner that takes part in meetings moves the
    // session onto the streams of its router's meeting.
    handOver.SetParamBool(kParamPartnerInMeetings, params.PartnerInfo.Flag9);
    ipc->SendCommand(handOver, login::DestinationService, {}, 0, false);
    // Only this process's end of the session goes.
    socket->Close(false);
}

bool DesktopSessionHost::KnowsSessionLocked(uint32_t sessionId) const
{
    for (const Session& session : m_sessions)
        if (!session.ended->load() && session.socket->GetSessionID() == sessionId)
            return true;
    return m_loginCallers.count(sessionId) != 0;
}

bool DesktopSessionHost::TakesGuiCommand(uint8_t commandClass, uint8_t type)
{
    if (commandClass == login::IpcClassSession)
        return type == kTypeRemoteControlState || type == kTypeRecordingState || type == BackMonitorCommands::kTypeImageSize;
    if (commandClass == login::IpcClassControl)
        return type == BackMonitorCommands::kTypeScreenControl || type == DesktopGuiCommands::kTypeScreenshot ||
               type == kTypeBlockedWindows || type == kTypeCaptureExclusion || type == kTypeMeetingBlacklist ||
               type == kTypeApplicationSelection;
    return false;
}

bool DesktopSessionHost::HandleGuiCommand(const BCommand& command)
{
    const uint8_t commandClass = command.GetParamU8(BCommand::ParamCommandClass).value;
    if (commandClass == login::IpcClassSession && command.GetType() == kTypeRemoteControlState) {
        const uint32_t sessionId = command.GetParamU32(CPseudoSocket::ParamSessionID).value;
        const auto state = command.GetParamU32(kParamRemoteControlState);
        std::unique_lock lock(m_lock);
        if (!state.length || !KnowsSessionLocked(sessionId)) {
            lock.unlock();
            RD_LOG_LIMITED(m_log, L"remote-control state for an unknown session", rdhelper::LogLevel::Warning,
                           boost::wformat(L"DesktopSessionHost: remote-control state for session %1%, which is not "
                                          L"served here, ignored") %
                               sessionId);
            return true;
        }
        m_remoteControlStates[sessionId] = state.value;
        // Taken away, it releases at once what the partner holds pressed.
        if (const auto injector = m_injectors.find(sessionId); injector != m_injectors.end())
            injector->second->SetControlAllowed(state.value == kRemoteControlAllowed);
        std::shared_ptr<DesktopKeyboardInjector> keyboard;
        if (const auto found = m_keyInjectors.find(sessionId); found != m_keyInjectors.end())
            keyboard = found->second;
        lock.unlock();
        // Outside the host's lock: the release waits for a key being typed.
        if (keyboard)
            keyboard->SetControlAllowed(state.value == kRemoteControlAllowed);
        RD_LOG_LIMITED(m_log, L"remote-control state", rdhelper::LogLevel::Info,
                       boost::wformat(L"DesktopSessionHost: session %1% remote control %2%") % sessionId %
                           (state.value == 0 ? L"allowed" : state.value == 1 ? L"asked of the partner" : L"blocked"));
        return true;
    }
    if (commandClass == login::IpcClassSession && command.GetType() == kTypeRecordingState) {
        const uint32_t sessionId = command.GetParamU32(CPseudoSocket::ParamSessionID).value;
        const auto state = command.GetParamU8(kParamRecordingState);
        std::unique_lock lock(m_lock);
        if (!state.length || !KnowsSessionLocked(sessionId)) {
            lock.unlock();
            RD_LOG_LIMITED(m_log, L"recording state for an unknown session", rdhelper::LogLevel::Warning,
                           boost::wformat(L"DesktopSessionHost: recording state for session %1%, which is not "
                                          L"served here, ignored") %
                               sessionId);
            return true;
        }
        if (state.value != 0)
            m_recordedSessions.insert(sessionId);
        else
            m_recordedSessions.erase(sessionId);
        lock.unlock();
        RD_LOG_LIMITED(m_log, L"recording state", rdhelper::LogLevel::Info,
                       boost::wformat(L"DesktopSessionHost: session %1% %2% recorded") % sessionId %
                           (state.value != 0 ? L"is" : L"is no longer"));
        return true;
    }
    if (commandClass == login::IpcClassControl && command.GetType() == BackMonitorCommands::kTypeScreenControl) {
        TakeScreenControl(command);
        return true;
    }
    if (commandClass == login::IpcClassSession && command.GetType() == BackMonitorCommands::kTypeImageSize) {
        TakeImageSize(command);
        return true;
    }
    if (commandClass == login::IpcClassControl && command.GetType() == DesktopGuiCommands::kTypeScreenshot) {
        SendScreenshot();
        return true;
    }
    if (commandClass == login::IpcClassControl && command.GetType() == kTypeBlockedWindows) {
        const std::vector<uint64_t> windows = dsh::WindowList(command.GetParam(kParamBlockedWindows));
        {
            std::lock_guard lock(m_lock);
            m_blockedWindows = windows;
            for (const auto& [sessionId, injector] : m_injectors)
                injector->SetBlockedWindows(windows);
            for (const auto& [sessionId, injector] : m_keyInjectors)
                injector->SetBlockedWindows(windows);
        }
        RD_LOG_LIMITED(m_log, L"blocked windows", rdhelper::LogLevel::Info,
                       boost::wformat(L"DesktopSessionHost: %1% windows blocked for remote input") % windows.size());
        return true;
    }
    if (commandClass == login::IpcClassControl && command.GetType() == kTypeCaptureExclusion) {
        const std::vector<uint64_t> windows = dsh::WindowList(command.GetParam(kParamCaptureExclusion));
        {
            std::lock_guard lock(m_lock);
            m_exclusionList = windows;
            MergeExcludedWindows();
        }
        RD_LOG_LIMITED(m_log, L"excluded windows", rdhelper::LogLevel::Info,
                       boost::wformat(L"DesktopSessionHost: %1% windows left out of the screen") % windows.size());
        return true;
    }
    if (commandClass == login::IpcClassControl && command.GetType() == kTypeMeetingBlacklist) {
        const auto window = command.GetParam(DesktopGuiCommands::kParamBlacklistWindow);
        const auto action = command.GetParam(DesktopGuiCommands::kParamBlacklistAction);
        const char* reason = "";
        const auto change =
            DesktopGuiCommands::ReadBlacklistChange(window.data.get(), window.length, action.data.get(), action.length, &reason);
        if (!change) {
            RD_LOG_LIMITED(m_log, L"meeting black list refused", rdhelper::LogLevel::Warning,
                           boost::wformat(L"DesktopSessionHost: a change of the meeting's black list was refused: %1%") %
                               std::wstring(reason, reason + std::strlen(reason)));
            return true;
        }
        bool full = false;
        {
            std::lock_guard lock(m_lock);
            auto& list = m_meetingBlacklist;
            const auto found = std::find(list.begin(), list.end(), change->window);
            if (change->add && found == list.end()) {
                full = list.size() >= DesktopGuiCommands::kMaxBlacklistWindows;
                if (!full)
                    list.push_back(change->window);
            } else if (!change->add && found != list.end()) {
                list.erase(found);
            }
            if (!full)
                MergeExcludedWindows();
        }
        if (full)
            RD_LOG_LIMITED(m_log, L"meeting black list full", rdhelper::LogLevel::Warning,
                           boost::wformat(L"DesktopSessionHost: the meeting's black list is full, window %1% not added") %
                               change->window);
        else
            RD_LOG_LIMITED(m_log, L"meeting black list", rdhelper::LogLevel::Info,
                           boost::wformat(L"DesktopSessionHost: window %1% %2% the meeting's black list") %
                               change->window % (change->add ? L"added to" : L"removed from"));
        return true;
    }
    if (commandClass == login::IpcClassControl && command.GetType() == kTypeApplicationSelection) {
        const uint32_t pid = command.GetParamU32(kParamApplicationPid).value;
        {
            std::lock_guard lock(m_lock);
            m_selectedApplication = pid;
        }
        RD_LOG_LIMITED(m_log, L"selected application", rdhelper::LogLevel::Info,
                       boost::wformat(L"DesktopSessionHost: application %1% picked to be shown") % pid);
        return true;
    }
    return false;
}

void DesktopSessionHost::TakeScreenControl(const BCommand& command)
{
    const char* reason = "";
    const auto control = BackMonitorCommands::ReadScreenControl(command, &reason);
    if (!control) {
        RD_LOG_LIMITED(m_log, L"screen control refused", rdhelper::LogLevel::Warning,
                       boost::wformat(L"DesktopSessionHost: a screen control command was refused: %1%") %
                           std::wstring(reason, reason + std::strlen(reason)));
        return;
    }
    if (control->sendingState) {
        const uint32_t state = *control->sendingState;
        KeepSendingState(state);
        RD_LOG_LIMITED(m_log, L"screen sending state", rdhelper::LogLevel::Info,
                       boost::wformat(L"DesktopSessionHost: the presented screen is %1%") %
                           (state == BackMonitorCommands::kSending  ? L"sent"
                            : state == BackMonitorCommands::kPaused ? L"paused"
                                                                    : L"stopped"));
    }
    if (control->quality) {
        {
            std::lock_guard lock(m_lock);
            m_presenterQuality = *control->quality;
            ++m_presenterQualityGeneration;
        }
        RD_LOG_LIMITED(m_log, L"presenter quality", rdhelper::LogLevel::Info,
                       boost::wformat(L"DesktopSessionHost: the presented screen's quality mode is %1%, true-colour "
                                      L"quality %2%") %
                           control->quality->QualityMode % control->quality->TrueColorQuality);
    }
}

void DesktopSessionHost::TakeImageSize(const BCommand& command)
{
    const char* reason = "";
    const auto size = BackMonitorCommands::ReadImageSize(command, &reason);
    std::unique_lock lock(m_lock);
    if (size && KnowsSessionLocked(size->sessionId)) {
        if (size->scaled())
            m_previewSizes[size->sessionId] = *size;
        else
            m_previewSizes.erase(size->sessionId);
        lock.unlock();
        if (size->scaled())
            RD_LOG_LIMITED(m_log, L"preview size", rdhelper::LogLevel::Info,
                           boost::wformat(L"DesktopSessionHost: session %1% is previewed at %2% x %3%") %
                               size->sessionId % size->width % size->height);
        else
            RD_LOG_LIMITED(m_log, L"full-size images", rdhelper::LogLevel::Info,
                           boost::wformat(L"DesktopSessionHost: session %1% takes full-size images") % size->sessionId);
        return;
    }
    lock.unlock();
    if (size)
        reason = "the session is not served here";
    RD_LOG_LIMITED(m_log, L"image size refused", rdhelper::LogLevel::Warning,
                   boost::wformat(L"DesktopSessionHost: an image size was refused: %1%") %
                       std::wstring(reason, reason + std::strlen(reason)));
}

uint32_t DesktopSessionHost::GetScreenSendingState() const { return m_sendingState.load(); }

void DesktopSessionHost::KeepSendingState(uint32_t state)
{
    m_sendingState.store(state);
    // The interface's play and pause follow the state in force, which this process keeps.
    if (const auto settings = UserSettingsInstance.Get())
        settings->SetValue(UserSettingsKeys::Current_Session_State, int32_t(state), false, rdhelper::ChangedByLogic);
}

void DesktopSessionHost::PresentationEnded(std::atomic<bool>& ended)
{
    // Also at the process's stop: the network side ends this process once it serves nothing, and
    // the interface lives on.
    std::lock_guard lock(m_lock);
    // Ended under the lock: a presentation that starts now is sent, and of two that end together
    // the later one tells the interface.
    ended.store(true);
    for (const Session& session : m_sessions)
        if (session.presentation && !session.ended->load())
            return;
    KeepSendingState(BackMonitorCommands::kStopped);
}

int32_t DesktopSessionHost::ChosenMonitor()
{
    const auto settings = UserSettingsInstance.Get();
    return settings ? settings->GetInt(UserSettingsKeys::Current_Monitor) : 0;
}

std::optional<BackMonitorCommands::ImageSize> DesktopSessionHost::GetPreviewSize(uint32_t sessionId) const
{
    std::lock_guard lock(m_lock);
    const auto found = m_previewSizes.find(sessionId);
    return found == m_previewSizes.end() ? std::nullopt : std::optional(found->second);
}

std::optional<TQualitySettingsStruct> DesktopSessionHost::PresenterQualitySince(uint64_t& generation) const
{
    std::lock_guard lock(m_lock);
    if (generation == m_presenterQualityGeneration)
        return std::nullopt;
    generation = m_presenterQualityGeneration;
    return m_presenterQuality;
}

void DesktopSessionHost::SendScreenshot()
{
    const auto fail = [](const wchar_t* why) {
        RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"DesktopSessionHost: no screenshot, %1%") % why);
    };
    const std::unique_ptr<IScreenSource> screen = m_screens ? m_screens() : nullptr;
    if (!screen)
        return fail(L"this process shows no screen");
    const uint32_t width = screen->Width(), height = screen->Height();
    const uint64_t rowBytes = uint64_t(width) * 4;
    if (width == 0 || height == 0 || rowBytes * height > uint64_t(INT32_MAX))
        return fail(L"the screen's size cannot be sent");
    CBitmapBuffer picture(width, height, DesktopScreenSender::kBitsPerPixel);
    ScreenRefresh refreshed;
    if (!picture.GetData() || !screen->Capture(picture, refreshed))
        return fail(L"the screen could not be read");
    std::vector<uint8_t> rows(std::size_t(rowBytes * height));
    for (uint32_t y = 0; y < height; ++y)
        std::memcpy(rows.data() + std::size_t(y) * rowBytes, picture.GetData() + std::size_t(y) * picture.GetStride(),
                    std::size_t(rowBytes));
    BCommand reply(DesktopGuiCommands::kTypeScreenshot, BCommand::ClassIpcControl);
    reply.SetParamU32(DesktopGuiCommands::kParamScreenshotWidth, width);
    reply.SetParamU32(DesktopGuiCommands::kParamScreenshotHeight, height);
    reply.SetParam(DesktopGuiCommands::kParamScreenshotPixels, rows.data(), int32_t(rows.size()));
    const auto ipc = InterProcessSharedInstance.Get();
    if (!ipc || ipc->SendCommand(reply, DesktopGuiCommands::kDestinationGui, {}, 0, false) == 0)
        return fail(L"the interface could not be reached");
    RD_LOG(rdhelper::LogLevel::Info,
           boost::wformat(L"DesktopSessionHost: screenshot of %1% x %2% sent to the interface") % width % height);
}

void DesktopSessionHost::MergeExcludedWindows()
{
    m_excludedWindows = m_exclusionList;
    for (const uint64_t window : m_meetingBlacklist)
        if (std::find(m_excludedWindows.begin(), m_excludedWindows.end(), window) == m_excludedWindows.end())
            m_excludedWindows.push_back(window);
    ++m_excludedGeneration;
}

uint32_t DesktopSessionHost::GetSelectedApplication() const
{
    std::lock_guard lock(m_lock);
    return m_selectedApplication;
}

std::vector<uint64_t> DesktopSessionHost::GetExcludedWindows() const
{
    std::lock_guard lock(m_lock);
    return m_excludedWindows;
}

std::optional<std::vector<uint64_t>> DesktopSessionHost::ExcludedWindowsSince(uint64_t& generation) const
{
    std::lock_guard lock(m_lock);
    if (generation == m_excludedGeneration)
        return std::nullopt;
    generation = m_excludedGeneration;
    return m_excludedWindows;
}

void DesktopSessionHost::SetNoScreen() { m_noScreen = true; }

void DesktopSessionHost::SetMonitorList(MonitorList monitors)
{
    std::lock_guard lock(m_lock);
    m_monitors = std::move(monitors);
}

std::vector<CRect> DesktopSessionHost::MonitorsOf(IScreenSource& screen) const
{
    MonitorList monitors;
    {
        std::lock_guard lock(m_lock);
        monitors = m_monitors;
    }
    std::vector<CRect> list = monitors ? monitors() : std::vector<CRect>();
    if (list.empty())
        list.push_back(screen.Bounds());
    return list;
}

std::optional<CRect> DesktopSessionHost::MonitorArea(const std::vector<CRect>& monitors, int32_t index,
                                                     const CRect& bounds)
{
    if (index == kAllMonitors)
        return bounds.IsRectEmpty() ? std::nullopt : std::optional<CRect>(bounds);
    if (index < 0 || std::size_t(index) >= monitors.size())
        return std::nullopt;
    CRect area;
    if (!area.IntersectRect(monitors[std::size_t(index)], bounds))
        return std::nullopt;
    return area;
}

void DesktopSessionHost::SetPointerFactory(PointerFactory pointers)
{
    std::lock_guard lock(m_lock);
    m_pointers = std::move(pointers);
}

std::shared_ptr<DesktopMouseInjector> DesktopSessionHost::MakeMouseInjector(uint32_t sessionId)
{
    PointerFactory pointers;
    {
        std::lock_guard lock(m_lock);
        pointers = m_pointers;
    }
    std::unique_ptr<rdplatform::PointerInput> pointer = pointers ? pointers() : nullptr;
    if (!pointer) {
        RD_LOG(rdhelper::LogLevel::Warning,
               boost::wformat(L"DesktopSessionHost: session %1%: no pointer to move; the partner's mouse is not "
                              L"taken") %
                   sessionId);
        return nullptr;
    }
    auto injector = std::make_shared<DesktopMouseInjector>(std::move(pointer), sessionId);
    std::lock_guard lock(m_lock);
    const auto state = m_remoteControlStates.find(sessionId);
    injector->SetControlAllowed(state != m_remoteControlStates.end() && state->second == kRemoteControlAllowed);
    injector->SetBlockedWindows(m_blockedWindows);
    m_injectors[sessionId] = injector;
    return injector;
}

void DesktopSessionHost::DropMouseInjector(uint32_t sessionId)
{
    if (const auto injector = dsh::TakeInjector(m_lock, m_injectors, sessionId))
        injector->ReleaseAll();
}

void DesktopSessionHost::SetKeyboardFactory(KeyboardFactory keyboards)
{
    std::lock_guard lock(m_lock);
    m_keyboards = std::move(keyboards);
}

void DesktopSessionHost::SetFocusFactory(FocusFactory focus)
{
    std::lock_guard lock(m_lock);
    m_focus = std::move(focus);
}

std::shared_ptr<DesktopKeyboardInjector> DesktopSessionHost::MakeKeyboardInjector(uint32_t sessionId)
{
    KeyboardFactory keyboards;
    FocusFactory focus;
    {
        std::lock_guard lock(m_lock);
        keyboards = m_keyboards;
        focus = m_focus;
    }
    std::unique_ptr<CKeyboard> keyboard = keyboards ? keyboards() : nullptr;
    if (!keyboard) {
        RD_LOG(rdhelper::LogLevel::Warning,
               boost::wformat(L"DesktopSessionHost: session %1%: no keyboard to type on; the partner's keys are not "
                              L"taken") %
                   sessionId);
        return nullptr;
    }
    auto injector = std::make_shared<DesktopKeyboardInjector>(std::move(keyboard), focus ? focus() : nullptr);
    std::unique_lock lock(m_lock);
    const auto state = m_remoteControlStates.find(sessionId);
    injector->SetBlockedWindows(m_blockedWindows);
    m_keyInjectors[sessionId] = injector;
    // Under the lock, so that the GUI's word cannot pass it; nothing is held yet to release.
    if (state != m_remoteControlStates.end() && state->second == kRemoteControlAllowed)
        injector->SetControlAllowed(true);
    return injector;
}

void DesktopSessionHost::DropKeyboardInjector(uint32_t sessionId)
{
    if (const auto injector = dsh::TakeInjector(m_lock, m_keyInjectors, sessionId))
        injector->ReleaseAll();
}

void DesktopSessionHost::SetCursorFactory(CursorFactory cursors)
{
    std::lock_guard lock(m_lock);
    m_cursors = std::move(cursors);
}

std::unique_ptr<rdplatform::XCursorImage> DesktopSessionHost::MakeCursor(uint32_t sessionId)
{
    CursorFactory cursors;
    {
        std::lock_guard lock(m_lock);
        cursors = m_cursors;
    }
    if (!cursors)
        return nullptr;
    std::unique_ptr<rdplatform::XCursorImage> cursor = cursors();
    if (!cursor)
        RD_LOG_LIMITED(m_log, L"no cursor to send", rdhelper::LogLevel::Warning,
                       boost::wformat(L"DesktopSessionHost: session %1%: no cursor to read; the partner is not sent "
                                      L"its shape") %
                           sessionId);
    return cursor;
}

bool DesktopSessionHost::IsRecorded(uint32_t sessionId) const
{
    std::lock_guard lock(m_lock);
    return m_recordedSessions.count(sessionId) != 0;
}

uint64_t DesktopSessionHost::ViewersJoined(uint32_t sessionId) const
{
    std::lock_guard lock(m_lock);
    const auto found = m_viewersJoined.find(sessionId);
    return found == m_viewersJoined.end() ? 0 : found->second;
}

std::optional<uint32_t> DesktopSessionHost::GetRemoteControlState(uint32_t sessionId) const
{
    std::lock_guard lock(m_lock);
    const auto found = m_remoteControlStates.find(sessionId);
    if (found == m_remoteControlStates.end())
        return std::nullopt;
    return found->second;
}

std::vector<uint64_t> DesktopSessionHost::GetBlockedWindows() const
{
    std::lock_guard lock(m_lock);
    return m_blockedWindows;
}

void DesktopSessionHost::ReapEnded()
{
    const auto registry = LoginRegistry::GetInstance();
    std::vector<std::shared_ptr<CLoginServer>> logins;
    std::vector<Session> sessions;
    {
        std::lock_guard lock(m_lock);
        for (auto it = m_logins.begin(); it != m_logins.end();) {
            // A login leaves the registry as its thread ends.
            if (registry && !registry->Find((*it)->GetSessionId())) {
                m_loginCallers.erase((*it)->GetSessionId());
                if (!KnowsSessionLocked((*it)->GetSessionId())) {
                    m_remoteControlStates.erase((*it)->GetSessionId());
                    m_recordedSessions.erase((*it)->GetSessionId());
                    m_previewSizes.erase((*it)->GetSessionId());
                    m_viewersJoined.erase((*it)->GetSessionId());
                }
                logins.push_back(std::move(*it));
                it = m_logins.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = m_sessions.begin(); it != m_sessions.end();) {
            if (it->ended->load()) {
                m_remoteControlStates.erase(it->socket->GetSessionID());
                m_recordedSessions.erase(it->socket->GetSessionID());
                m_previewSizes.erase(it->socket->GetSessionID());
                m_viewersJoined.erase(it->socket->GetSessionID());
                sessions.push_back(std::move(*it));
                it = m_sessions.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& login : logins)
        login->Stop();
    for (Session& session : sessions)
        if (session.thread.joinable())
            session.thread.join();
}

void DesktopSessionHost::Serve(const std::shared_ptr<CPseudoSocket>& socket, uint32_t sessionId,
                               std::optional<rdhelper::ParticipantIdentifier> partner, bool presentation,
                               bool partnerFirst)
{
    // A session on streams (a meeting, or a classic one that joined them) carries the screen on its
    // known screen stream; as data commands the selector is left behind.
    const auto send = [&](BCommand& command) {
        command.SetParamU32(BCommand::ParamStreamSelector, kScreenStreamSelector);
        return socket->Send(command, CPseudoSocket::SendClassScreen, CPseudoSocket::DestinationService, {}, 0);
    };
    const std::unique_ptr<IScreenSource> screen = m_screens ? m_screens() : nullptr;
    // A partner's command (a key, the pointer) ends the wait for a change of the screen at once,
    // so that it is acted on without waiting out the wait. The signal may still run while the
    // session ends: it reaches the screen only under the waker's lock, which the session takes to
    // let go of the screen before the screen goes.
    const auto waker = std::make_shared<dsh::ScreenWaker>(screen.get());
    const boost::signals2::scoped_connection wakes = socket->ConnectNotifyHandler(
        [weak = std::weak_ptr<dsh::ScreenWaker>(waker)] {
            if (const auto held = weak.lock())
                held->Wake();
        },
        {});
    const dsh::ScreenWaker::Release releaseAtEnd{*waker};
    std::unique_ptr<DesktopScreenSender> sender;
    if (screen) {
        // The main monitor first; where it cannot be shown, all of the screen.
        const std::vector<CRect> monitors = MonitorsOf(*screen);
        int32_t shown = 0;
        std::optional<CRect> area = MonitorArea(monitors, shown, screen->Bounds());
        if (!area || !screen->ShowArea(*area)) {
            shown = kAllMonitors;
            area = screen->Bounds();
            screen->ShowArea(*area);
        }
        IScreenSource* source = screen.get();
        // A picture that the sessions share is read in place, not copied into each session's own.
        if (screen->KeepsPicture())
            sender = DesktopScreenSender::CreateShared(
                screen->Width(), screen->Height(), dsh::kUpdateStream,
                [source](ScreenRefresh& refreshed) { return source->Look(refreshed); });
        else
            sender = DesktopScreenSender::Create(screen->Width(), screen->Height(), dsh::kUpdateStream,
                                                 [source](CBitmapBuffer& bitmap, ScreenRefresh& refreshed) {
                                                     return source->Capture(bitmap, refreshed);
                                                 });
        if (sender) {
            sender->SetMonitors({uint32_t(monitors.size()), shown, area->left, area->top});
            dsh::LogShownMonitor(nullptr, sessionId, sender->GetMonitors(), screen->Width(), screen->Height());
        }
    }
    if (!sender) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"DesktopSessionHost: no screen for session %1%, closing it") % sessionId);
        socket->Close(false);
        return;
    }
    // The controlling session takes screen commands only from a partner it knows: this side's
    // information command, which the network side stamps with the sender, comes first.
    BCommand info(dsh::kTypeInfo, BCommand::ClassSession);
    FillClientInfoCapabilities(info);
    FillClientInfoValues(info, ClientInfoCaller{});
    // This computer's sound can be sent: the partner offers its remote-audio switch. Whether any
    // sound leaves is the interface process's to decide, from its user's setting.
    info.SetParamU8(rdgui::ClientRemoteState::kParamAudio, 1);
    // The partner answers with its own Info, whose quality the display parameters announce back:
    // the screen starts with them. The wait counts from before the Info leaves, so an answer (or
    // a clock) that moves on at once is never waited for again.
    uint64_t announceBy = rdplatform::MonotonicClock::NowMilliseconds() + uint64_t(kPartnerInfoWait.count());
    const BCommand infoAgain = info;
    if (!send(info))
        return;
    bool announced = false;
    // While the GUI records the session it gets a copy of the stream, from display parameters and
    // a whole frame on; a presentation's copy goes to it throughout, for the presenter's preview.
    bool recorded = false;
    const auto copied = [&] { return presentation || recorded; };
    const auto toGui = [sessionId](const BCommand& command) {
        if (const auto ipc = InterProcessSharedInstance.Get()) {
            BCommand copy(command);
            copy.SetParamU32(CPseudoSocket::ParamSessionID, sessionId);
            ipc->SendCommand(copy, DesktopGuiCommands::kDestinationGui, {}, 0, false);
        }
    };
    const auto announce = [&] {
        announced = true;
        BCommand params = sender->MakeDisplayParams();
        if (copied())
            toGui(params);
        return send(params);
    };
    // A meeting has no one partner whose Info to wait for: its viewers take the quality shown.
    if (presentation && !announce())
        return;
    // When a presented frame is given up on, and how long the next one is waited for.
    uint64_t replyBy = 0;
    std::chrono::milliseconds replyWait = kPresentationReplyWait;
    const std::shared_ptr<DesktopMouseInjector> mouse = MakeMouseInjector(sessionId);
    const std::unique_ptr<rdplatform::XCursorImage> cursor = MakeCursor(sessionId);
    rdgui::CursorCommandEncoder::SentState cursorSent;
    // Whatever way the session ends, the partner leaves no button pressed.
    const dsh::AtScopeEnd dropMouse{[this, sessionId] { DropMouseInjector(sessionId); }};
    const std::shared_ptr<DesktopKeyboardInjector> keyboard = MakeKeyboardInjector(sessionId);
    // Nor a key held.
    const dsh::AtScopeEnd dropKeyboard{[this, sessionId] { DropKeyboardInjector(sessionId); }};
    uint64_t excludedGeneration = 0;
    // The presenter's quality choices from the back monitor, for a presentation only.
    uint64_t qualityGeneration = 0;
    // The monitor the presenter chose in the back monitor ("Current_Monitor"); the main one shows first.
    int32_t chosenMonitor = 0;
    // The first sender the network side names in full (its first commands may lack the client's
    // half) is the partner whose Info, mouse and keys this session takes, unless the login named it.
    if (partner) {
        if (mouse)
            mouse->SetPartner(*partner);
        if (keyboard)
            keyboard->SetPartner(*partner);
    }

    // The screen is looked at again only after a reply or a wait for a change: any other command
    // the partner sends must not cost a capture and a comparison of the whole screen.
    bool look = true;
    // The viewers' joins taken into account, whether a start for them waits for its time or for
    // the sending to go on, and when the last one went (monotonic milliseconds).
    uint64_t viewersSeen = ViewersJoined(sessionId);
    bool viewerWaits = false;
    std::optional<uint64_t> lastViewerStart;
    // A capture of a screen that changed its size fails until the picture is taken anew.
    CRect bounds = screen->Bounds();
    bool first = true;
    // Whose mouse and keys a presentation takes; named with the partner anywhere else.
    std::optional<rdhelper::ParticipantIdentifier> inputFrom = partner;
    for (;;) {
        if (announced && recorded != IsRecorded(sessionId)) {
            recorded = !recorded;
            if (recorded) {
                toGui(sender->MakeDisplayParams());
                sender->SendWholeNext();
                look = true;
            }
        }
        // A presentation the presenter paused or stopped sends nothing; what changed meanwhile
        // goes once it is sent again.
        const bool held = presentation && m_sendingState.load() != BackMonitorCommands::kSending;
        if (presentation)
            if (const auto quality = PresenterQualitySince(qualityGeneration))
                sender->ApplyQuality(*quality);
        if (const int32_t chosen = presentation ? ChosenMonitor() : chosenMonitor; chosen != chosenMonitor) {
            chosenMonitor = chosen;
            BCommand pick(kTypeSelectMonitor, BCommand::ClassSession);
            pick.SetParamU32(kParamMonitorIndex, uint32_t(chosen));
            if (ShowMonitor(*screen, sender, pick, sessionId)) {
                // The viewers make their screen anew for the new parameters: a whole frame follows.
                look = true;
                if (announced) {
                    BCommand params = sender->MakeDisplayParams();
                    if (copied())
                        toGui(params);
                    if (!send(params))
                        return;
                }
            }
        }
        // A meeting's viewer that joined after the screen started has nothing to draw updates on:
        // the display parameters start its picture, and restart the stream for it, and a whole
        // frame follows. Joins are others' doing: one start a second serves every viewer since.
        if (presentation && announced) {
            if (const uint64_t joined = ViewersJoined(sessionId); joined != viewersSeen) {
                viewersSeen = joined;
                viewerWaits = true;
            }
            const uint64_t now = rdplatform::MonotonicClock::NowMilliseconds();
            if (viewerWaits && !held &&
                (!lastViewerStart || now - *lastViewerStart >= uint64_t(kViewerStartInterval.count()))) {
                viewerWaits = false;
                lastViewerStart = now;
                RD_LOG_LIMITED(m_log, L"presented screen started for a viewer", rdhelper::LogLevel::Info,
                               boost::wformat(L"DesktopSessionHost: session %1%: a viewer joined, the display "
                                              L"parameters and a whole frame follow") %
                                   sessionId);
                sender->ForgetReply();
                sender->SendWholeNext();
                BCommand params = sender->MakeDisplayParams();
                if (copied())
                    toGui(params);
                params.SetParamU16(BCommand::ParamStreamMarker, dsh::kStreamMarkerRestart);
                if (!send(params))
                    return;
                look = true;
            }
        }
        if (announced && look && !held && !sender->AwaitingReply()) {
            look = false;
            if (const CRect now = screen->Bounds(); now != bounds) {
                bounds = now;
                if (!ShowScreenAnew(*screen, sender, sessionId)) {
                    socket->Close(false);
                    return;
                }
                // The partner makes its screen anew for the new parameters: a whole frame follows.
                BCommand params = sender->MakeDisplayParams();
                if (copied())
                    toGui(params);
                if (!send(params))
                    return;
            }
            if (const auto excluded = ExcludedWindowsSince(excludedGeneration))
                screen->SetExcludedWindows(*excluded);
            // The wait runs from the frame's leaving: a viewer may answer before the send returns.
            const uint64_t sentAt = rdplatform::MonotonicClock::NowMilliseconds();
            const bool sent = sender->SendNextUpdate([&](BCommand& command) {
                // The copy before the send, which adds its routing.
                if (copied())
                    toGui(command);
                return send(command);
            });
            if (!sent)
                return;
            if (sender->AwaitingReply())
                replyBy = sentAt + uint64_t(replyWait.count());
            // One read a look: the screen's pace bounds the cursor's.
            if (const auto change = cursor ? dsh::CursorChange(*cursor, cursorSent) : nullptr; change && !send(*change))
                return;
            // While the partner decodes the frame.
            sender->CompleteFrame();
        }
        std::shared_ptr<BCommand> command;
        // A move waits only while further commands are there to replace it.
        const bool moveWaits = mouse && mouse->HasPendingMove();
        int received = CPseudoSocket::NothingYet;
        if (presentation && sender->AwaitingReply() && !moveWaits) {
            if (const uint64_t now = rdplatform::MonotonicClock::NowMilliseconds(); now < replyBy)
                received = socket->ReceiveWithin(command, std::chrono::milliseconds(replyBy - now));
        } else if (announced || moveWaits) {
            received = socket->Receive(command, sender->AwaitingReply() && !moveWaits);
        } else if (const uint64_t now = rdplatform::MonotonicClock::NowMilliseconds(); now < announceBy) {
            received = socket->ReceiveWithin(command, std::chrono::milliseconds(announceBy - now));
        }
        if (received == CPseudoSocket::Received) {
            // What the partner's session says first tells which of its session objects runs.
            if (first && command) {
                first = false;
                RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"DesktopSessionHost: session %1%: the partner's first "
                                                                L"command is %2%") %
                                                     sessionId % command->ToString());
                // The Info went before the partner had joined the streams, and the partner's first
                // word is not its answer: the partner reads the screen's stream from now on.
                if (partnerFirst && !announced && command->GetType() != dsh::kTypeInfo) {
                    BCommand again = infoAgain;
                    if (!send(again))
                        return;
                    announceBy = rdplatform::MonotonicClock::NowMilliseconds() + uint64_t(kPartnerInfoWait.count());
                }
            }
            const auto takeInputFrom = [&](const rdhelper::ParticipantIdentifier& from) {
                if (mouse)
                    mouse->SetPartner(from);
                if (keyboard)
                    keyboard->SetPartner(from);
            };
            if (!partner && command && command->GetParticipantId().GetHigh() != 0) {
                partner = command->GetParticipantId();
                if (!presentation)
                    takeInputFrom(*partner);
            }
            // Every viewer of a presentation speaks here, the first not always the one given
            // control: input comes from the viewer whose Info came first, whom the GUI's session
            // takes for its partner and whose question for control alone it answers.
            if (presentation && !inputFrom && command && command->GetType() == dsh::kTypeInfo &&
                command->GetParticipantId().GetHigh() != 0) {
                inputFrom = command->GetParticipantId();
                takeInputFrom(*inputFrom);
            }
            if (command && mouse && mouse->Take(*command))
                continue;
            // Only the partner's own Info sets the quality: a full sender other than the first is not
            // it, and once the partner is named a sender without the client's half is it only with the
            // partner's session half.
            const auto fromPartner = [&partner](const rdhelper::ParticipantIdentifier& from) {
                if (from.GetHigh() == 0)
                    return !partner || from.GetLow() == partner->GetLow();
                return from == partner;
            };
            if (command && command->GetType() == dsh::kTypeInfo && fromPartner(command->GetParticipantId())) {
                sender->TakeInfo(*command);
                if (!announced && !announce())
                    return;
                continue;
            }
            if (command && keyboard && keyboard->Take(*command))
                continue;
            if (command && command->GetType() == kTypeSelectMonitor &&
                command->GetParamU8(BCommand::ParamCommandClass).value == BCommand::ClassSession &&
                fromPartner(command->GetParticipantId())) {
                // A presentation shows the monitor its presenter chose: a viewer's pick would show
                // another one, which the presenter never shared.
                if (presentation) {
                    RD_LOG_LIMITED(m_log, L"monitor pick of a viewer", rdhelper::LogLevel::Warning,
                                   boost::wformat(L"DesktopSessionHost: session %1%: a viewer's pick of a monitor is "
                                                  L"refused, the presenter chooses it") %
                                       sessionId);
                    continue;
                }
                if (!ShowMonitor(*screen, sender, *command, sessionId))
                    continue;
                // The partner makes its screen anew for the new parameters: a whole frame follows.
                look = true;
                if (announced) {
                    BCommand params = sender->MakeDisplayParams();
                    if (copied())
                        toGui(params);
                    if (!send(params))
                        return;
                }
                continue;
            }
            if (command && command->GetType() == kTypeRefreshScreen &&
                command->GetParamU8(BCommand::ParamCommandClass).value == BCommand::ClassSession &&
                fromPartner(command->GetParticipantId())) {
                RD_LOG_LIMITED(m_log, L"whole screen asked for", rdhelper::LogLevel::Info,
                               boost::wformat(L"DesktopSessionHost: session %1%: the partner asked for the whole "
                                              L"screen") %
                                   sessionId);
                sender->SendWholeNext();
                look = true;
                continue;
            }
            if (command && command->GetType() == DesktopGuiCommands::kTypeSwitchSidesRequest &&
                command->GetParamU8(BCommand::ParamCommandClass).value == BCommand::ClassSession) {
                // Whether this computer turns around is the GUI's session's to weigh.
                if (fromPartner(command->GetParticipantId()))
                    toGui(*command);
                else
                    RD_LOG_LIMITED(m_log, L"switch of sides from another", rdhelper::LogLevel::Warning,
                                   boost::wformat(L"DesktopSessionHost: session %1%: a request to switch sides "
                                                  L"from %2%, who is not the partner, dropped") %
                                       sessionId % command->GetParticipantId());
                continue;
            }
            if (command && command->GetType() == DesktopGuiCommands::kTypeAccessQuestion &&
                command->GetParamU8(BCommand::ParamCommandClass).value == BCommand::ClassSession) {
                // The GUI's session asks the local user and answers; it gives or takes the
                // control back here with the remote-control state.
                toGui(*command);
                continue;
            }
            if (command && sender->TakeReply(*command)) {
                look = true;
                replyWait = kPresentationReplyWait;
            }
            continue;
        }
        if (received != CPseudoSocket::NothingYet)
            break;
        if (moveWaits) {
            mouse->ApplyPendingMove();
            continue;
        }
        if (!announced) {
            if (rdplatform::MonotonicClock::NowMilliseconds() < announceBy)
                continue;
            RD_LOG(rdhelper::LogLevel::Warning,
                   boost::wformat(L"DesktopSessionHost: session %1%: no Info of the partner, the screen starts "
                                  L"without it") %
                       sessionId);
            if (!announce())
                return;
            continue;
        }
        if (presentation && sender->AwaitingReply()) {
            if (rdplatform::MonotonicClock::NowMilliseconds() < replyBy)
                continue;
            // Nobody of the meeting reads the stream yet, or its reader missed the start: the
            // picture starts anew for whoever reads it now.
            RD_LOG_LIMITED(m_log, L"presented frame unanswered", rdhelper::LogLevel::Info,
                           boost::wformat(L"DesktopSessionHost: session %1%: frame %2% unanswered for %3% ms, the "
                                          L"display parameters and a whole frame follow") %
                               sessionId % sender->GetFrameNumber() % replyWait.count());
            replyWait = std::min(replyWait * 2, kLongestPresentationReplyWait);
            sender->ForgetReply();
            sender->SendWholeNext();
            BCommand params = sender->MakeDisplayParams();
            if (copied())
                toGui(params);
            if (!send(params))
                return;
            look = true;
            continue;
        }
        if (!sender->AwaitingReply()) {
            screen->WaitForChange(dsh::kChangeWait);
            look = true;
        }
    }
    RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"DesktopSessionHost: session %1% ended") % sessionId);
}

bool DesktopSessionHost::ShowMonitor(IScreenSource& screen, std::unique_ptr<DesktopScreenSender>& sender,
                                     const BCommand& request, uint32_t sessionId)
{
    const auto index = request.GetParamU32(kParamMonitorIndex);
    const std::vector<CRect> monitors = MonitorsOf(screen);
    const auto shown = int32_t(index.value);
    const std::optional<CRect> area =
        index.length == 4 ? MonitorArea(monitors, shown, screen.Bounds()) : std::nullopt;
    const CRect before(sender->GetMonitors().originX, sender->GetMonitors().originY,
                       sender->GetMonitors().originX + int32_t(screen.Width()),
                       sender->GetMonitors().originY + int32_t(screen.Height()));
    // The monitor shown already: a new sender would only cost a whole frame.
    if (area && *area == before && shown == sender->GetMonitors().shown)
        return false;
    std::unique_ptr<DesktopScreenSender> next;
    if (area && screen.ShowArea(*area)) {
        next = sender->Resized(uint32_t(area->Width()), uint32_t(area->Height()));
        // A picture of that size makes no stream: the picture stays as it was.
        if (!next)
            screen.ShowArea(before);
    }
    if (!next) {
        RD_LOG_LIMITED(m_log, L"monitor not shown", rdhelper::LogLevel::Warning,
                       boost::wformat(L"DesktopSessionHost: session %1%: the partner picked monitor %2% of %3%, "
                                      L"which cannot be shown; the picture stays") %
                           sessionId % (index.length == 4 ? std::to_wstring(shown) : std::wstring(L"(none)")) %
                           monitors.size());
        return false;
    }
    next->SetMonitors({uint32_t(monitors.size()), shown, area->left, area->top});
    sender = std::move(next);
    dsh::LogShownMonitor(&m_log, sessionId, sender->GetMonitors(), screen.Width(), screen.Height());
    return true;
}

bool DesktopSessionHost::ShowScreenAnew(IScreenSource& screen, std::unique_ptr<DesktopScreenSender>& sender,
                                        uint32_t sessionId)
{
    const std::vector<CRect> monitors = MonitorsOf(screen);
    int32_t shown = sender->GetMonitors().shown;
    std::optional<CRect> area = MonitorArea(monitors, shown, screen.Bounds());
    if (!area || !screen.ShowArea(*area)) {
        shown = kAllMonitors;
        area = screen.Bounds();
        screen.ShowArea(*area);
    }
    std::unique_ptr<DesktopScreenSender> next = sender->Resized(uint32_t(area->Width()), uint32_t(area->Height()));
    if (!next) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"DesktopSessionHost: session %1%: the screen changed to %2%x%3%, which cannot be "
                              L"shown; closing the session") %
                   sessionId % screen.Bounds().Width() % screen.Bounds().Height());
        return false;
    }
    next->SetMonitors({uint32_t(monitors.size()), shown, area->left, area->top});
    sender = std::move(next);
    dsh::LogShownMonitor(&m_log, sessionId, sender->GetMonitors(), screen.Width(), screen.Height());
    return true;
}

void DesktopSessionHost::Stop()
{
    std::vector<std::shared_ptr<CLoginServer>> logins;
    std::vector<Session> sessions;
    {
        std::lock_guard lock(m_lock);
        m_stopped = true;
        logins.swap(m_logins);
        m_loginCallers.clear();
        for (const Session& session : m_sessions)
            session.socket->Close(false);
    }
    // Closed sockets end the reads of the logins and of the sessions.
    for (const auto& login : logins)
        if (const auto socket = CPseudoSocket::Find(login->GetSessionId()))
            socket->Close(false);
    for (const auto& login : logins)
        login->Stop();
    // A login that logged in while it was stopped has added its session by now.
    {
        std::lock_guard lock(m_lock);
        for (const Session& session : m_sessions)
            session.socket->Close(false);
        sessions.swap(m_sessions);
    }
    for (Session& session : sessions)
        if (session.thread.joinable())
            session.thread.join();
}

} // namespace rdshared
