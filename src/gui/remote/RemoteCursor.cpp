/*
 * Keeps the partner's cursor as an immutable shape plus position, flag and display parameters, all
 * under one lock. Received_Cursor decodes a new shape before taking the lock, swaps it in, and
 * calls the change hooks after releasing it. Changes to the current shape are made on a copy, so a
 * reader holding a shape from GetCursorInfo never sees it change. GetImageRect combines such a
 * shape with the latest position, monitor offset and scale. MergeCommands has to follow the same
 * reading rules as Received_Cursor, or held commands would end in a different state.
 */
#include "gui/remote/RemoteCursor.h"

#include "core/BCommand.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace rdgui {

namespace {

// Gives a header of exactly N bytes whatever length arrived: a shorter one is filled up with
// zeros, a longer one is cut. The fixed offsets read later therefore stay inside the array.
template <size_t N>
std::shared_ptr<const std::array<uint8_t, N>> PaddedHeader(const rdhelper::ByteArrayTuple& param)
{
    auto header = std::make_shared<std::array<uint8_t, N>>();
    header->fill(0);
    if (param.data)
        std::memcpy(header->data(), param.data.get(), std::min<size_t>(N, param.length));
    return header;
}

// Rounds toward zero and saturates: -15 at scale 0.5 gives -7. Converting a double outside the
// int32 range is undefined, hence the limits; the negated comparison also catches NaN, which ends
// up as INT32_MIN.
int32_t TruncatedScaled(int64_t value, double scale)
{
    const double scaled = std::trunc(double(value) * scale);
    if (!(scaled > INT32_MIN))
        return INT32_MIN;
    return scaled < INT32_MAX ? int32_t(scaled) : INT32_MAX;
}

} // namespace

std::shared_ptr<RemoteCursor::CursorInfo> RemoteCursor::ReadShape(const rdhelper::BCommand& command)
{
    auto shape = std::make_shared<CursorInfo>();
    CursorBitmaps& bitmaps = shape->bitmaps;
    bitmaps.maskHeader = PaddedHeader<CursorBitmaps::kMaskHeaderSize>(command.GetParam(kParamMaskHeader));
    bitmaps.maskBits = command.GetParam(kParamMaskBits);
    // Colour bits decide whether this is a colour cursor; a colour header without them is ignored
    // and the mask alone makes the image.
    if (command.HasParam(kParamColorBits)) {
        bitmaps.colorHeader = PaddedHeader<CursorBitmaps::kColorHeaderSize>(command.GetParam(kParamColorHeader));
        bitmaps.colorBits = command.GetParam(kParamColorBits);
    }
    // The size comes from the checked headers. For a monochrome cursor it is half the mask's
    // height, so the header's own height must not be used here.
    const auto size = bitmaps.CheckedSize();
    if (!size)
        return nullptr;
    bitmaps.usesAlpha = bitmaps.HasAlphaPixels();
    shape->size = CSize(int32_t((*size)[0]), int32_t((*size)[1]));
    return shape;
}

std::shared_ptr<rdhelper::BCommand> RemoteCursor::MergeCommands(const rdhelper::BCommand& earlier,
                                                                const rdhelper::BCommand& later)
{
    // The base is the latest command that carries a shape, or the earlier one if neither does.
    // With a shape in `later`, its position, hot spot and scale stand alone, since a new shape
    // inherits none of them; only the flag may still come from `earlier`.
    auto merged = std::make_shared<rdhelper::BCommand>(later.HasParam(kParamMaskBits) ? later : earlier);
    // Values are taken as Received_Cursor reads them.
    const auto flag = later.GetParamU8(kParamCursorFlag);
    if (flag.length)
        merged->SetParamU8(kParamCursorFlag, flag.value);
    else if (const auto kept = earlier.GetParamU8(kParamCursorFlag); kept.length)
        merged->SetParamU8(kParamCursorFlag, kept.value);
    if (later.HasParam(kParamMaskBits))
        return merged;
    // Copied without a presence test, because Received_Cursor takes a position from each command
    // in the same way.
    merged->SetParamU32(kParamPositionX, later.GetParamU32(kParamPositionX).value);
    merged->SetParamU32(kParamPositionY, later.GetParamU32(kParamPositionY).value);
    const auto x = later.GetParamU32(kParamHotSpotX), y = later.GetParamU32(kParamHotSpotY);
    // One coordinate is enough to replace both, just as Received_Cursor sets the whole hot spot
    // when either is present.
    if (x.length || y.length) {
        merged->SetParamU32(kParamHotSpotX, x.value);
        merged->SetParamU32(kParamHotSpotY, y.value);
    }
    if (const auto scale = later.GetParamU32(kParamScale); scale.length)
        merged->SetParamU32(kParamScale, scale.value);
    return merged;
}

void RemoteCursor::Received_Cursor(const std::shared_ptr<const rdhelper::BCommand>& command)
{
    if (!command)
        return;
    const CPoint position(int32_t(command->GetParamU32(kParamPositionX).value),
                          int32_t(command->GetParamU32(kParamPositionY).value));
    // Mask bits are what makes a command carry a shape; without them it can still move the cursor
    // or adjust the current shape.
    const bool hasNewShape = command->HasParam(kParamMaskBits);
    // A refused shape leaves the current one, with its hot spot and scale.
    std::shared_ptr<CursorInfo> replacement = hasNewShape ? ReadShape(*command) : nullptr;
    bool positionChanged = false;
    bool shapeChanged = false;
    {
        std::lock_guard lock(m_lock);
        if (position != m_position) {
            m_position = position;
            positionChanged = true;
        }
        // A length of zero means that the parameter is absent, so the previous flag stays.
        if (const auto flag = command->GetParamU8(kParamCursorFlag); flag.length)
            m_cursorFlag = flag.value;
        // Without a new shape the current one is changed on a copy, so readers keep a whole shape.
        const bool changesShape = command->GetParamU32(kParamHotSpotX).length ||
                                  command->GetParamU32(kParamHotSpotY).length || command->GetParamU32(kParamScale).length;
        if (!hasNewShape && m_shape && changesShape)
            replacement = std::make_shared<CursorInfo>(*m_shape);
        // Null here means a refused shape, or a command that has nothing to change on the current
        // one; the hot spot and scale of such a command are not applied.
        if (replacement) {
            const auto x = command->GetParamU32(kParamHotSpotX);
            const auto y = command->GetParamU32(kParamHotSpotY);
            if (x.length || y.length) {
                // The X server refuses a pointer whose hot spot lies beyond the image.
                const auto clamped = [](uint32_t value, int32_t limit) {
                    return int32_t(std::min<uint32_t>(value, uint32_t(std::max(limit, 0))));
                };
                replacement->hotSpot = CPoint(clamped(x.value, replacement->size.cx),
                                              clamped(y.value, replacement->size.cy));
                shapeChanged = true;
            }
            if (const auto scale = command->GetParamU32(kParamScale); scale.length)
                replacement->scale = int32_t(scale.value);
            if (hasNewShape) {
                // Taken over together with an accepted new shape; a command that merely moves the
                // cursor leaves it alone.
                m_secondValue = command->GetParamU8(kParamSecondValue).value;
                shapeChanged = true;
            }
            m_shape = std::move(replacement);
        }
    }
    // The hooks run without the lock, because an override that calls a getter would otherwise
    // block on the mutex its own thread holds. The shape is reported first, so the position hook
    // already meets the new one.
    if (shapeChanged)
        OnShapeChanged();
    if (positionChanged)
        OnPositionChanged();
}

// The caller shares ownership, so its shape stays valid and unchanged even if a command replaces
// the current one meanwhile.
std::shared_ptr<const RemoteCursor::CursorInfo> RemoteCursor::GetCursorInfo() const
{
    std::lock_guard lock(m_lock);
    return m_shape;
}

void RemoteCursor::SetMonitorOffset(const CPoint& offset)
{
    std::lock_guard lock(m_lock);
    m_monitorOffset = offset;
}

// Changes the result of the next GetImageRect but calls no hook, like the offset and palette
// setters; whoever sets these values has to see to the redraw.
void RemoteCursor::SetScale(double scale)
{
    std::lock_guard lock(m_lock);
    m_scale = scale;
}

void RemoteCursor::SetPalette(std::shared_ptr<const std::vector<uint32_t>> palette)
{
    std::lock_guard lock(m_lock);
    m_palette = std::move(palette);
}

// The scale applies to the position, not to the image or hot spot. Position 1000,500 with offset
// 200,100 and scale 0.5 gives 400,200; hot spot 4,4 and a 32 by 32 image then give 396,196 to
// 428,228. The shape is the caller's, so the rectangle fits the image it is drawing even if a
// newer shape has arrived.
CRect RemoteCursor::GetImageRect(const std::shared_ptr<const CursorInfo>& shape) const
{
    if (!shape || !shape->bitmaps.maskHeader)
        return CRect();
    std::lock_guard lock(m_lock);
    // The subtraction is done in 64 bits, since the distance of two int32 coordinates can exceed
    // int32.
    const int32_t x = TruncatedScaled(int64_t(m_position.x) - m_monitorOffset.x, m_scale);
    const int32_t y = TruncatedScaled(int64_t(m_position.y) - m_monitorOffset.y, m_scale);
    const int64_t left = int64_t(x) - shape->hotSpot.x;
    const int64_t top = int64_t(y) - shape->hotSpot.y;
    const auto clamp = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    return CRect(clamp(left), clamp(top), clamp(left + shape->size.cx), clamp(top + shape->size.cy));
}

CPoint RemoteCursor::GetPartnerPosition() const
{
    std::lock_guard lock(m_lock);
    return m_position;
}

CPoint RemoteCursor::GetMonitorOffset() const
{
    std::lock_guard lock(m_lock);
    return m_monitorOffset;
}

double RemoteCursor::GetScale() const
{
    std::lock_guard lock(m_lock);
    return m_scale;
}

std::shared_ptr<const std::vector<uint32_t>> RemoteCursor::GetPalette() const
{
    std::lock_guard lock(m_lock);
    return m_palette;
}

uint8_t RemoteCursor::GetCursorFlag() const
{
    std::lock_guard lock(m_lock);
    return m_cursorFlag;
}

uint8_t RemoteCursor::GetSecondValue() const
{
    std::lock_guard lock(m_lock);
    return m_secondValue;
}

} // namespace rdgui
