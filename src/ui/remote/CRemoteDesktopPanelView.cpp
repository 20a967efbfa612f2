/*
 * Connects the session's picture, notices, cursor, mouse and keys with the mediator of the client
 * window. Towards the view, changed rectangles and notices are gathered under a lock and handed to
 * the main thread in batches, with a flag that keeps one run outstanding at a time. Towards the
 * partner, mouse events are converted to partner coordinates and pass the whiteboard, the window
 * selection and the input permission in that order, and keys take a similar path. The mediator may
 * be absent at any moment, so it is loaded and tested at each use. Posted work and keyboard
 * callbacks hold the panel weakly through m_self.
 */
#include "ui/remote/CRemoteDesktopPanelView.h"

#include "core/BCommand.h"
#include "gui/client/CClient.h"
#include "gui/client/CRemoteDesktop.h"
#include "gui/host/CKeyboard.h"
#include "gui/host/KeySender.h"
#include "gui/host/Keyboard.h"
#include "gui/remote/RemoteCursorForView.h"
#include "session/CConnectParam.h"
#include "screen/CBitmapBuffer.h"
#include "session/CPseudoSocket.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/remote/ClientViewMediator.h"
#include "ui/sessionwidgets/IRDWidgetWhiteboard.h"

#include <boost/signals2/signal.hpp>

#include <cmath>
#include <utility>

namespace rdgui {

using rdhelper::BCommand;

namespace {

// The pseudo-socket control that follows a window-selection click.
constexpr uint32_t kControlWindowSelected = 55;

} // namespace

// Defined here so that the header needs no more than a declaration. For the same reason the
// destructor is defaulted in this file, where the unique_ptr can see the complete type.
struct CRemoteDesktopPanelView::Signals {
    boost::signals2::signal<void(const CSize&)> bufferSizeChanged;
};

std::shared_ptr<CRemoteDesktopPanelView> CRemoteDesktopPanelView::Create(std::weak_ptr<CClient> client,
                                                                       ClientViewMediator* mediator)
{
    std::shared_ptr<CRemoteDesktopPanelView> panel(new CRemoteDesktopPanelView(std::move(client), mediator));
    // This cannot happen in the constructor, because no shared_ptr owns the panel yet. A panel
    // without its weak self would have its posted redraws and notices dropped, since their lock()
    // would yield null.
    panel->SetWeakSelf(panel);
    return panel;
}

CRemoteDesktopPanelView::CRemoteDesktopPanelView(std::weak_ptr<CClient> client, ClientViewMediator* mediator)
    : CRemoteDesktopPanel(std::move(client)), m_mediator(mediator), m_signals(std::make_unique<Signals>())
{
}

CRemoteDesktopPanelView::~CRemoteDesktopPanelView() = default;

bool CRemoteDesktopPanelView::AttachMediator(ClientViewMediator* mediator)
{
    std::lock_guard lock(m_mediatorLock);
    ClientViewMediator* expected = nullptr;
    // Succeeds when there was no mediator or when this one is attached already. On failure the
    // exchange writes the current mediator into expected, which the second test relies on. A
    // different mediator is refused until DetachMediator has run.
    return m_mediator.compare_exchange_strong(expected, mediator) || expected == mediator;
}

void CRemoteDesktopPanelView::DetachMediator()
{
    // Waits for a format that the decoding thread is handing to the mediator's processor.
    std::lock_guard lock(m_mediatorLock);
    m_mediator.store(nullptr);
}

boost::signals2::connection CRemoteDesktopPanelView::ConnectBufferSizeChanged(const BufferSizeSlot& slot)
{
    return m_signals->bufferSizeChanged.connect(slot);
}

void CRemoteDesktopPanelView::OnBufferFormat(uint32_t alignedWidth, uint32_t height, uint32_t bitsPerPixel,
                                            const std::vector<uint8_t>& palette)
{
    // Listeners get the front buffer's own size, while the mediator below gets the aligned width.
    // The signal is raised before m_mediatorLock is taken, so slots do not run under it.
    if (const auto front = GetFrontBuffer())
        m_signals->bufferSizeChanged(CSize(int32_t(front->GetWidth()), int32_t(front->GetHeight())));
    std::lock_guard lock(m_mediatorLock);
    if (ClientViewMediator* mediator = m_mediator.load())
        mediator->SetBufferFormat(palette, alignedWidth, height, bitsPerPixel);
}

// Gathers changed rectangles in m_pending until a call with flush set moves them to m_redraw and
// makes sure a redraw is on its way. m_pending is touched outside m_redrawLock, so calls must not
// overlap.
void CRemoteDesktopPanelView::InvalidateRect(const CRect& rect, bool flush, bool)
{
    if (!rect.IsRectEmpty() && m_mediator.load())
        if (const auto remoteDesktop = GetRemoteDesktop()) {
            // The partner's edges may lie anywhere in 32 bits: cut to the screen before flipping.
            const CSize size = remoteDesktop->GetRemoteBitmapSize();
            const int32_t height = size.cy;
            // The partner counts rows from the top and the view from the bottom. On a screen 1080
            // high, rows 100 to 200 become 880 to 980. A rectangle wholly off the screen adds
            // nothing.
            if (CRect cut; cut.IntersectRect(rect, CRect(0, 0, size.cx, height)))
                AppendPending(CRect(cut.left, height - cut.bottom, cut.right, height - cut.top));
        }
    // Takes the partner's rectangle, neither cut nor flipped, and comes before the post so that
    // the pixels are in place when the view draws.
    CopyToFrontBuffer(rect);
    if (!flush || m_pending.empty())
        return;
    {
        std::lock_guard lock(m_redrawLock);
        m_redraw.insert(m_redraw.end(), m_pending.begin(), m_pending.end());
        m_pending.clear();
        // A main thread that lags behind would let the batch grow without bound. Past the limit
        // one enclosing rectangle replaces the list: more is redrawn than changed, but no change
        // is lost.
        if (m_redraw.size() > kMaxPendingRects) {
            CRect all;
            for (const CRect& r : m_redraw)
                all.UnionRect(all, r);
            m_redraw.assign(1, all);
        }
        // A main thread that has not yet drawn the last batch gets this one with it.
        if (m_redrawPosted)
            return;
        m_redrawPosted = true;
    }
    ++m_redrawsPosted;
    // RunRedraw takes m_redrawLock itself, so the block above has to release it before this call,
    // which may run the function directly.
    CMainThreadCall::RunOrPost([weak = std::weak_ptr<CRemoteDesktopPanel>(m_self)] {
        if (const auto self = std::static_pointer_cast<CRemoteDesktopPanelView>(weak.lock()))
            self->RunRedraw();
    });
}

void CRemoteDesktopPanelView::AppendPending(const CRect& viewRect)
{
    if (m_pending.size() < kMaxPendingRects) {
        m_pending.push_back(viewRect);
        return;
    }
    // At the limit the list folds into a single rectangle that includes the new one, and gathering
    // goes on from a count of one.
    CRect all = viewRect;
    for (const CRect& r : m_pending)
        all.UnionRect(all, r);
    m_pending.assign(1, all);
}

void CRemoteDesktopPanelView::RunRedraw()
{
    std::vector<CRect> rects;
    {
        std::lock_guard lock(m_redrawLock);
        rects.swap(m_redraw);
        // Cleared under the same lock as the swap. A batch added later therefore sees false and
        // posts its own run, and one added earlier is already in rects.
        m_redrawPosted = false;
    }
    // The mediator may have gone since the batch was queued: then nothing is drawn.
    if (ClientViewMediator* mediator = m_mediator.load(); mediator && !rects.empty())
        mediator->InvalidateRects(rects);
}

void CRemoteDesktopPanelView::ToggleMessage(int kind, bool on)
{
    if (kind < 0 || size_t(kind) >= m_messages.size())
        return;
    {
        std::lock_guard lock(m_stateLock);
        // The last value wins: on followed by off, before the main thread gets to it, results in a
        // single off. An empty slot means no change for that kind.
        m_pendingMessages[size_t(kind)] = on;
        if (m_messagesPosted)
            return;
        m_messagesPosted = true;
    }
    CMainThreadCall::RunOrPost([weak = std::weak_ptr<CRemoteDesktopPanel>(m_self)] {
        if (const auto self = std::static_pointer_cast<CRemoteDesktopPanelView>(weak.lock()))
            self->RunPendingMessages();
    });
}

void CRemoteDesktopPanelView::RunPendingMessages()
{
    std::array<std::optional<bool>, 5> changes;
    {
        std::lock_guard lock(m_stateLock);
        changes.swap(m_pendingMessages);
        m_messagesPosted = false;
        for (size_t kind = 0; kind < changes.size(); ++kind)
            if (changes[kind])
                m_messages[kind] = *changes[kind];
    }
    // A second loop, outside the lock, so that the mediator may call back into IsMessageShown. The
    // state was recorded above even if there is no mediator to show it.
    for (size_t kind = 0; kind < changes.size(); ++kind)
        if (changes[kind])
            ShowMessage(int(kind), *changes[kind]);
}

void CRemoteDesktopPanelView::ShowMessage(int kind, bool on)
{
    ClientViewMediator* mediator = m_mediator.load();
    if (!mediator)
        return;
    switch (kind) {
    case kNoticeCannotCapture:
        mediator->ToggleCannotGrabScreenMessage(on);
        break;
    case kNoticeReconnecting:
        mediator->ToggleReconnectMessage(on);
        break;
    case kNoticeApplicationHidden:
        mediator->ToggleSdkAppHiddenMessage(on);
        break;
    case kNoticeSharingStopped:
        mediator->ToggleStoppedCastMessage(on);
        break;
    default:
        break;
    }
}

bool CRemoteDesktopPanelView::IsMessageShown(int kind) const
{
    std::lock_guard lock(m_stateLock);
    return kind >= 0 && size_t(kind) < m_messages.size() && m_messages[size_t(kind)];
}

// A null cursor leaves the previous one in place. The cursor is kept for GetCursor even when there
// is no mediator to show it, or when it is of a type that the view cannot draw.
void CRemoteDesktopPanelView::UpdateCursor(const std::shared_ptr<RemoteCursor>& cursor)
{
    if (!cursor)
        return;
    {
        std::lock_guard lock(m_stateLock);
        m_cursor = cursor;
    }
    const auto shown = std::dynamic_pointer_cast<RemoteCursorForView>(cursor);
    ClientViewMediator* mediator = m_mediator.load();
    if (!shown || !mediator)
        return;
    const auto client = GetClient();
    // The image needs the connection's mode and so waits for the connect parameters; the position
    // is passed on without them.
    if (client && client->GetConnectParam()) {
        if (auto image = shown->GetCursor())
            mediator->SetCursor(std::move(image), client->GetConnectionMode() == rdshared::CConnectParam::ModeRemoteControl);
    }
    mediator->SetCursorPosition(shown->GetPosition());
}

std::shared_ptr<RemoteCursor> CRemoteDesktopPanelView::GetCursor() const
{
    std::lock_guard lock(m_stateLock);
    return m_cursor;
}

// Flips y, undoes the scaling and adds the screen's origin. At scale 1 and height 1080 with the
// origin at (1920, 0), the point (300, 100) becomes (2220, 980). Division cuts towards zero, so
// 301 at scale 2 gives 150. A scale of zero or less is taken as no scaling. The sums are done in
// 64 bits and then clamped, so that extreme values stop at the limits instead of wrapping.
CPoint CRemoteDesktopPanelView::ToPartner(int32_t x, int32_t y, int32_t height, double scale, const CPoint& origin)
{
    int64_t px = x, py = int64_t(height) - y;
    if (scale > 0) {
        px = int64_t(std::trunc(double(px) / scale));
        py = int64_t(std::trunc(double(py) / scale));
    }
    const auto clamp32 = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    return CPoint(clamp32(px + origin.x), clamp32(py + origin.y));
}

void CRemoteDesktopPanelView::ForwardMouseEvent(int32_t x, int32_t y, uint32_t button, bool pressed, int16_t wheelDelta,
                                               bool horizontal)
{
    const auto client = GetClient();
    const auto remoteDesktop = GetRemoteDesktop();
    if (!client || !remoteDesktop)
        return;
    const CPoint point = ToPartner(x, y, remoteDesktop->GetRemoteBitmapSize().cy, remoteDesktop->GetScaling(),
                                   remoteDesktop->GetScreenOrigin());
    HandleWhiteboardMouse(point, button, pressed);
    const bool inputAllowed = client->IsInputAllowed();
    if (IsWhiteboardToolActive() && inputAllowed)
        return;
    // While a window is being chosen, events without the left button are swallowed. The first
    // left-button event sends the point and ends the mode.
    if (client->IsSelectingSingleWindow()) {
        if (button != kButtonLeft)
            return;
        SendClickCommand(kTypeWindowSelectionClick, point);
        client->SetSelectingSingleWindow(false);
        if (const auto socket = client->GetSocket())
            socket->SendControl(kControlWindowSelected, 1);
        std::lock_guard lock(m_mouseMutex);
        // The stamp keeps the rest of the same click from going out as a view-only click below, as
        // long as it falls within the spacing.
        m_mouse.lastSendTime = NowMs();
        return;
    }
    std::lock_guard lock(m_mouseMutex);
    if (inputAllowed) {
        m_mouse.pendingWheel = wheelDelta;
        m_mouse.pendingHorizontal = horizontal ? 1 : 0;
        m_mouse.pendingPoint = point;
        // The mask gathers what is held: with 1 down, pressing 2 gives 3, and releasing 1 then
        // leaves 2. A plain move carries neither button nor wheel and leaves the mask alone.
        if (button != 0 || wheelDelta != 0)
            m_mouse.buttons = pressed ? (m_mouse.buttons | button) : (m_mouse.buttons & ~button);
        // A changed mask or a wheel turn goes out at once, with m_mouseMutex held. A plain move
        // just leaves its point in the pending fields.
        if (m_mouse.buttons != m_mouse.lastSentButtons || wheelDelta != 0)
            SendMouseCommand(m_mouse.buttons);
        return;
    }
    // Without input permission a left click may still point something out to the partner. The
    // press and its release both arrive here, and the spacing stops the second from being sent as
    // another click.
    if (button == kButtonLeft && NowMs() - m_mouse.lastSendTime > kViewOnlyClickSpacingMs &&
        client->IsPointerClickAllowed()) {
        SendClickCommand(kTypeViewOnlyClick, point);
        m_mouse.lastSendTime = NowMs();
    }
}

void CRemoteDesktopPanelView::HandleWhiteboardMouse(const CPoint& point, uint32_t button, bool pressed)
{
    const auto client = GetClient();
    const auto generator = client ? IRDWidgetWhiteboard::SessionGenerator(*client) : nullptr;
    if (!generator || !generator->IsDrawingEnabled() || button != kButtonLeft || generator->GetTool() == Whiteboard::Cursor)
        return;
    const WhiteboardPoint at{point.x, point.y};
    // While the whiteboard has the mouse no button goes to the partner: the last sent mask holds
    // whether a stroke is open.
    bool begin = false, end = false;
    {
        std::lock_guard lock(m_mouseMutex);
        const uint32_t state = pressed ? 1 : 0;
        // With the mask at 0, a press begins a stroke and sets it to 1, further pressed events
        // find 1 and drag, and the release sets it back to 0 and ends the stroke. A release with
        // no stroke open is dropped. Moves have to carry the left button to count as drags.
        if (state != m_mouse.lastSentButtons) {
            m_mouse.lastSentButtons = state;
            begin = pressed;
            end = !pressed;
        } else if (!pressed) {
            return;
        }
    }
    // The generator is called after the lock is released, so its work does not hold up other users
    // of the mouse state.
    if (begin)
        generator->MouseDown(at);
    else if (end)
        generator->MouseUp(at);
    else
        generator->MouseDragged(at);
}

namespace {
// The released keys that edit the text being typed.
constexpr uint32_t kVirtualKeyReturnCode = 13;
constexpr uint32_t kVirtualKeyBackspaceCode = 8;
} // namespace

void CRemoteDesktopPanelView::HandleWhiteboardKey(const BCommand& command)
{
    const auto client = GetClient();
    const auto generator = client ? IRDWidgetWhiteboard::SessionGenerator(*client) : nullptr;
    if (!generator || !generator->IsDrawingEnabled())
        return;
    std::wstring text;
    // A length of 0 means that the command lacks the parameter. The low 16 bits are taken as one
    // character.
    if (const auto unit = command.GetParamU32(KeySender::kParamUnicode); unit.length != 0)
        text = std::wstring(1, wchar_t(unit.value & 0xffff));
    const auto key = command.GetParamU32(KeySender::kParamVirtualKey);
    const auto up = command.GetParamU8(KeySender::kParamKeyUp);
    // Return and backspace act on the key's release and replace any character in the same command,
    // so one release yields one "\n" or "\b".
    if (key.value != 0 && up.length != 0 && up.value != 0) {
        if (key.value == kVirtualKeyReturnCode)
            text = L"\n";
        else if (key.value == kVirtualKeyBackspaceCode)
            text = L"\b";
    }
    if (!text.empty())
        generator->AddText(text);
}

void CRemoteDesktopPanelView::SendKeyCommand(BCommand& command, int64_t windowNumber)
{
    const auto client = GetClient();
    ClientViewMediator* mediator = m_mediator.load();
    if (!client)
        return;
    // The whiteboard gets the key ahead of the checks below, so text can be typed on it even when
    // the partner allows no input.
    HandleWhiteboardKey(command);
    // Keys typed in a window other than the mediator's are not sent to the partner.
    if (!mediator || windowNumber != mediator->GetWindowNumber() || !client->IsInputAllowed())
        return;
    command.SetParamBuffer(BCommand::ParamTargetParticipant, client->GetPartnerParticipant().ToBuffer());
    client->SendCommand(command);
}

bool CRemoteDesktopPanelView::IsKeyboardInputAllowed() const
{
    const auto client = GetClient();
    return client && client->IsInputAllowed();
}

// Sends the partner a key-state command with the reset flag set. It asks for input permission but
// not for a window, so it works without a mediator too.
void CRemoteDesktopPanelView::ResetKeyboard()
{
    const auto client = GetClient();
    if (!client || !client->IsInputAllowed())
        return;
    BCommand command(CClient::kTypeKeyState, BCommand::ClassSession);
    command.SetParamU32(kParamKeyReset, 1);
    command.SetParamU32(BCommand::ParamStreamSelector, BCommand::StreamSelectorPrivate);
    command.SetParamBuffer(BCommand::ParamTargetParticipant, client->GetPartnerParticipant().ToBuffer());
    client->SendCommand(command);
}

void CRemoteDesktopPanelView::ConnectKeyboard()
{
    const auto remoteDesktop = GetRemoteDesktop();
    const auto keyboard = remoteDesktop ? remoteDesktop->GetKeyboard() : nullptr;
    // Nothing is connected when the keyboard does not exist yet, and no retry follows; the caller
    // has to come back once it does.
    if (!keyboard)
        return;
    // Bound weakly: the keyboard may outlive the panel.
    const std::weak_ptr<CRemoteDesktopPanel> weak = m_self;
    keyboard->ConnectKeyCommand([weak](BCommand& command, int64_t windowNumber) {
        if (const auto panel = std::static_pointer_cast<CRemoteDesktopPanelView>(weak.lock()))
            panel->SendKeyCommand(command, windowNumber);
    });
    keyboard->ConnectInputAllowed([weak] {
        const auto panel = std::static_pointer_cast<CRemoteDesktopPanelView>(weak.lock());
        // Once the panel is gone the answer is false, so the keyboard sees input as not allowed.
        return panel && panel->IsKeyboardInputAllowed();
    });
}

std::shared_ptr<Keyboard> CRemoteDesktopPanelView::GetKeyboard() const
{
    const auto remoteDesktop = GetRemoteDesktop();
    const auto keyboard = remoteDesktop ? remoteDesktop->GetKeyboard() : nullptr;
    return keyboard ? keyboard->GetKeyboard() : nullptr;
}

void RemoteDesktopPanelMacFactory::Register()
{
    RemoteDesktopPanelFactoryInstance.Set(std::make_shared<RemoteDesktopPanelMacFactory>());
}

std::shared_ptr<IRemoteDesktopPanel> RemoteDesktopPanelMacFactory::CreatePanel()
{
    // The panel starts with neither client nor mediator; a mediator can join later through
    // AttachMediator.
    return CRemoteDesktopPanelView::Create({}, nullptr);
}

void RemoteDesktopPanelMacFactory::RunOrPost(std::function<void()> function)
{
    CMainThreadCall::RunOrPost(std::move(function));
}

} // namespace rdgui
