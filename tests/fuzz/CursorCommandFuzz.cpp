// Feeds the partner's cursor of a remote desktop, which already shows a small shape, one serialised
// cursor command (class 4, type 12) with whatever bitmaps, headers, hot spot and position it
// claims, on a shown monitor and scale taken from the input. The image stays within 256×256 with
// one word per pixel; a refused shape keeps the cursor that was shown; the command merged after
// the first one (as commands that wait for the main thread are held) has the same effect as both
// in turn; the image's rectangle is the image's size.
#include "core/BCommand.h"
#include "gui/remote/RemoteCursorBitmap.h"
#include "gui/remote/RemoteCursorForView.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace cursorcommandfuzz {

using rdgui::RemoteCursor;

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

std::shared_ptr<rdhelper::BCommand> FirstShape()
{
    auto command = std::make_shared<rdhelper::BCommand>(12, rdhelper::BCommand::ClassSession);
    std::vector<uint8_t> header(48, 0);
    rdgui::CursorBitmapHeader::Write(header.data(), 8, 8, 1, 0);
    const std::vector<uint8_t> bits(32, 0x5A);
    command->SetParam(RemoteCursor::kParamMaskBits, bits.data(), int32_t(bits.size()));
    command->SetParam(RemoteCursor::kParamMaskHeader, header.data(), int32_t(header.size()));
    command->SetParamU32(RemoteCursor::kParamHotSpotX, 1);
    command->SetParamU32(RemoteCursor::kParamPositionX, 10);
    return command;
}

bool SameImage(const std::shared_ptr<const rdgui::RemoteCursorImage>& a, const std::shared_ptr<const rdgui::RemoteCursorImage>& b)
{
    if (!a || !b)
        return a == b;
    return a->width == b->width && a->height == b->height && a->argb == b->argb && a->hotSpot.x == b->hotSpot.x &&
           a->hotSpot.y == b->hotSpot.y;
}

} // namespace cursorcommandfuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace cursorcommandfuzz;
    if (size < 12 || size > 1 << 19)
        return 0;
    int32_t offsetX, offsetY, scalePercent;
    std::memcpy(&offsetX, data, 4);
    std::memcpy(&offsetY, data + 4, 4);
    std::memcpy(&scalePercent, data + 8, 4);
    auto command = std::make_shared<rdhelper::BCommand>();
    if (command->TryDeserialize(data + 12, int32_t(size - 12)) <= 0)
        return 0;
    command->SetType(12);

    const auto first = FirstShape();
    rdgui::RemoteCursorForView cursor;
    cursor.SetMonitorOffset(CPoint(offsetX, offsetY));
    cursor.SetScale(scalePercent / 100.0);
    cursor.Received_Cursor(first);
    const auto before = cursor.GetCursor();
    Check(before != nullptr);
    cursor.Received_Cursor(command);
    const auto after = cursor.GetCursor();
    Check(after != nullptr);
    Check(after->width >= 1 && after->width <= rdgui::CursorBitmaps::kMaxSide);
    Check(after->height >= 1 && after->height <= rdgui::CursorBitmaps::kMaxSide);
    Check(after->argb.size() == size_t(after->width) * after->height);

    const auto shape = cursor.GetCursorInfo();
    Check(shape != nullptr);
    const CRect rect = cursor.GetImageRect(shape);
    if (rect.left > INT32_MIN / 2 && rect.left < INT32_MAX / 2 && rect.top > INT32_MIN / 2 && rect.top < INT32_MAX / 2)
        Check(rect.Width() == shape->size.cx && rect.Height() == shape->size.cy);

    // A new shape always makes a new image; the same one means it was refused, whole.
    if (command->HasParam(RemoteCursor::kParamMaskBits) && after == before) {
        Check(shape->hotSpot == CPoint(1, 0) && shape->size == CSize(8, 4));
        return 0;
    }
    rdgui::RemoteCursorForView merged;
    merged.Received_Cursor(RemoteCursor::MergeCommands(*first, *command));
    Check(SameImage(merged.GetCursor(), after));
    Check(merged.GetPartnerPosition() == cursor.GetPartnerPosition());
    Check(merged.GetCursorFlag() == cursor.GetCursorFlag());
    return 0;
}
