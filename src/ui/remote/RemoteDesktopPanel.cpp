/*
 * Keeps two bitmaps of equal size: InvalidateRect copies changed areas from the back one to the
 * front one and notes the same areas, flipped vertically, for the view. A flush moves the noted
 * rectangles from m_recorded to m_pendingRedraw, and RunRedraw hands them to the redraw handler.
 * Notices take a similar route through m_pendingMessages to m_messages. Each route has its own
 * posted flag, so that one waiting call serves whatever is added before it runs. The posted calls
 * hold the panel weakly and do nothing once it is gone. CreateBuffers has to succeed before an
 * invalidation copies anything.
 */
#include "ui/remote/RemoteDesktopPanel.h"

#include "session/CBitmapBuffer.h"
#include "ui/CMainThreadCall.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace rdgui {

using rdshared::CBitmapBuffer;

namespace {

std::shared_ptr<CBitmapBuffer> ZeroedPanelBitmap(uint32_t width, uint32_t height, uint32_t bitsPerPixel)
{
    // A bitmap object can exist without pixel memory, so the data pointer decides whether the
    // allocation worked; null tells CreateBuffers to leave the panel without a pair.
    auto bitmap = std::make_shared<CBitmapBuffer>(width, height, bitsPerPixel);
    if (!bitmap->GetData())
        return nullptr;
    std::memset(bitmap->GetData(), 0, bitmap->GetByteSize());
    return bitmap;
}

// Both bitmaps have one geometry: the rows' bytes of the rectangle are copied as they lie.
void CopyPanelRect(const CBitmapBuffer& from, const CBitmapBuffer& to, const CRect& rect)
{
    const uint64_t bits = from.GetBitsPerPixel();
    // The left edge is rounded down and the right edge up to whole bytes. At 1 bit per pixel,
    // columns 3 to 10 give first = 0 and end = 17 / 8 = 2, so two bytes per row are copied,
    // including the neighbouring pixels that share them.
    const uint64_t first = uint64_t(rect.left) * bits / 8;
    const uint64_t end = (uint64_t(rect.right) * bits + 7) / 8;
    for (int32_t y = rect.top; y < rect.bottom; ++y)
        std::memcpy(to.GetData() + uint64_t(y) * to.GetStride() + first,
                    from.GetData() + uint64_t(y) * from.GetStride() + first, end - first);
}

} // namespace

// Leaves either both bitmaps or neither: if one allocation fails, the locals are dropped and both
// members stay null, which InvalidateRect and callers of the getters have to expect.
void RemoteDesktopPanel::CreateBuffers(uint32_t width, uint32_t height, uint32_t bitsPerPixel, uint32_t paletteLength,
                                       const uint8_t* palette)
{
    std::lock_guard lock(m_mutex);
    // The old pair goes first, so that a new size never costs both pairs at once.
    m_front.reset();
    m_back.reset();
    // Rectangles noted for the old bitmaps are in their coordinates and would not fit the new
    // size.
    m_recorded.clear();
    // Whole 4-byte entries are kept: a length of 10 stores 8 bytes. A null palette gives an empty
    // range and so an empty vector.
    m_palette.assign(palette, palette ? palette + paletteLength / 4 * 4 : palette);
    auto front = ZeroedPanelBitmap(width, height, bitsPerPixel);
    auto back = front ? ZeroedPanelBitmap(width, height, bitsPerPixel) : nullptr;
    if (front && back) {
        m_front = std::move(front);
        m_back = std::move(back);
    }
}

// The returned pointer shares ownership, so a bitmap in use survives a CreateBuffers call that
// replaces it here; null when there is no pair.
std::shared_ptr<CBitmapBuffer> RemoteDesktopPanel::GetFrontBuffer() const
{
    std::lock_guard lock(m_mutex);
    return m_front;
}

std::shared_ptr<CBitmapBuffer> RemoteDesktopPanel::GetBackBuffer() const
{
    std::lock_guard lock(m_mutex);
    return m_back;
}

void RemoteDesktopPanel::InvalidateRect(const CRect& rect, bool flush, bool)
{
    std::lock_guard lock(m_mutex);
    if (m_front && m_back && !rect.IsRectEmpty()) {
        // The partner's edges may lie anywhere in 32 bits: widened in 64 bits and clamped to the
        // bitmap, so that the margin cannot overflow them.
        const CRect bounds = m_back->GetRect();
        // With a margin of 4, a left edge of 2 becomes -2 and is then raised to bounds.left. A
        // rectangle lying further outside than the margin has both edges clamped to the same
        // border and is left with no area for the intersection.
        const auto widen = [](int32_t edge, int64_t by, int32_t low, int32_t high) {
            return int32_t(std::clamp<int64_t>(int64_t(edge) + by, low, high));
        };
        const CRect widened(widen(rect.left, -kInvalidateMargin, bounds.left, bounds.right),
                            widen(rect.top, -kInvalidateMargin, bounds.top, bounds.bottom),
                            widen(rect.right, kInvalidateMargin, bounds.left, bounds.right),
                            widen(rect.bottom, kInvalidateMargin, bounds.top, bounds.bottom));
        CRect clipped;
        if (clipped.IntersectRect(widened, bounds)) {
            CopyPanelRect(*m_back, *m_front, clipped);
            const int32_t height = int32_t(m_back->GetHeight());
            // The bitmap counts rows from the top and the view from the bottom. With a height of
            // 100, rows 10 to 30 become 70 to 90, so top and bottom change places to keep top the
            // smaller.
            Record(CRect(clipped.left, height - clipped.bottom, clipped.right, height - clipped.top));
        }
    }
    // Without a flush the rectangles stay in m_recorded. A flush also sends earlier ones, even
    // when its own rectangle was empty.
    if (!flush || m_recorded.empty())
        return;
    m_pendingRedraw.insert(m_pendingRedraw.end(), m_recorded.begin(), m_recorded.end());
    m_recorded.clear();
    // Bounds the list when the main thread is slower than the flushes: 60 waiting plus 10 new
    // rectangles make 70, which become one bounding rectangle.
    if (m_pendingRedraw.size() > kMaxRecordedRects) {
        CRect all;
        for (const CRect& r : m_pendingRedraw)
            all.UnionRect(all, r);
        m_pendingRedraw.assign(1, all);
    }
    if (m_redrawPosted)
        return;
    // Set before the call because RunOrPost may run it at once. RunRedraw then clears the flag;
    // setting it afterwards would leave it true and stop later redraws. The mutex is still held
    // here, so such a direct run relies on it being recursive.
    m_redrawPosted = true;
    ++m_redrawsPosted;
    CMainThreadCall::RunOrPost([weak = weak_from_this()] {
        if (const auto self = weak.lock())
            self->RunRedraw();
    });
}

// The caller holds m_mutex. The 65th rectangle joins the 64 present into one, which may cover
// unchanged pixels but misses no changed ones.
void RemoteDesktopPanel::Record(const CRect& flipped)
{
    if (m_recorded.size() < kMaxRecordedRects) {
        m_recorded.push_back(flipped);
        return;
    }
    CRect all = flipped;
    for (const CRect& r : m_recorded)
        all.UnionRect(all, r);
    m_recorded.assign(1, all);
}

void RemoteDesktopPanel::RunRedraw()
{
    std::vector<CRect> rects;
    RedrawHandler redraw;
    {
        std::lock_guard lock(m_mutex);
        rects.swap(m_pendingRedraw);
        // Cleared under the same lock that takes the list, so a flush arriving after this point
        // posts a new call for its rectangles.
        m_redrawPosted = false;
        redraw = m_redraw;
    }
    // A copy of the handler is called, so SetRedrawHandler may replace the member meanwhile.
    // Without a handler the taken rectangles are dropped.
    if (redraw)
        redraw(rects);
}

double RemoteDesktopPanel::GetScaleFactor() const
{
    std::lock_guard lock(m_mutex);
    return m_scaleFactor;
}

void RemoteDesktopPanel::SetScaleFactor(double scaleFactor)
{
    std::lock_guard lock(m_mutex);
    m_scaleFactor = scaleFactor;
}

// The view that would track the pointer does not exist yet: nothing is pending.
void RemoteDesktopPanel::SendPendingMouseMove(uint32_t) {}

void RemoteDesktopPanel::ToggleMessage(int kind, bool on)
{
    if (kind < 0 || size_t(kind) >= m_messages.size())
        return;
    {
        std::lock_guard lock(m_mutex);
        // A later toggle overwrites one still waiting: on followed by off, before the main thread
        // gets there, is applied as off.
        m_pendingMessages[size_t(kind)] = on;
        if (m_messagesPosted)
            return;
        m_messagesPosted = true;
    }
    CMainThreadCall::RunOrPost([weak = weak_from_this()] {
        if (const auto self = weak.lock())
            self->RunPendingMessages();
    });
}

void RemoteDesktopPanel::RunPendingMessages()
{
    std::lock_guard lock(m_mutex);
    // The condition tests whether a state is waiting, not whether it is true, so a waiting "off"
    // is applied too. The exchange empties the slot for the next toggle.
    for (size_t kind = 0; kind < m_messages.size(); ++kind)
        if (const auto on = std::exchange(m_pendingMessages[kind], std::nullopt))
            m_messages[kind] = *on;
    m_messagesPosted = false;
}

// Tells the state last applied by RunPendingMessages, not one still waiting; an unknown kind
// counts as not shown.
bool RemoteDesktopPanel::IsMessageShown(int kind) const
{
    std::lock_guard lock(m_mutex);
    return kind >= 0 && size_t(kind) < m_messages.size() && m_messages[size_t(kind)];
}

void RemoteDesktopPanel::UpdateCursor(const std::shared_ptr<RemoteCursor>& cursor)
{
    std::lock_guard lock(m_mutex);
    m_cursor = cursor;
}

std::shared_ptr<RemoteCursor> RemoteDesktopPanel::GetCursor() const
{
    std::lock_guard lock(m_mutex);
    return m_cursor;
}

void RemoteDesktopPanel::SetRemoteDesktop(std::weak_ptr<CRemoteDesktop> remoteDesktop)
{
    std::lock_guard lock(m_mutex);
    m_remoteDesktop = std::move(remoteDesktop);
}

// The panel does not keep the remote desktop alive, so the result is null once its owners have
// released it.
std::shared_ptr<CRemoteDesktop> RemoteDesktopPanel::GetRemoteDesktop() const
{
    std::lock_guard lock(m_mutex);
    return m_remoteDesktop.lock();
}

void RemoteDesktopPanel::SetRedrawHandler(RedrawHandler handler)
{
    std::lock_guard lock(m_mutex);
    m_redraw = std::move(handler);
}

std::vector<uint8_t> RemoteDesktopPanel::GetPalette() const
{
    std::lock_guard lock(m_mutex);
    return m_palette;
}

void RemoteDesktopPanelFactory::Register() { RemoteDesktopPanelFactoryInstance.Set(std::make_shared<RemoteDesktopPanelFactory>()); }

std::shared_ptr<IRemoteDesktopPanel> RemoteDesktopPanelFactory::CreatePanel()
{
    return std::make_shared<RemoteDesktopPanel>();
}

void RemoteDesktopPanelFactory::RunOrPost(std::function<void()> function) { CMainThreadCall::RunOrPost(std::move(function)); }

} // namespace rdgui
