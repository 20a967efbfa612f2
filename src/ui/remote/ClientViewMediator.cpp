/*
 * Joins the remote screen view to the panel that holds the partner's picture. Sizes, cursor
 * positions and session notices arrive on other threads, are moved to the main thread and go on to
 * the view or to callbacks the view controller has set; mouse, keyboard, monitor and resolution
 * requests travel the other way through the panel and the remote desktop. A paint calls TryLock,
 * reads the buffer getters and then calls Unlock, all under the panel's recursive mutex, which
 * also guards the decoding side. Queued work holds the mediator weakly, so it does nothing once
 * the mediator has gone.
 */
#include "ui/remote/ClientViewMediator.h"

#include "core/VersionString.h"
#include "gui/client/CClient.h"
#include "gui/client/CRemoteDesktop.h"
#include "gui/client/ClientTabRemoteDesktopLink.h"
#include "gui/host/Keyboard.h"
#include "screen/CBitmapBuffer.h"
#include "screen/Dimensions.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/remote/CRemoteDesktopPanelView.h"
#include "ui/remote/IClientView.h"
#include "ui/remote/ImageBufferProcessor.h"
#include "ui/remote/MouseEventWrapper.h"
#include "ui/remote/ResolutionDetermination.h"

#include <boost/signals2/connection.hpp>

#include <cmath>
#include <functional>
#include <mutex>
#include <utility>

namespace rdgui {

namespace {

// Scales and factors closer to 0 than this count as 0.
constexpr float kScaleEpsilon = 1.1920929e-7f;

// Exact comparison is enough here: it only tells an untouched zero size from one copied out of the
// mode list.
bool MediatorSizesEqual(const NSSize& a, const NSSize& b) { return a.width == b.width && a.height == b.height; }

// The latest value that a decoding thread hands to the main thread, with at most one post
// outstanding however fast the partner changes it.
template <class T>
class LatestForMainThread {
public:
    // Runs apply with the latest value on the main thread (or here, without one).
    static void Offer(const std::shared_ptr<LatestForMainThread>& latest, const T& value,
                      std::function<void(const T&)> apply)
    {
        {
            // Value and flag change under one lock. If 800, 1024 and 1280 wide are offered before
            // the main thread runs, the first offer posts, the other two only replace the value,
            // and the single run applies 1280.
            std::lock_guard lock(latest->m_lock);
            latest->m_value = value;
            if (latest->m_posted)
                return;
            latest->m_posted = true;
        }
        // While a post is outstanding, the apply of a later offer is dropped along with its
        // return, so callers sharing one object must pass an equivalent function. Take has
        // released the lock before apply starts, so apply may take other locks or cause a new
        // offer.
        const auto run = [latest, apply = std::move(apply)] { apply(latest->Take()); };
        if (!CMainThreadCall::Post(run))
            run();
    }

private:
    // Clearing the flag and reading the value in one step loses nothing: an offer that comes after
    // it finds the flag false and posts again.
    T Take()
    {
        std::lock_guard lock(m_lock);
        m_posted = false;
        return m_value;
    }

    std::mutex m_lock;
    T m_value{};
    bool m_posted = false;
};

} // namespace

// Scoped connections disconnect when they are destroyed or assigned anew, so resetting this struct
// ends the subscriptions together.
struct ClientViewMediator::Connections {
    boost::signals2::scoped_connection selectingSingleWindow;
    boost::signals2::scoped_connection originalResolution;
    boost::signals2::scoped_connection bufferSize;
    boost::signals2::scoped_connection keyCombinationsQuestion;
};

std::shared_ptr<ClientViewMediator> ClientViewMediator::Create(std::weak_ptr<CClient> client,
                                                               const std::shared_ptr<ClientTabRemoteDesktopLink>& link,
                                                               bool wantsAutolayout)
{
    // Init calls weak_from_this, which yields an empty pointer until a shared_ptr owns the object.
    // That is why the work is done here in two steps and not in the constructor.
    std::shared_ptr<ClientViewMediator> mediator(new ClientViewMediator());
    mediator->Init(std::move(client), link, wantsAutolayout);
    return mediator;
}

void ClientViewMediator::Init(std::weak_ptr<CClient> weakClient, const std::shared_ptr<ClientTabRemoteDesktopLink>& link,
                              bool wantsAutolayout)
{
    m_connections = std::make_unique<Connections>();
    // Made before a panel knows this mediator: its decoding thread hands a new format to the
    // processor at once.
    CreateViewAndProcessor(wantsAutolayout);
    // The start-up factory gave the link its panel before this view existed, and the partner's
    // format may already be in its buffers: that panel is taken over rather than replaced.
    auto existing = std::dynamic_pointer_cast<CRemoteDesktopPanelView>(link ? link->GetPanel() : nullptr);
    // If the panel refuses this mediator, or the link had none, a new panel is made, so
    // m_remoteDesktopPanel is set in both cases before the connections below use it.
    if (existing && existing->AttachMediator(this))
        m_remoteDesktopPanel = std::move(existing);
    else
        m_remoteDesktopPanel = CRemoteDesktopPanelView::Create(weakClient, this);
    // Held weakly, so the destructor has to lock it before it can clear the unlink handler.
    m_remoteDesktopLink = link;

    const std::weak_ptr<ClientViewMediator> weak = weak_from_this();
    if (const auto client = weakClient.lock())
        m_connections->selectingSingleWindow = client->ConnectSelectingSingleWindowChanged(
            [weak](const bool&, const bool& selecting) {
                // Weak pointer and flag are captured by value, as the call may run after the
                // signal has returned. The flag is stored before the view is told, because the
                // view reads it back through IsSelectingSingleWindow.
                CMainThreadCall::RunOrPost([weak, selecting] {
                    if (const auto self = weak.lock()) {
                        self->m_selectingSingleWindow = selecting;
                        if (self->m_clientView)
                            self->m_clientView->SelectingSingleWindowChanged();
                    }
                });
            });
    m_connections->bufferSize = m_remoteDesktopPanel->ConnectBufferSizeChanged(
        [weak, latest = std::make_shared<LatestForMainThread<CSize>>()](const CSize& size) {
            // From the decoding thread under the buffer mutex: queued, and run in the signal only
            // in a process without a main thread.
            LatestForMainThread<CSize>::Offer(latest, size, [weak](const CSize& latestSize) {
                if (const auto self = weak.lock()) {
                    // This is the picture's true width in pixels, not the row-aligned width that
                    // the processor and BufferSize work with.
                    self->m_bitmapResolution = NSSize{float(latestSize.cx), float(latestSize.cy)};
                    self->PropertiesChanged();
                }
            });
        });
    {
        // The decoding thread may hand a new format to the attached panel meanwhile.
        std::lock_guard lock(m_remoteDesktopPanel->GetMutex());
        // A panel that was taken over may have announced its size before the connection above
        // existed, so the current format is read once by hand. Without a front buffer, the first
        // size signal supplies the resolution.
        if (const auto front = m_remoteDesktopPanel->GetFrontBuffer()) {
            m_bitmapResolution = NSSize{float(front->GetWidth()), float(front->GetHeight())};
            SetBufferFormat(m_remoteDesktopPanel->GetPalette(),
                            RowAlignedWidth(front->GetWidth(), front->GetBitsPerPixel()),
                            front->GetHeight(), front->GetBitsPerPixel());
        }
    }
    if (!link)
        return;
    // For a panel that was taken over, this gives the link the one it already has; for a new one,
    // it replaces the link's former panel.
    link->SetPanel(m_remoteDesktopPanel);
    link->SetUnlinkHandler([weak] {
        std::shared_ptr<ClientViewMediator> self = weak.lock();
        if (!self)
            return;
        Callback callback;
        {
            // The callback is copied under the lock, because the main thread may replace or clear
            // it while another thread is unlinking.
            std::lock_guard lock(self->m_unlinkCallbackLock);
            callback = self->m_willUnlinkRemoteDesktopCallback;
        }
        // Outside the lock: the callback may end the view controller, which clears it.
        if (callback)
            callback();
        // The session's thread unlinks, and the view controller may have let go meanwhile: this
        // reference, the last then, goes on the main thread, where the view and its widget end.
        if (!CMainThreadCall::IsMainThread())
            CMainThreadCall::Post([last = std::move(self)] {});
    });
    if (const auto remoteDesktop = link->GetRemoteDesktop())
        RegisterRemoteDesktopObservers(remoteDesktop);
}

ClientViewMediator::~ClientViewMediator()
{
    // A draw that never unlocked must not keep the decoding thread out.
    Unlock();
    // The panel is detached before the view and processor are destroyed further down, since its
    // decoding thread hands new formats to them through this mediator.
    if (m_remoteDesktopPanel)
        m_remoteDesktopPanel->DetachMediator();
    if (const auto link = m_remoteDesktopLink.lock())
        link->SetUnlinkHandler({});
    // The subscriptions end before the view goes, so no signal connected here starts a call into a
    // half-destroyed mediator.
    m_connections.reset();
    DestroyViewAndProcessor();
}

// Calling it again moves the subscription: assigning the scoped connection drops the one to the
// earlier remote desktop. A null argument leaves the present subscription alone.
void ClientViewMediator::RegisterRemoteDesktopObservers(const std::shared_ptr<CRemoteDesktop>& remoteDesktop)
{
    if (!remoteDesktop)
        return;
    const std::weak_ptr<ClientViewMediator> weak = weak_from_this();
    // Runs under the panel's buffer mutex when display parameters change it: always queued.
    m_connections->originalResolution = remoteDesktop->ConnectDimensionsChanged(
        [weak, latest = std::make_shared<LatestForMainThread<rdshared::Dimensions>>()](
            const rdshared::Dimensions&, const rdshared::Dimensions& size) {
            LatestForMainThread<rdshared::Dimensions>::Offer(latest, size, [weak](const rdshared::Dimensions& latestSize) {
                if (const auto self = weak.lock())
                    self->SetRemoteOriginalResolution(NSSize{float(latestSize.width), float(latestSize.height)});
            });
        });
}

std::shared_ptr<CRemoteDesktopPanel> ClientViewMediator::GetRemoteDesktopPanel() const { return m_remoteDesktopPanel; }

std::shared_ptr<CClient> ClientViewMediator::GetClient() const
{
    return m_remoteDesktopPanel ? m_remoteDesktopPanel->GetClient() : nullptr;
}

std::shared_ptr<CRemoteDesktop> ClientViewMediator::GetRemoteDesktop() const
{
    return m_remoteDesktopPanel ? m_remoteDesktopPanel->GetRemoteDesktop() : nullptr;
}

// After true, the mutex stays held in m_lock, so the getters below describe one and the same front
// buffer until Unlock. Both calls belong on the same thread, because a recursive mutex can be
// released only by the thread that locked it. After false, nothing has changed and no Unlock is
// due.
bool ClientViewMediator::TryLock()
{
    if (!m_remoteDesktopPanel)
        return false;
    // Never waits for the decoding thread: a paint that misses the lock is asked for again by the
    // view. The mutex is recursive.
    std::unique_lock<std::recursive_mutex> attempt(m_remoteDesktopPanel->GetMutex(), std::try_to_lock);
    if (!attempt.owns_lock())
        return false;
    // Lets go of a lock that an earlier TryLock left held.
    m_lock = std::move(attempt);
    return true;
}

// May be called with nothing held, as the destructor does. Emptying m_lock also drops its pointer
// to the panel's mutex.
void ClientViewMediator::Unlock()
{
    if (m_lock.owns_lock())
        m_lock.unlock();
    m_lock = {};
}

// The raw pointer keeps no buffer alive, so it is meant to be used between TryLock and Unlock.
// Null means there is no picture yet.
const uint8_t* ClientViewMediator::Buffer() const
{
    const auto front = m_remoteDesktopPanel ? m_remoteDesktopPanel->GetFrontBuffer() : nullptr;
    return front ? front->GetData() : nullptr;
}

// The width can exceed the visible picture. At 16 bits per pixel, 1001 pixels fill 500.5 words, so
// the row counts as 501 words or 1002 pixels.
NSSize ClientViewMediator::BufferSize() const
{
    const auto front = m_remoteDesktopPanel ? m_remoteDesktopPanel->GetFrontBuffer() : nullptr;
    // As the processor was given it: rows of whole 32-bit words.
    return front ? NSSize{float(RowAlignedWidth(front->GetWidth(), front->GetBitsPerPixel())),
                          float(front->GetHeight())}
                 : NSSize{};
}

uint32_t ClientViewMediator::BytesPerRow() const
{
    const auto front = m_remoteDesktopPanel ? m_remoteDesktopPanel->GetFrontBuffer() : nullptr;
    return front ? front->GetStride() : 0;
}

// Below 8 bits the stride is doubled: a 4-bit row of 640 pixels has a stride of 320 bytes and
// gives 640, one byte per pixel. Without a buffer both factors are 0 and so is the result.
uint32_t ClientViewMediator::BytesInBufferPerRow() const
{
    return BitsPerPixel() < 8 ? BytesPerRow() * 2 : BytesPerRow();
}

uint32_t ClientViewMediator::BitsPerPixel() const
{
    const auto front = m_remoteDesktopPanel ? m_remoteDesktopPanel->GetFrontBuffer() : nullptr;
    return front ? front->GetBitsPerPixel() : 0;
}

bool ClientViewMediator::IsShowRemoteCursor()
{
    const auto client = GetClient();
    return client && client->IsRemoteCursorShown();
}

// Pixel deltas are the default, also when the client is gone. Only a Mac partner whose build
// number is at or below kLastLineWheelBuild gets line deltas; the other parts of its version are
// not looked at.
bool ClientViewMediator::UsesPixelWheel() const
{
    const auto client = GetClient();
    if (!client || client->GetPartnerPlatform() != kMacPlatform)
        return true;
    return rdhelper::VersionNumber(client->GetPartnerVersionText()).buildNumber > uint32_t(kLastLineWheelBuild);
}

void ClientViewMediator::ForwardMouseEvent(const CPoint& point, uint32_t button, bool pressed, int16_t wheelDelta,
                                           bool horizontal)
{
    if (m_remoteDesktopPanel)
        m_remoteDesktopPanel->ForwardMouseEvent(point.x, point.y, button, pressed, wheelDelta, horizontal);
}

// The factor follows the view's size in both cases, but the partner hears only of changes the user
// made, not of those from mere layout. The cast cuts off fractions, so 1279.8 is sent as 1279.
void ClientViewMediator::PanelScalingChanged(const NSSize& size, bool byUser)
{
    UpdateScaleFactorWithSize(size);
    if (!byUser)
        return;
    if (const auto remoteDesktop = GetRemoteDesktop())
        remoteDesktop->PanelScalingChanged(CSize(int32_t(size.width), int32_t(size.height)));
}

// The factor is view width over partner width: 960 over 1920 gives 0.5. An unknown partner width
// would mean dividing by zero, and a view of width 0 would give a factor of 0; either way the
// previous factor stays in use.
void ClientViewMediator::UpdateScaleFactorWithSize(const NSSize& size)
{
    if (!(m_remoteOriginalResolution.width > 0))
        return;
    const float factor = size.width / m_remoteOriginalResolution.width;
    if (std::fabs(factor) >= kScaleEpsilon)
        m_scaleFactor = factor;
}

std::vector<NSSize> ClientViewMediator::RemoteAvailableResolutions() const
{
    std::vector<NSSize> sizes;
    if (const auto remoteDesktop = GetRemoteDesktop())
        if (const auto modes = remoteDesktop->GetAvailableDisplayModes())
            for (const auto& mode : *modes)
                sizes.push_back(NSSize{float(mode.width), float(mode.height)});
    return sizes;
}

// The native resolution is derived before the callback runs, so a listener that reads both sees a
// matching pair.
void ClientViewMediator::SetRemoteOriginalResolution(const NSSize& size)
{
    m_remoteOriginalResolution = size;
    UpdateRemoteNativeResolution();
    PropertiesChanged();
}

void ClientViewMediator::UpdateRemoteNativeResolution()
{
    NSSize native;
    // The best fit is the partner's mode within a few pixels of the unscaled size, where it has one.
    if (const auto available = RemoteAvailableResolutions(); !available.empty()) {
        // A negative index means that no mode is a fit. The size then stays zero, and the original
        // resolution is used below, as it is with an empty mode list.
        const ResolutionDetermination determination(available, m_remoteOriginalResolution);
        if (determination.BestFitIndex() >= 0)
            native = available[size_t(determination.BestFitIndex())];
    }
    if (MediatorSizesEqual(native, NSSize{}))
        native = m_remoteOriginalResolution;
    m_remoteNativeResolution = native;
}

void ClientViewMediator::ChangeRemoteScreenResolution(const NSSize& size)
{
    const auto remoteDesktop = GetRemoteDesktop();
    const auto modes = remoteDesktop ? remoteDesktop->GetAvailableDisplayModes() : nullptr;
    if (!modes)
        return;
    // Going through a signed 64-bit integer keeps a negative size defined: -1 becomes 4294967295,
    // which no real mode matches. Fractions are cut off before the comparison.
    const auto width = uint32_t(int64_t(size.width)), height = uint32_t(int64_t(size.height));
    // Only a mode the partner has listed is ever requested, and the first exact match wins. A size
    // without a match is dropped silently.
    for (const auto& mode : *modes)
        if (mode.width == width && mode.height == height) {
            remoteDesktop->ChangeRemoteScreenResolution(mode);
            return;
        }
}

int32_t ClientViewMediator::GetSelectedMonitor() const
{
    const auto remoteDesktop = GetRemoteDesktop();
    return remoteDesktop ? remoteDesktop->GetSelectedMonitor() : 0;
}

void ClientViewMediator::SetSelectedMonitor(int32_t monitor)
{
    if (const auto remoteDesktop = GetRemoteDesktop())
        remoteDesktop->SetSelectedMonitor(monitor);
}

// This and the three toggles after it pass the request to the view controller's callback; while
// none is set, the request is lost and not kept for later.
void ClientViewMediator::ToggleReconnectMessage(bool show)
{
    if (m_reconnectMessageCallback)
        m_reconnectMessageCallback(show);
}

void ClientViewMediator::ToggleCannotGrabScreenMessage(bool show)
{
    if (m_cannotGrabScreenMessageCallback)
        m_cannotGrabScreenMessageCallback(show);
}

void ClientViewMediator::ToggleSdkAppHiddenMessage(bool show)
{
    if (m_sdkAppHiddenMessageCallback)
        m_sdkAppHiddenMessageCallback(show);
}

void ClientViewMediator::ToggleStoppedCastMessage(bool show)
{
    if (m_stoppedCastMessageCallback)
        m_stoppedCastMessageCallback(show);
}

void ClientViewMediator::ResetKeyboard()
{
    if (m_remoteDesktopPanel)
        m_remoteDesktopPanel->ResetKeyboard();
}

uint32_t ClientViewMediator::GetRemoteSessionId() const
{
    const auto client = GetClient();
    return client ? client->GetSessionId() : 0;
}

void ClientViewMediator::SessionRecorderStateChanged(uint32_t sessionId, int32_t state)
{
    // m_recording is touched on the main thread only, so a call from elsewhere posts itself and
    // returns. Without a main loop it carries on here, since a post would have nowhere to run.
    if (!CMainThreadCall::IsMainThread() && CMainThreadCall::GetLoop()) {
        CMainThreadCall::Post([weak = weak_from_this(), sessionId, state] {
            if (const auto self = weak.lock())
                self->SessionRecorderStateChanged(sessionId, state);
        });
        return;
    }
    // Notices for other sessions are ignored. For this one, state 1 sets the flag and any other
    // state clears it. Without a client the own id is 0.
    if (sessionId == GetRemoteSessionId())
        m_recording = state == 1;
}

void ClientViewMediator::PropertiesChanged()
{
    if (m_propertiesChangedCallback)
        m_propertiesChangedCallback();
}

} // namespace rdgui

namespace rdgui {

// The processor comes first, so the view finds it as soon as it knows its mediator. Make may
// return no view, which is why the methods below check m_clientView before using it.
void ClientViewMediator::CreateViewAndProcessor(bool wantsAutolayout)
{
    m_imageBufferProcessor = std::make_shared<ImageBufferProcessor>(this);
    m_clientView = IClientView::Make(NSRect{NSPoint{0, 0}, NSSize{1, 1}}, wantsAutolayout);
    if (m_clientView)
        m_clientView->SetMediator(this);
}

void ClientViewMediator::DestroyViewAndProcessor()
{
    // The view keeps a bare pointer to this mediator and draws from its processor, so the pointer
    // is cleared before either of them is released.
    if (m_clientView)
        m_clientView->SetMediator(nullptr);
    m_clientView.reset();
    m_imageBufferProcessor.reset();
}

void* ClientViewMediator::NativeWidget() const { return m_clientView ? m_clientView->NativeWidget() : nullptr; }

// The width is in pixels, already rounded up by RowAlignedWidth. It has to agree with BufferSize,
// or rows would be read at the wrong offsets.
void ClientViewMediator::SetBufferFormat(const std::vector<uint8_t>& palette, uint32_t alignedWidth, uint32_t height,
                                         uint32_t bitsPerPixel)
{
    if (!m_imageBufferProcessor)
        return;
    m_imageBufferProcessor->SetPaletteData(palette);
    m_imageBufferProcessor->SetBitsPerPixel(bitsPerPixel);
    m_imageBufferProcessor->SetSize(NSSize{float(alignedWidth), float(height)});
}

void ClientViewMediator::InvalidateRects(const std::vector<CRect>& viewRects)
{
    if (!m_clientView)
        return;
    for (const CRect& rect : viewRects)
        m_clientView->SetNeedsDisplayInRect(NSRectFromCRect(rect));
}

void ClientViewMediator::SetCursor(std::shared_ptr<const ClientViewCursor> cursor, bool changeMouseCursor)
{
    if (m_clientView)
        m_clientView->SetCursor(std::move(cursor), changeMouseCursor);
}

void ClientViewMediator::SetCursorPosition(const NSPoint& position)
{
    // Can be called from any thread: the position is copied into the call, and the view is looked
    // up only once it runs on the main thread.
    CMainThreadCall::RunOrPost([weak = weak_from_this(), position] {
        const auto self = weak.lock();
        if (self && self->m_clientView)
            self->m_clientView->SetServerCursorPosition(position);
    });
}

void ClientViewMediator::ForwardMouseEventWrapper(const MouseEventWrapper& wrapper)
{
    if (!m_remoteDesktopPanel)
        return;
    // The wheel delta depends on the partner's version and on m_scaleFactor, so it uses the factor
    // from the latest PanelScalingChanged.
    ForwardMouseEvent(wrapper.FormattedPoint(), wrapper.FormattedButton(), wrapper.FormattedIsPressed(),
                      wrapper.FormattedWheelDeltaAsPixelValue(UsesPixelWheel(), m_scaleFactor),
                      wrapper.FormattedIsHorizontalWheel());
}

std::shared_ptr<Keyboard> ClientViewMediator::GetKeyboard()
{
    std::shared_ptr<Keyboard> keyboard = m_remoteDesktopPanel ? m_remoteDesktopPanel->GetKeyboard() : nullptr;
    // The join happens once per keyboard, however often the view asks. When the panel has a
    // different keyboard, it is joined in turn and the assignment below ends the subscription to
    // the old one. The weak reference does not keep a finished session's keyboard alive.
    if (keyboard && keyboard != m_connectedKeyboard.lock()) {
        m_remoteDesktopPanel->ConnectKeyboard();
        m_connectedKeyboard = keyboard;
        // The keyboard asks on the thread of the key event, the main thread.
        if (m_connections)
            m_connections->keyCombinationsQuestion = keyboard->ConnectShouldSendKeyCombinations([this](Keyboard&) {
                // The slot captures a bare this, which relies on the destructor dropping
                // m_connections and on key events coming on the main thread.
                if (m_shouldSendKeyCombinationsCallback)
                    m_shouldSendKeyCombinationsCallback();
            });
    }
    return keyboard;
}

int64_t ClientViewMediator::GetWindowNumber() const { return m_clientView ? m_clientView->WindowNumber() : 0; }

namespace {

std::mutex g_resetObserverLock;

// One observer slot serves the whole process. As a local static it is built on first use, so it
// can be set at any point of start-up; callers hold g_resetObserverLock while using the reference.
ClientViewMediator::ResetObserver& RegisteredResetObserver()
{
    static ClientViewMediator::ResetObserver observer;
    return observer;
}

} // namespace

// Replaces the observer set before; an empty one switches the notice off.
void ClientViewMediator::SetResetObserver(ResetObserver observer)
{
    std::lock_guard lock(g_resetObserverLock);
    RegisteredResetObserver() = std::move(observer);
}

void ClientViewMediator::ResetMediator()
{
    // The reset notification's listeners are the view controller's; the view stops calling here.
    if (m_clientView)
        m_clientView->SetMediator(nullptr);
    // The observer is copied and called outside the lock, so it may call SetResetObserver itself
    // without deadlocking on the non-recursive mutex. View, processor and panel stay in place
    // until the destructor runs.
    ResetObserver observer;
    {
        std::lock_guard lock(g_resetObserverLock);
        observer = RegisteredResetObserver();
    }
    if (observer)
        observer(this);
}

} // namespace rdgui
