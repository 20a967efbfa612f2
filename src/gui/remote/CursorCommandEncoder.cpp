#include "gui/remote/CursorCommandEncoder.h"

#include "core/BCommand.h"
#include "gui/remote/RemoteCursor.h"
#include "gui/remote/RemoteCursorBitmap.h"
#include "platform/XCursorImage.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace rdgui {

namespace {

constexpr uint32_t kCompressionBitFields = 3;
constexpr size_t kOffsetCompression = 16;
constexpr uint32_t kColorMasks[3] = {0x00FF0000, 0x0000FF00, 0x000000FF};
// The mask's two palette entries: black and white.
constexpr uint32_t kMaskColors[2] = {0x00000000, 0x00FFFFFF};

void PutU32(uint8_t* p, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(value >> (8 * i));
}

} // namespace

std::shared_ptr<rdhelper::BCommand> CursorCommandEncoder::EncodePosition(const CPoint& position)
{
    auto command = std::make_shared<rdhelper::BCommand>(kTypeCursor, rdhelper::BCommand::ClassSession);
    command->SetParamU32(RemoteCursor::kParamPositionX, uint32_t(position.x));
    command->SetParamU32(RemoteCursor::kParamPositionY, uint32_t(position.y));
    return command;
}

std::shared_ptr<rdhelper::BCommand> CursorCommandEncoder::EncodeShape(const RemoteCursorImage& image, const CPoint& position)
{
    const uint32_t w = image.width, h = image.height;
    if (w == 0 || h == 0 || w > CursorBitmaps::kMaxSide || h > CursorBitmaps::kMaxSide ||
        image.argb.size() < size_t(w) * h)
        return nullptr;
    const uint32_t maskStride = (w + 31) / 32 * 4;
    std::vector<uint8_t> color(size_t(w) * h * 4), mask(size_t(maskStride) * h, 0);
    for (uint32_t y = 0; y < h; ++y) {
        // Stored bottom row first.
        const uint32_t* in = image.argb.data() + size_t(h - 1 - y) * w;
        uint8_t* colorRow = color.data() + size_t(y) * w * 4;
        uint8_t* maskRow = mask.data() + size_t(y) * maskStride;
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t pixel = (in[x] >> 24) ? in[x] : 0;
            PutU32(colorRow + size_t(x) * 4, pixel);
            if (!pixel)
                maskRow[x / 8] |= uint8_t(0x80 >> (x % 8));
        }
    }
    uint8_t colorHeader[CursorBitmaps::kColorHeaderSize];
    CursorBitmapHeader::Write(colorHeader, int32_t(w), int32_t(h), 32, uint32_t(color.size()));
    PutU32(colorHeader + kOffsetCompression, kCompressionBitFields);
    for (size_t i = 0; i < 3; ++i)
        PutU32(colorHeader + CursorBitmapHeader::kSize + 4 * i, kColorMasks[i]);
    uint8_t maskHeader[CursorBitmaps::kMaskHeaderSize];
    CursorBitmapHeader::Write(maskHeader, int32_t(w), int32_t(h), 1, uint32_t(mask.size()));
    for (size_t i = 0; i < 2; ++i)
        PutU32(maskHeader + CursorBitmapHeader::kSize + 4 * i, kMaskColors[i]);

    auto command = EncodePosition(position);
    command->SetParam(RemoteCursor::kParamColorBits, color.data(), int32_t(color.size()));
    command->SetParam(RemoteCursor::kParamColorHeader, colorHeader, int32_t(sizeof colorHeader));
    command->SetParam(RemoteCursor::kParamMaskBits, mask.data(), int32_t(mask.size()));
    command->SetParam(RemoteCursor::kParamMaskHeader, maskHeader, int32_t(sizeof maskHeader));
    command->SetParamU32(RemoteCursor::kParamHotSpotX, uint32_t(std::max(0.f, image.hotSpot.x)));
    command->SetParamU32(RemoteCursor::kParamHotSpotY, uint32_t(std::max(0.f, image.hotSpot.y)));
    return command;
}

std::shared_ptr<rdhelper::BCommand> CursorCommandEncoder::EncodePicture(const rdplatform::CursorPicture& picture,
                                                                        SentState& sent)
{
    const CPoint position(picture.x, picture.y);
    const bool newShape = !sent.any || picture.serial != sent.serial;
    if (!newShape && position == sent.position)
        return nullptr;
    sent = SentState{true, picture.serial, position};
    if (!newShape)
        return EncodePosition(position);
    RemoteCursorImage image;
    image.width = picture.width;
    image.height = picture.height;
    image.hotSpot = NSPoint{float(picture.xHot), float(picture.yHot)};
    image.argb = picture.argb;
    auto command = EncodeShape(image, position);
    return command ? command : EncodePosition(position);
}

} // namespace rdgui
