#include "gui/remote/RemoteCursorOSX.h"

namespace rdgui {

std::shared_ptr<RemoteCursor> CreateRemoteCursor() { return std::make_shared<RemoteCursorOSX>(); }

std::shared_ptr<const RemoteCursorImage> RemoteCursorOSX::GetCursor() const
{
    std::lock_guard lock(m_cursorLock);
    return m_cursor;
}

NSPoint RemoteCursorOSX::GetPosition() const
{
    const CRect rect = GetImageRect(GetCursorInfo());
    return NSPoint{float(rect.left), float(rect.top)};
}

void RemoteCursorOSX::OnShapeChanged()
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
