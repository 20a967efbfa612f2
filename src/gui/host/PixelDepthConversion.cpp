#include "gui/host/PixelDepthConversion.h"

#include "core/BCommand.h"
#include "core/LittleEndian.h"
#include "core/Logging.h"

#include <boost/format.hpp>

#include <cstring>

namespace rdgui {

namespace screenupdatehelpers {
namespace {

bool Inside(const rdshared::CBitmapBuffer& bitmap, const CRect& rect)
{
    return bitmap.GetData() && rect.left >= 0 && rect.top >= 0 && !rect.IsRectEmpty() &&
           int64_t(rect.right) <= int64_t(bitmap.GetWidth()) && int64_t(rect.bottom) <= int64_t(bitmap.GetHeight()) &&
           uint64_t(uint32_t(rect.right)) * bitmap.GetBitsPerPixel() / 8 <= bitmap.GetStride();
}

template <typename Convert>
void ConvertRows(const rdshared::CBitmapBuffer& source, rdshared::CBitmapBuffer& target, const CRect& rect,
                 uint32_t sourceBytes, Convert convert)
{
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
        const uint8_t* in = source.GetData() + size_t(y) * source.GetStride() + size_t(rect.left) * sourceBytes;
        uint8_t* out = target.GetData() + size_t(y) * target.GetStride() + size_t(rect.left) * 2;
        for (int32_t x = 0; x < rect.Width(); ++x, in += sourceBytes, out += 2) {
            const uint16_t pixel = convert(in);
            std::memcpy(out, &pixel, 2);
        }
    }
}

} // namespace
} // namespace screenupdatehelpers

bool ReduceBitmapRect(const rdshared::CBitmapBuffer& source, rdshared::CBitmapBuffer& target,
                      const CRect& rect)
{
    const uint32_t depth = source.GetBitsPerPixel();
    if (depth != 8 && depth != 16 && depth != 24 && depth != 32) {
        RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"cannot handle bit depth: %1%") % depth);
        return false;
    }
    if (target.GetBitsPerPixel() != 16 || (depth != 32 && depth != 24))
        return false;
    if (!screenupdatehelpers::Inside(source, rect) || !screenupdatehelpers::Inside(target, rect)) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"ReduceBitmapRect: rectangle (%1%,%2%,%3%,%4%) not inside both bitmaps") % rect.left %
                   rect.top % rect.right % rect.bottom);
        return false;
    }
    if (depth == 32)
        screenupdatehelpers::ConvertRows(source, target, rect, 4, [](const uint8_t* in) {
            uint32_t p;
            std::memcpy(&p, in, 4);
            return uint16_t(((p >> 9) & 0x7C00) | ((p >> 6) & 0x03E0) | ((p >> 3) & 0x001F));
        });
    else
        screenupdatehelpers::ConvertRows(source, target, rect, 3, [](const uint8_t* in) {
            return uint16_t((in[0] >> 3) | ((uint32_t(in[1]) << 2) & 0x03E0) | ((uint32_t(in[2]) << 7) & 0x7C00));
        });
    return true;
}

void WriteUpdateHeader(rdhelper::BCommand& command, const rdshared::EncodedUpdate& update)
{
    if (update.encoding != 0)
        command.SetParamU8(0, update.encoding);
    if (!update.rect.IsRectEmpty()) {
        uint8_t rect[16];
        rdhelper::WriteLittleEndian<int32_t>(rect, update.rect.left);
        rdhelper::WriteLittleEndian<int32_t>(rect + 4, update.rect.top);
        rdhelper::WriteLittleEndian<int32_t>(rect + 8, update.rect.right - 1);
        rdhelper::WriteLittleEndian<int32_t>(rect + 12, update.rect.bottom - 1);
        command.SetParam(1, rect, 16);
    }
    if (update.encoding == 7 || update.encoding == 9) {
        if (update.planes != 0)
            command.SetParamU8(13, update.planes);
        if (update.paletteSize != 0 && update.palette)
            command.SetParam(11, update.palette.get(), int32_t(update.paletteSize));
    } else if (update.encoding == 8) {
        command.SetParamU8(13, update.firstRow);
        if (update.markerMode != 0)
            command.SetParamU8(12, update.marker);
    }
}

bool ConvertBitmapRect(const rdshared::CBitmapBuffer&, rdshared::CBitmapBuffer&, const CRect&, std::vector<uint8_t>&)
{
    return false;
}

void SetAlphaOpaque(uint8_t* bytes, size_t length)
{
    for (size_t i = 3; i < length; i += 4)
        bytes[i] = 255;
}

void InitColorTables() {}

} // namespace rdgui
