#include "gui/remote/CRemoteDesktopPanel.h"

#include "gui/remote/CWidgetManager.h"
#include "ui/sessionwidgets/IRDWidgetWhiteboard.h"

#include "core/BCommand.h"
#include "core/PlatformWrappers.h"
#include "gui/client/CClient.h"
#include "gui/client/CRemoteDesktop.h"
#include "gui/host/PixelDepthConversion.h"
#include "gui/remote/RowAlignedWidth.h"
#include "screen/CBitmapBuffer.h"
#include "screen/CRect.h"
#include "screen/CScreenUpdateDecompressor.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace rdgui {

using rdhelper::BCommand;
using rdshared::CBitmapBuffer;

namespace {

std::shared_ptr<CBitmapBuffer> ZeroedPanelBitmap(uint32_t width, uint32_t height, uint32_t bitsPerPixel)
{
    auto bitmap = std::make_shared<CBitmapBuffer>(width, height, bitsPerPixel);
    if (!bitmap->GetData())
        return nullptr;
    std::memset(bitmap->GetData(), 0, bitmap->GetByteSize());
    return bitmap;
}

// The decoder finishes what it draws this near a rectangle before it reports it.
static_assert(CRemoteDesktopPanel::kCopyMargin <= rdshared::CScreenUpdateDecompressor::kReportReadMargin);

// The whole bytes that hold the rectangle's columns, row by row: exact at 8 bits and more; below
// 8 bits an odd edge is never cut in half. Both bitmaps have one format; the copy never runs past
// the shorter row.
void CopyRows(const CBitmapBuffer& from, const CBitmapBuffer& to, const CRect& rect)
{
    const uint64_t bits = from.GetBitsPerPixel();
    const uint64_t first = uint64_t(rect.left) * bits / 8;
    const size_t fromStride = from.GetStride(), toStride = to.GetStride();
    const uint64_t row = std::min(fromStride, toStride);
    if (first >= row)
        return;
    const size_t length = size_t(std::min((uint64_t(rect.right) * bits + 7) / 8, row) - first);
    const uint8_t* source = from.GetData() + uint64_t(rect.top) * fromStride + first;
    uint8_t* target = to.GetData() + uint64_t(rect.top) * toStride + first;
    for (int32_t y = rect.top; y < rect.bottom; ++y, source += fromStride, target += toStride)
        std::memcpy(target, source, length);
}

// The rectangle grown by the margin in 64 bits (a partner's edges may lie anywhere in 32 bits)
// and cut to the bounds; empty when nothing of it lies inside.
CRect GrownAndCut(const CRect& rect, int32_t margin, const CRect& bounds)
{
    const auto grow = [](int32_t edge, int64_t by, int32_t low, int32_t high) {
        return int32_t(std::clamp<int64_t>(int64_t(edge) + by, low, high));
    };
    const CRect grown(grow(rect.left, -margin, bounds.left, bounds.right),
                      grow(rect.top, -margin, bounds.top, bounds.bottom),
                      grow(rect.right, margin, bounds.left, bounds.right),
                      grow(rect.bottom, margin, bounds.top, bounds.bottom));
    CRect cut;
    if (!cut.IntersectRect(grown, bounds))
        return CRect();
    return cut;
}

} // namespace

CRemoteDesktopPanel::CRemoteDesktopPanel(std::weak_ptr<CClient> client) : m_client(std::move(client)) {}

CRemoteDesktopPanel::~CRemoteDesktopPanel() = default;

void CRemoteDesktopPanel::SetWeakSelf(const std::shared_ptr<CRemoteDesktopPanel>& self) { m_self = self; }

void CRemoteDesktopPanel::CreateBuffers(uint32_t width, uint32_t height, uint32_t bitsPerPixel, uint32_t paletteLength,
                                        const uint8_t* palette)
{
    std::lock_guard lock(m_bufferMutex);
    // The old pair goes first, so that a new size never costs both pairs at once.
    m_front.reset();
    m_back.reset();
    m_palette.assign(palette, palette ? palette + paletteLength / 4 * 4 : palette);
    auto back = ZeroedPanelBitmap(width, height, bitsPerPixel);
    auto front = back ? ZeroedPanelBitmap(width, height, bitsPerPixel) : nullptr;
    if (!front || !back)
        return;
    m_back = std::move(back);
    m_front = std::move(front);
    OnBufferFormat(RowAlignedWidth(width, bitsPerPixel), height, bitsPerPixel, m_palette);
}

std::vector<uint8_t> CRemoteDesktopPanel::GetPalette() const
{
    std::lock_guard lock(m_bufferMutex);
    return m_palette;
}

std::shared_ptr<CBitmapBuffer> CRemoteDesktopPanel::GetFrontBuffer() const
{
    std::lock_guard lock(m_bufferMutex);
    return m_front;
}

std::shared_ptr<CBitmapBuffer> CRemoteDesktopPanel::GetBackBuffer() const
{
    // The pointer changes only under the mutex, on the decoder's thread; other readers still
    // need it to read the pointer whole.
    std::lock_guard lock(m_bufferMutex);
    return m_back;
}

double CRemoteDesktopPanel::GetScaleFactor() const
{
    std::lock_guard lock(m_bufferMutex);
    return m_scaling;
}

void CRemoteDesktopPanel::SetScaleFactor(double scaleFactor)
{
    std::lock_guard lock(m_bufferMutex);
    m_scaling = scaleFactor;
}

void CRemoteDesktopPanel::SetRemoteDesktop(std::weak_ptr<CRemoteDesktop> remoteDesktop)
{
    const auto locked = remoteDesktop.lock();
    std::lock_guard lock(m_refsLock);
    m_remoteDesktop = std::move(remoteDesktop);
    // A panel made before its session was known takes the remote desktop's.
    if (locked && m_client.expired())
        m_client = locked->GetClient();
}

std::shared_ptr<CRemoteDesktop> CRemoteDesktopPanel::GetRemoteDesktop() const
{
    std::lock_guard lock(m_refsLock);
    return m_remoteDesktop.lock();
}

std::shared_ptr<CClient> CRemoteDesktopPanel::GetClient() const
{
    std::lock_guard lock(m_refsLock);
    return m_client.lock();
}

void CRemoteDesktopPanel::CopyToFrontBuffer(const CRect& rect)
{
    std::lock_guard lock(m_bufferMutex);
    CBitmapBuffer* const front = m_front.get();
    if (!front || !m_back)
        return;
    const CRect cut = GrownAndCut(rect, kCopyMargin, front->GetRect());
    if (cut.IsRectEmpty())
        return;
    if (m_back->GetBitsPerPixel() != front->GetBitsPerPixel()) {
        std::vector<uint8_t> palette;
        if (const auto remoteDesktop = GetRemoteDesktop(); remoteDesktop && GetClient())
            if (const auto entries = remoteDesktop->GetPalette())
                for (const uint32_t entry : *entries)
                    for (int shift = 0; shift < 32; shift += 8)
                        palette.push_back(uint8_t(entry >> shift));
        ConvertBitmapRect(*m_back, *front, cut, palette);
    } else {
        CopyRows(*m_back, *front, cut);
    }
}

uint32_t CRemoteDesktopPanel::NowMs() { return uint32_t(rdhelper::GetMonotonicMilliseconds()); }

void CRemoteDesktopPanel::SendMouseCommand(uint32_t buttons)
{
    std::lock_guard lock(m_mouseMutex);
    if (const auto client = GetClient()) {
        BCommand command(kTypeMouse, BCommand::ClassSession);
        command.SetParamU32(kParamMouseButtons, buttons);
        command.SetParamU32(kParamMouseX, uint32_t(m_mouse.pendingPoint.x));
        command.SetParamU32(kParamMouseY, uint32_t(m_mouse.pendingPoint.y));
        command.SetParamU32(kParamMouseWheel, uint32_t(int32_t(m_mouse.pendingWheel)));
        command.SetParamU8(kParamMouseHorizontal, m_mouse.pendingHorizontal);
        command.SetParamU32(BCommand::ParamStreamSelector, BCommand::StreamSelectorPrivate);
        command.SetParamBuffer(BCommand::ParamTargetParticipant, client->GetPartnerParticipant().ToBuffer());
        client->SendCommand(command);
    }
    m_mouse.pendingWheel = 0;
    m_mouse.pendingHorizontal = 0;
    m_mouse.lastSentButtons = buttons;
    m_mouse.lastSentPoint = m_mouse.pendingPoint;
    m_mouse.lastSendTime = NowMs();
}

void CRemoteDesktopPanel::SendClickCommand(uint8_t type, const CPoint& point)
{
    const auto client = GetClient();
    if (!client)
        return;
    BCommand command(type, BCommand::ClassSession);
    command.SetParamU32(kParamClickX, uint32_t(point.x));
    command.SetParamU32(kParamClickY, uint32_t(point.y));
    command.SetParamU32(BCommand::ParamStreamSelector, BCommand::StreamSelectorPrivate);
    command.SetParamBuffer(BCommand::ParamTargetParticipant, client->GetPartnerParticipant().ToBuffer());
    client->SendCommand(command);
}

void CRemoteDesktopPanel::SendPendingMouseMove(uint32_t intervalMs)
{
    std::lock_guard lock(m_mouseMutex);
    if (!m_moveSending || m_mouse.pendingPoint == m_mouse.lastSentPoint)
        return;
    // Unsigned: a clock that wrapped past 2^32 milliseconds still measures the gap.
    if (NowMs() - m_mouse.lastSendTime <= intervalMs)
        return;
    SendMouseCommand(m_mouse.buttons);
}

bool CRemoteDesktopPanel::IsWhiteboardToolActive() const
{
    const auto client = GetClient();
    const auto manager = CWidgetManager::GetInstance();
    if (!client || !manager)
        return false;
    const auto whiteboard =
        std::dynamic_pointer_cast<IRDWidgetWhiteboard>(manager->FindWidget(IRDWidgetWhiteboard::kWidgetType, client));
    return whiteboard && whiteboard->IsDrawingTool();
}

CRemoteDesktopPanel::MouseState CRemoteDesktopPanel::GetMouseState() const
{
    std::lock_guard lock(m_mouseMutex);
    return m_mouse;
}

void CRemoteDesktopPanel::SetMoveSending(bool on)
{
    std::lock_guard lock(m_mouseMutex);
    m_moveSending = on;
}

} // namespace rdgui
