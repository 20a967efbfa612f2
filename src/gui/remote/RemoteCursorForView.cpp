#include "gui/remote/RemoteCursorForView.h"

namespace rdgui {

std::shared_ptr<RemoteCursor> CreateRemoteCursor() { return std::make_shared<RemoteCursorForView>(); }

std::shared_ptr<const RemoteCursorImage> RemoteCursorForView::GetCursor() const
{
    std::lock_guard lock(m_cursorLock);
    return m_cursor;
}

NSPoint RemoteCursorForView::GetPosition() const
{
    const CRect rect = GetImageRect(GetCursorInfo());
    return NSPoint{float(rect.left), float(rect.top)};
}

void RemoteCursorForView::OnShapeChanged()
{
    const auto shape = GetCursorInfo();
    if (!shape)
        return;
    auto image = MakeCursorImage(shape->bitmaps);
    // A failed image keeps the previous cursor.
    if (!image)
        return;
    image->hotSpot = NSPoint{float(shape->hotSpot.x), float(shape->hotSpot.y)};
    auto cursor = std::make_shared<const RemoteCursorImage>(std::move(*image));
    std::lock_guard lock(m_cursorLock);
    m_cursor = std::move(cursor);
}

} // namespace rdgui
