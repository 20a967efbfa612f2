#include "gui/host/PixelDepthConversion.h"

#include "core/BCommand.h"
#include "core/LittleEndian.h"
#include "core/Logging.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace rdgui {

using rdshared::CBitmapBuffer;

namespace pixeldepthconversion {
namespace {

struct ColorTables {
    // 3-3-2 index parts of an 8-bit channel value; their sum is the colour's index.
    uint8_t red[256];
    uint8_t green[256];
    uint8_t blue[256];
    // The grey level (0-15) of each entry of the default 8-bit palette.
    uint8_t greyOf8[256];
    uint8_t palette8[256 * 4];
    uint8_t palette4[16 * 4];
};

ColorTables BuildColorTables()
{
    ColorTables tables{};
    for (uint32_t c = 0; c < 256; ++c) {
        tables.red[c] = uint8_t(((7 * c + 127) / 255) << 5);
        tables.green[c] = uint8_t(((7 * c + 127) / 255) << 2);
        tables.blue[c] = uint8_t((3 * c + 127) / 255);
    }
    for (uint32_t r = 0; r < 8; ++r)
        for (uint32_t g = 0; g < 8; ++g)
            for (uint32_t b = 0; b < 4; ++b) {
                const uint32_t index = 32 * r + 4 * g + b;
                uint8_t* entry = tables.palette8 + index * 4;
                entry[0] = uint8_t(85 * b);
                entry[1] = uint8_t(36 * g + g / 2);
                entry[2] = uint8_t(36 * r + r / 2);
                entry[3] = 0;
                tables.greyOf8[index] = uint8_t((30 * entry[2] + 59 * entry[1] + 11 * entry[0]) / 100 / 16);
            }
    for (uint32_t i = 0; i < 16; ++i) {
        uint8_t* entry = tables.palette4 + i * 4;
        entry[0] = entry[1] = entry[2] = uint8_t(16 * i + 8);
        entry[3] = 0;
    }
    return tables;
}

const ColorTables& Tables()
{
    static const ColorTables tables = BuildColorTables();
    return tables;
}

// The rows of rect with their first column, as the caller's conversion sees them.
struct RowSpan {
    const uint8_t* in;
    uint8_t* out;
    uint32_t pixels;
};

bool Inside(const CBitmapBuffer& bitmap, const CRect& rect)
{
    return bitmap.GetData() && rect.left >= 0 && rect.top >= 0 && !rect.IsRectEmpty() &&
           int64_t(rect.right) <= int64_t(bitmap.GetWidth()) && int64_t(rect.bottom) <= int64_t(bitmap.GetHeight()) &&
           (uint64_t(uint32_t(rect.right)) * bitmap.GetBitsPerPixel() + 7) / 8 <= bitmap.GetStride();
}

void LogOutside(const CRect& rect, const wchar_t* function)
{
    RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"%1%: rectangle (%2%,%3%,%4%,%5%) not inside both bitmaps") %
                                          function % rect.left % rect.top % rect.right % rect.bottom);
}

// Calls convert(in, out, pixels) for each row of rect, starting at column `left` (already even
// for 4-bit sides).
template <typename Convert>
void ForEachRow(const CBitmapBuffer& source, CBitmapBuffer& target, int32_t left, int32_t top, int32_t bottom,
                uint32_t pixels, Convert convert)
{
    const size_t inOffset = size_t(left) * source.GetBitsPerPixel() / 8;
    const size_t outOffset = size_t(left) * target.GetBitsPerPixel() / 8;
    for (int32_t y = top; y < bottom; ++y)
        convert(source.GetData() + size_t(y) * source.GetStride() + inOffset,
                target.GetData() + size_t(y) * target.GetStride() + outOffset, pixels);
}

uint32_t Load32(const uint8_t* in)
{
    uint32_t p;
    std::memcpy(&p, in, 4);
    return p;
}

uint16_t Load16(const uint8_t* in)
{
    uint16_t p;
    std::memcpy(&p, in, 2);
    return p;
}

void Store16(uint8_t* out, uint16_t value) { std::memcpy(out, &value, 2); }
void Store32(uint8_t* out, uint32_t value) { std::memcpy(out, &value, 4); }

// The 4-bit grey level of one source pixel, per source depth.
uint8_t Grey32(const uint8_t* in)
{
    return uint8_t((30 * uint32_t(in[2]) + 59 * uint32_t(in[1]) + 11 * uint32_t(in[0])) / 100 >> 4);
}
uint8_t Grey24(const uint8_t* in) { return uint8_t((uint32_t(in[0]) + in[1] + in[2]) / 3 >> 4); }
uint8_t Grey16(const uint8_t* in)
{
    const uint32_t p = Load16(in);
    const uint32_t r = (p >> 7) & 0xF8, g = (p >> 2) & 0xF8, b = (p & 0x1F) * 8;
    return uint8_t((30 * r + 59 * g + 11 * b) / 100 >> 4);
}

// Two source pixels a byte; a right pixel past the source's last column counts as black.
template <uint32_t Bytes, typename Grey>
void ReduceTo4(const uint8_t* in, uint8_t* out, uint32_t pixels, uint32_t available, Grey grey)
{
    for (uint32_t x = 0; x < pixels; x += 2, in += 2 * Bytes) {
        const uint8_t right = x + 1 < available ? grey(in + Bytes) : 0;
        *out++ = uint8_t(grey(in) << 4 | right);
    }
}

bool ReduceRows(const CBitmapBuffer& source, CBitmapBuffer& target, const CRect& rect)
{
    const uint32_t from = source.GetBitsPerPixel();
    const uint32_t to = target.GetBitsPerPixel();
    const ColorTables& t = Tables();
    const uint32_t pixels = uint32_t(rect.Width());
    if (to == 4) {
        // Whole bytes: the left edge down and the right edge up to an even column.
        const int32_t left = rect.left & ~1;
        const uint32_t wide = (uint32_t(rect.right - left) + 1) & ~1u;
        if (uint64_t(uint32_t(left) + wide) / 2 > target.GetStride())
            return false;
        // The widened column is converted where the source has it.
        const uint64_t sourceEnd = std::min<uint64_t>(source.GetWidth(), uint64_t(source.GetStride()) * 8 / from);
        const uint32_t available = uint32_t(std::min<uint64_t>(uint32_t(left) + wide, sourceEnd) - uint32_t(left));
        auto reduce = [&](auto bytes, auto grey) {
            constexpr uint32_t kBytes = decltype(bytes)::value;
            ForEachRow(source, target, left, rect.top, rect.bottom, wide,
                       [&](const uint8_t* in, uint8_t* out, uint32_t n) { ReduceTo4<kBytes>(in, out, n, available, grey); });
        };
        switch (from) {
        case 32: reduce(std::integral_constant<uint32_t, 4>(), Grey32); return true;
        case 24: reduce(std::integral_constant<uint32_t, 3>(), Grey24); return true;
        case 16: reduce(std::integral_constant<uint32_t, 2>(), Grey16); return true;
        case 8: reduce(std::integral_constant<uint32_t, 1>(), [&t](const uint8_t* in) { return t.greyOf8[*in]; }); return true;
        default: return false;
        }
    }
    if (from == 32 && to == 16) {
        ForEachRow(source, target, rect.left, rect.top, rect.bottom, pixels, [](const uint8_t* in, uint8_t* out, uint32_t n) {
            for (uint32_t x = 0; x < n; ++x, in += 4, out += 2) {
                const uint32_t p = Load32(in);
                Store16(out, uint16_t(((p >> 9) & 0x7C00) | ((p >> 6) & 0x03E0) | ((p >> 3) & 0x001F)));
            }
        });
    } else if (from == 32 && to == 8) {
        ForEachRow(source, target, rect.left, rect.top, rect.bottom, pixels, [&t](const uint8_t* in, uint8_t* out, uint32_t n) {
            for (uint32_t x = 0; x < n; ++x, in += 4)
                *out++ = uint8_t(t.red[in[2]] + t.green[in[1]] + t.blue[in[0]]);
        });
    } else if (from == 24 && to == 16) {
        ForEachRow(source, target, rect.left, rect.top, rect.bottom, pixels, [](const uint8_t* in, uint8_t* out, uint32_t n) {
            for (uint32_t x = 0; x < n; ++x, in += 3, out += 2)
                Store16(out, uint16_t((in[0] >> 3) | ((uint32_t(in[1]) << 2) & 0x03E0) | ((uint32_t(in[2]) << 7) & 0x7C00)));
        });
    } else if (from == 24 && to == 8) {
        ForEachRow(source, target, rect.left, rect.top, rect.bottom, pixels, [&t](const uint8_t* in, uint8_t* out, uint32_t n) {
            for (uint32_t x = 0; x < n; ++x, in += 3)
                *out++ = uint8_t(t.red[in[2]] + t.green[in[1]] + t.blue[in[0]]);
        });
    } else if (from == 16 && to == 8) {
        // Each channel's five bits alone, so that no neighbour's bits move the index.
        ForEachRow(source, target, rect.left, rect.top, rect.bottom, pixels, [&t](const uint8_t* in, uint8_t* out, uint32_t n) {
            for (uint32_t x = 0; x < n; ++x, in += 2) {
                const uint32_t p = Load16(in);
                *out++ = uint8_t(t.red[(p >> 7) & 0xF8] + t.green[(p >> 2) & 0xF8] + t.blue[(p & 0x1F) * 8]);
            }
        });
    } else {
        return false;
    }
    return true;
}

// The palette's entries as 0x00RRGGBB words; entries it lacks are black.
void PaletteWords(const std::vector<uint8_t>& palette, uint32_t (&words)[256])
{
    const size_t entries = std::min<size_t>(palette.size() / 4, 256);
    for (size_t i = 0; i < entries; ++i)
        words[i] = uint32_t(palette[i * 4 + 2]) << 16 | uint32_t(palette[i * 4 + 1]) << 8 | palette[i * 4];
    std::fill(words + entries, words + 256, 0u);
}

} // namespace
} // namespace pixeldepthconversion

void InitColorTables()
{
    (void)pixeldepthconversion::Tables();
}

bool ReduceBitmapRect(const CBitmapBuffer& source, CBitmapBuffer& target, const CRect& rect)
{
    const uint32_t depth = source.GetBitsPerPixel();
    if (depth != 8 && depth != 16 && depth != 24 && depth != 32) {
        RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"cannot handle bit depth: %1%") % depth);
        return false;
    }
    const uint32_t to = target.GetBitsPerPixel();
    if (to >= depth || (to != 16 && to != 8 && to != 4))
        return false;
    if (!pixeldepthconversion::Inside(source, rect) || !pixeldepthconversion::Inside(target, rect)) {
        pixeldepthconversion::LogOutside(rect, L"ReduceBitmapRect");
        return false;
    }
    if (!pixeldepthconversion::ReduceRows(source, target, rect)) {
        pixeldepthconversion::LogOutside(rect, L"ReduceBitmapRect");
        return false;
    }
    return true;
}

bool ConvertBitmapRect(const CBitmapBuffer& source, CBitmapBuffer& target, const CRect& rect,
                       std::vector<uint8_t>& palette)
{
    using namespace pixeldepthconversion;
    const uint32_t depth = source.GetBitsPerPixel();
    if (target.GetBitsPerPixel() != 32 || (depth != 4 && depth != 8 && depth != 16 && depth != 24))
        return false;
    if (palette.empty() && (depth == 4 || depth == 8)) {
        const ColorTables& t = Tables();
        if (depth == 4)
            palette.assign(std::begin(t.palette4), std::end(t.palette4));
        else
            palette.assign(std::begin(t.palette8), std::end(t.palette8));
    }
    if (!Inside(source, rect) || !Inside(target, rect)) {
        LogOutside(rect, L"ConvertBitmapRect");
        return false;
    }
    const uint32_t pixels = uint32_t(rect.Width());
    switch (depth) {
    case 4: {
        uint32_t words[256];
        PaletteWords(palette, words);
        // Starts at the byte of the left column; an odd left column is the low nibble of its byte.
        const int32_t left = rect.left & ~1;
        const uint32_t skip = uint32_t(rect.left - left);
        ForEachRow(source, target, left, rect.top, rect.bottom, pixels, [&](const uint8_t* in, uint8_t* out, uint32_t n) {
            for (uint32_t x = skip; x < skip + n; ++x, out += 4)
                Store32(out + 4 * skip, words[(x & 1) ? (in[x / 2] & 0x0F) : (in[x / 2] >> 4)]);
        });
        return true;
    }
    case 8: {
        uint32_t words[256];
        PaletteWords(palette, words);
        ForEachRow(source, target, rect.left, rect.top, rect.bottom, pixels, [&words](const uint8_t* in, uint8_t* out, uint32_t n) {
            for (uint32_t x = 0; x < n; ++x, out += 4)
                Store32(out, words[in[x]]);
        });
        return true;
    }
    case 16:
        ForEachRow(source, target, rect.left, rect.top, rect.bottom, pixels, [](const uint8_t* in, uint8_t* out, uint32_t n) {
            for (uint32_t x = 0; x < n; ++x, in += 2, out += 4) {
                const uint32_t p = Load16(in);
                Store32(out, ((p << 6) & 0xF800) | ((p & 0x1F) << 3) | ((p << 9) & 0xF80000));
            }
        });
        return true;
    default:
        // One byte order for 24 bits everywhere: blue, green, red.
        ForEachRow(source, target, rect.left, rect.top, rect.bottom, pixels, [](const uint8_t* in, uint8_t* out, uint32_t n) {
            for (uint32_t x = 0; x < n; ++x, in += 3, out += 4)
                Store32(out, uint32_t(in[2]) << 16 | uint32_t(in[1]) << 8 | in[0]);
        });
        return true;
    }
}

void SetAlphaOpaque(uint8_t* bytes, size_t length)
{
    for (size_t i = 3; i < length; i += 4)
        bytes[i] = 255;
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

} // namespace rdgui
