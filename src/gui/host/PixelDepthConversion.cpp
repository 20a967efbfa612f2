#include "gui/host/PixelDepthConversion.h"

#include "core/BCommand.h"
#include "core/LittleEndian.h"
#include "core/Logging.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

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

// Pixel words read and written in place: rows of wrapped bitmaps need not be aligned.
typedef uint32_t Word32 __attribute__((aligned(1), may_alias));
typedef uint16_t Word16 __attribute__((aligned(1), may_alias));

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

// 24-bit pixels as words 0x00b2b1b0. Where the processor has byte shuffles, four pixels a step;
// each step reads 16 bytes, so the last two pixels of a row go one by one.
#ifdef __SSE2__
__attribute__((target("ssse3"))) uint32_t Unpack24Shuffled(const uint8_t* in, Word32* out, uint32_t n)
{
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    uint32_t i = 0;
    for (; i + 6 <= n; i += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * i)), spread));
    return i;
}
#endif

void Unpack24(const uint8_t* in, Word32* out, uint32_t n)
{
    uint32_t i = 0;
#ifdef __SSE2__
    static const bool shuffles = __builtin_cpu_supports("ssse3");
    if (shuffles)
        i = Unpack24Shuffled(in, out, n);
#endif
    for (; i < n; ++i)
        out[i] = uint32_t(in[3 * i + 2]) << 16 | uint32_t(in[3 * i + 1]) << 8 | in[3 * i];
}

// Row kernels of 24-bit sources, and the 4-bit ones, work a stretch of the row at a time.
constexpr uint32_t kStretch = 512;

// The 4-bit grey level of pixel i of a row, per source depth: the grey level's top four bits.
// 32 and 24-bit rows are taken a stretch at a time (GreysOfWords).
struct Grey32 {
    static constexpr uint32_t kBytes = 4;
};
struct Grey24 {
    static constexpr uint32_t kBytes = 3;
};
struct Grey16 {
    static constexpr uint32_t kBytes = 2;
    uint8_t operator()(const uint8_t* row, uint32_t i) const
    {
        const uint32_t p = reinterpret_cast<const Word16*>(row)[i];
        const uint32_t r = (p >> 7) & 0xF8, g = (p >> 2) & 0xF8, b = (p & 0x1F) * 8;
        return uint8_t((30 * r + 59 * g + 11 * b) / 100 >> 4);
    }
};
struct Grey8 {
    static constexpr uint32_t kBytes = 1;
    const uint8_t* greys;
    uint8_t operator()(const uint8_t* row, uint32_t i) const { return greys[row[i]]; }
};

// The 4-bit greys of words 0x00RRGGBB (weighted: (30R + 59G + 11B) / 100, else the channels'
// mean), four of the grey's top bits each. In SSE2 steps the divisions are multiplications that
// give the same quotients over the whole range: s / 1600 = ((s >> 6) * 2622) >> 16 for s up to
// 25500, s / 48 = (s * 1366) >> 16 for s up to 765.
template <bool Weighted>
void GreysOfWords(const Word32* words, uint8_t* greys, uint32_t n)
{
    uint32_t i = 0;
#ifdef __SSE2__
    const __m128i low = _mm_set1_epi32(0xFF);
    const __m128i redWeight = _mm_set1_epi32(30), greenWeight = _mm_set1_epi32(59), blueWeight = _mm_set1_epi32(11);
    auto greysOf = [&](__m128i p) {
        const __m128i r = _mm_and_si128(_mm_srli_epi32(p, 16), low), g = _mm_and_si128(_mm_srli_epi32(p, 8), low),
                      b = _mm_and_si128(p, low);
        if constexpr (Weighted) {
            // The products and their sum stay below 0x10000 in the low half of each lane.
            const __m128i sum = _mm_add_epi32(_mm_add_epi32(_mm_mullo_epi16(r, redWeight), _mm_mullo_epi16(g, greenWeight)),
                                              _mm_mullo_epi16(b, blueWeight));
            return _mm_mulhi_epu16(_mm_srli_epi32(sum, 6), _mm_set1_epi32(2622));
        } else {
            return _mm_mulhi_epu16(_mm_add_epi32(_mm_add_epi32(r, g), b), _mm_set1_epi32(1366));
        }
    };
    for (; i + 8 <= n; i += 8) {
        const __m128i first = greysOf(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words + i)));
        const __m128i second = greysOf(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words + i + 4)));
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(first, second), _mm_setzero_si128());
        _mm_storel_epi64(reinterpret_cast<__m128i*>(greys + i), bytes);
    }
#endif
    for (; i < n; ++i) {
        const uint32_t p = words[i], r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        greys[i] = uint8_t(Weighted ? (30 * r + 59 * g + 11 * b) / 100 >> 4 : (r + g + b) / 3 >> 4);
    }
}

// Two pixels a byte, the left one high. The greys of a stretch of the row are worked out first,
// then packed: two plain loops that the compiler widens, where one would not be. `available`
// source pixels of the `pixels` (even) exist; a right pixel past them is black.
template <typename Grey>
void ReduceTo4(const uint8_t* in, uint8_t* out, uint32_t pixels, uint32_t available, Grey grey)
{
    if constexpr (Grey::kBytes == 1) {
        // Table lookups gain nothing from the split.
        const uint32_t pairs = std::min(pixels, available) / 2;
        for (uint32_t i = 0; i < pairs; ++i)
            out[i] = uint8_t(grey(in, 2 * i) << 4 | grey(in, 2 * i + 1));
        for (uint32_t x = 2 * pairs; x < pixels; x += 2)
            out[x / 2] = uint8_t((x < available ? grey(in, x) << 4 : 0) | (x + 1 < available ? grey(in, x + 1) : 0));
        return;
    }
    uint8_t greys[kStretch];
    for (uint32_t start = 0; start < pixels; start += kStretch) {
        const uint32_t n = std::min(kStretch, pixels - start);
        const uint32_t have = std::min(n, available - std::min(available, start));
        const uint8_t* row = in + size_t(start) * Grey::kBytes;
        if constexpr (Grey::kBytes == 3) {
            uint32_t words[kStretch];
            Unpack24(row, words, have);
            GreysOfWords<false>(words, greys, have);
        } else if constexpr (Grey::kBytes == 4) {
            GreysOfWords<true>(reinterpret_cast<const Word32*>(row), greys, have);
        } else {
            for (uint32_t i = 0; i < have; ++i)
                greys[i] = grey(row, i);
        }
        for (uint32_t i = have; i < n; ++i)
            greys[i] = 0;
        uint8_t* packed = out + start / 2;
        for (uint32_t i = 0; i < n / 2; ++i)
            packed[i] = uint8_t(greys[2 * i] << 4 | greys[2 * i + 1]);
    }
}

uint16_t To555(uint32_t p)
{
    return uint16_t(((p >> 9) & 0x7C00) | ((p >> 6) & 0x03E0) | ((p >> 3) & 0x001F));
}

void Reduce32To16(const uint8_t* in, uint8_t* out, uint32_t n)
{
    const Word32* from = reinterpret_cast<const Word32*>(in);
    Word16* to = reinterpret_cast<Word16*>(out);
    uint32_t i = 0;
#ifdef __SSE2__
    // Eight pixels a step; every 5-5-5 value is below 0x8000, so the signed pack keeps it.
    const __m128i red = _mm_set1_epi32(0x7C00), green = _mm_set1_epi32(0x03E0), blue = _mm_set1_epi32(0x001F);
    auto pack = [&](__m128i p) {
        return _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_srli_epi32(p, 9), red), _mm_and_si128(_mm_srli_epi32(p, 6), green)),
                            _mm_and_si128(_mm_srli_epi32(p, 3), blue));
    };
    for (; i + 8 <= n; i += 8) {
        const __m128i low = pack(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
        const __m128i high = pack(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 4)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_packs_epi32(low, high));
    }
#endif
    for (; i < n; ++i)
        to[i] = To555(from[i]);
}

void Reduce24To16(const uint8_t* in, uint8_t* out, uint32_t n)
{
    uint32_t words[kStretch];
    for (uint32_t start = 0; start < n; start += kStretch) {
        const uint32_t m = std::min(kStretch, n - start);
        Unpack24(in + size_t(start) * 3, words, m);
        Reduce32To16(reinterpret_cast<const uint8_t*>(words), out + size_t(start) * 2, m);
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
        auto reduce = [&](auto grey) {
            ForEachRow(source, target, left, rect.top, rect.bottom, wide,
                       [&](const uint8_t* in, uint8_t* out, uint32_t n) { ReduceTo4(in, out, n, available, grey); });
        };
        switch (from) {
        case 32: reduce(Grey32()); return true;
        case 24: reduce(Grey24()); return true;
        case 16: reduce(Grey16()); return true;
        case 8: reduce(Grey8{t.greyOf8}); return true;
        default: return false;
        }
    }
    if (from == 32 && to == 16) {
        ForEachRow(source, target, rect.left, rect.top, rect.bottom, pixels, Reduce32To16);
    } else if (from == 24 && to == 16) {
        ForEachRow(source, target, rect.left, rect.top, rect.bottom, pixels, Reduce24To16);
    } else if (from == 32 && to == 8) {
        ForEachRow(source, target, rect.left, rect.top, rect.bottom, pixels, [&t](const uint8_t* in, uint8_t* out, uint32_t n) {
            for (uint32_t x = 0; x < n; ++x, in += 4)
                out[x] = uint8_t(t.red[in[2]] + t.green[in[1]] + t.blue[in[0]]);
        });
    } else if (from == 24 && to == 8) {
        ForEachRow(source, target, rect.left, rect.top, rect.bottom, pixels, [&t](const uint8_t* in, uint8_t* out, uint32_t n) {
            for (uint32_t x = 0; x < n; ++x, in += 3)
                out[x] = uint8_t(t.red[in[2]] + t.green[in[1]] + t.blue[in[0]]);
        });
    } else if (from == 16 && to == 8) {
        // Each channel's five bits alone, so that no neighbour's bits move the index.
        ForEachRow(source, target, rect.left, rect.top, rect.bottom, pixels, [&t](const uint8_t* in, uint8_t* out, uint32_t n) {
            const Word16* row = reinterpret_cast<const Word16*>(in);
            for (uint32_t x = 0; x < n; ++x) {
                const uint32_t p = row[x];
                out[x] = uint8_t(t.red[(p >> 7) & 0xF8] + t.green[(p >> 2) & 0xF8] + t.blue[(p & 0x1F) * 8]);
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

void FillDefaultPalette8(uint8_t* palette)
{
    const uint8_t* from = pixeldepthconversion::Tables().palette8;
    for (uint32_t i = 0; i < 256; ++i)
        std::memcpy(palette + i * 4, from + i * 4, 3);
}

void FillDefaultPalette4(uint8_t* palette)
{
    const uint8_t* from = pixeldepthconversion::Tables().palette4;
    for (uint32_t i = 0; i < 16; ++i)
        std::memcpy(palette + i * 4, from + i * 4, 3);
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
        // Both pixels of each byte value at once, the left one first in memory.
        uint64_t pairs[256];
        for (uint32_t b = 0; b < 256; ++b)
            pairs[b] = words[b >> 4] | uint64_t(words[b & 0x0F]) << 32;
        ForEachRow(source, target, left, rect.top, rect.bottom, pixels, [&](const uint8_t* in, uint8_t* out, uint32_t n) {
            Word32* row = reinterpret_cast<Word32*>(out);
            const uint32_t end = skip + n;
            uint32_t x = skip;
            if (x & 1) {
                row[x] = words[in[x / 2] & 0x0F];
                ++x;
            }
            for (; x + 2 <= end; x += 2)
                std::memcpy(row + x, &pairs[in[x / 2]], 8);
            if (x < end)
                row[x] = words[in[x / 2] >> 4];
        });
        return true;
    }
    case 8: {
        uint32_t words[256];
        PaletteWords(palette, words);
        ForEachRow(source, target, rect.left, rect.top, rect.bottom, pixels, [&words](const uint8_t* in, uint8_t* out, uint32_t n) {
            Word32* row = reinterpret_cast<Word32*>(out);
            for (uint32_t x = 0; x < n; ++x)
                row[x] = words[in[x]];
        });
        return true;
    }
    case 16:
        ForEachRow(source, target, rect.left, rect.top, rect.bottom, pixels, [](const uint8_t* in, uint8_t* out, uint32_t n) {
            const Word16* from = reinterpret_cast<const Word16*>(in);
            Word32* row = reinterpret_cast<Word32*>(out);
            for (uint32_t x = 0; x < n; ++x) {
                const uint32_t p = from[x];
                row[x] = ((p << 6) & 0xF800) | ((p & 0x1F) << 3) | ((p << 9) & 0xF80000);
            }
        });
        return true;
    default:
        // One byte order for 24 bits everywhere: blue, green, red.
        ForEachRow(source, target, rect.left, rect.top, rect.bottom, pixels, [](const uint8_t* in, uint8_t* out, uint32_t n) {
            Unpack24(in, reinterpret_cast<Word32*>(out), n);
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
