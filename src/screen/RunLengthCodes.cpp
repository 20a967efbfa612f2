/*
 * Codes rectangles of pixels as run-length data and decodes such data back into bitmaps. The
 * writers go through Encode, which checks the rectangle and has EncodeRows feed mapped pixels to a
 * RunWriter; that merges equal neighbours and appends to the target buffer. The readers check the
 * rectangle with CheckTarget, then Decode, DecodeTarget and DecodeRows turn the table, the pixel
 * width and the CPU's store width into template choices. The row loop chosen is handed a run
 * reader, MarkerRuns or Runs128, and a PixelMap for the values.
 */
#include "screen/RunLengthCodes.h"

#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"

#include <boost/format.hpp>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <new>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace rdshared {

namespace {

// Zero stands for a width these codes don't handle, such as 24 bits. Callers refuse it, so later
// code can divide by the result and take anything but 1 and 2 as 4.
uint32_t PixelBytes(const CBitmapBuffer& bitmap)
{
    const uint32_t bits = bitmap.GetBitsPerPixel();
    return bits == 8 || bits == 16 || bits == 32 ? bits / 8 : 0;
}

// One byte gives 0xFF, two give 0xFFFF. Four bytes take the constant because shifting a 32-bit
// value by 32 is undefined.
uint32_t UnitMask(uint32_t unitBytes)
{
    return unitBytes >= 4 ? 0xFFFFFFFFu : (1u << (8 * unitBytes)) - 1;
}

uint32_t ReadPixel(const uint8_t* p, uint32_t pixelBytes)
{
    switch (pixelBytes) {
    case 1:
        return *p;
    case 2: {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    default: {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    }
}

// Writes the coded runs of one walk over the rectangle. Map turns a pixel into the value coded.
class RunWriter {
public:
    // The marker is cut to the unit width so that it can equal a masked pixel value. The
    // initializer reads m_mask, so m_mask has to stay declared before m_marker.
    RunWriter(ResizableBuffer& target, uint32_t unitBytes, uint32_t marker, uint32_t maxRun, bool code128)
        : m_target(target), m_unit(unitBytes), m_mask(UnitMask(unitBytes)), m_marker(marker & m_mask),
          m_maxRun(maxRun), m_code128(code128)
    {
    }

    void Start(uint32_t firstValue) { m_value = m_code128 ? 255 : ~firstValue & m_mask; }

    // Room for every unit that a row of `pixels` and the run pending before it can need.
    void BeginRow(uint32_t pixels)
    {
        // A pixel costs at most three units, when it is a lone marker value, and the run left open
        // by the row before costs up to three more. For 100 pixels in 2-byte units that is 303
        // units, or 606 bytes. The product is 64-bit so that the limit check sees the true size.
        const uint64_t bytes = (uint64_t(pixels) * 3 + 3) * m_unit;
        if (bytes > std::numeric_limits<uint32_t>::max())
            throw std::bad_alloc();
        m_start = m_out = m_target.GetWritePointer(uint32_t(bytes));
    }
    // Commits just the bytes written, not the worst case reserved. A run still open stays in
    // m_value and m_length and is written into a later row's space.
    void EndRow() { m_target.Advance(uint32_t(m_out - m_start)); }

    void Add(uint32_t value)
    {
        value &= m_mask;
        // A full run is closed even when the next pixel matches, so that the count fits its unit:
        // with a limit of 255, 300 equal pixels become runs of 255 and 45.
        if (value == m_value && m_length < m_maxRun) {
            ++m_length;
            return;
        }
        Flush();
        m_value = value;
        m_length = 1;
    }

    void Flush()
    {
        if (m_length == 0)
            return;
        if (m_code128) {
            // Two equal indexes cost two bytes either way, so the run form starts to pay at three:
            // index 5 seven times becomes 0x85, 7.
            if (m_length >= 3) {
                *m_out++ = uint8_t(m_value | 0x80);
                *m_out++ = uint8_t(m_length);
            } else {
                for (uint32_t i = 0; i < m_length; ++i)
                    *m_out++ = uint8_t(m_value);
            }
        } else if (m_length >= 3 || m_value == m_marker) {
            // A pixel equal to the marker takes this form even when alone, since the bare unit
            // would be read as the start of a run. With marker 255, one pixel of 255 becomes 255,
            // 255, 1.
            Put(m_marker);
            Put(m_value);
            Put(m_length);
        } else {
            for (uint32_t i = 0; i < m_length; ++i)
                Put(m_value);
        }
        m_length = 0;
    }

private:
    // Low byte first on any host: 0xB09E in 2-byte units goes out as 0x9E, 0xB0.
    void Put(uint32_t unit)
    {
        for (uint32_t b = 0; b < m_unit; ++b)
            *m_out++ = uint8_t(unit >> (8 * b));
    }

    ResizableBuffer& m_target;
    const uint32_t m_unit;
    const uint32_t m_mask;
    const uint32_t m_marker;
    const uint32_t m_maxRun;
    const bool m_code128;
    uint32_t m_value = 0;
    uint32_t m_length = 0;
    uint8_t* m_start = nullptr;
    uint8_t* m_out = nullptr;
};

// Inside this template PixelBytes is the compile-time width, not the function of that name. The
// row `first` has to lie above rect.bottom, as its first pixel is read before the loop; Encode
// sees to that.
template <uint32_t PixelBytes, class Map>
void EncodeRows(const CRect& rect, const CBitmapBuffer& source, int64_t first, int32_t step, RunWriter& writer, Map map)
{
    const uint32_t width = uint32_t(rect.right - rect.left);
    const size_t stride = source.GetStride();
    const uint8_t* base = source.GetData() + size_t(rect.left) * PixelBytes;
    writer.Start(map(ReadPixel(base + size_t(first) * stride, PixelBytes)));
    // The 64-bit y can't overflow when a large step is added near the end of the int32 range.
    for (int64_t y = first; y < rect.bottom; y += step) {
        writer.BeginRow(width);
        const uint8_t* p = base + size_t(y) * stride;
        for (uint32_t x = 0; x < width; ++x, p += PixelBytes)
            writer.Add(map(ReadPixel(p, PixelBytes)));
        writer.EndRow();
    }
    // The last run is still pending here; a row of zero pixels reserves the three units it may
    // need.
    writer.BeginRow(0);
    writer.Flush();
    writer.EndRow();
}

template <class Map>
bool Encode(const CRect& rect, const CBitmapBuffer& source, int32_t step, int32_t offset, RunWriter& writer, Map map)
{
    const uint32_t pixelBytes = PixelBytes(source);
    // A step below 1 would keep the row loop from ending, and the checks on left and top make the
    // later casts to unsigned keep their values.
    if (step < 1 || offset < 0 || pixelBytes == 0 || rect.left < 0 || rect.top < 0)
        return false;
    if (rect.left >= rect.right || rect.top >= rect.bottom)
        return true;
    // Right and bottom are exclusive here, so they may equal the bitmap's width and height.
    if (!source.GetData() || uint32_t(rect.right) > source.GetWidth() || uint32_t(rect.bottom) > source.GetHeight() ||
        uint64_t(uint32_t(rect.right)) * pixelBytes > source.GetStride())
        return false;
    // The sum is 64-bit because top plus a large offset can pass the int32 range. An offset that
    // skips every row leaves nothing to code, which counts as success.
    const int64_t first = int64_t(rect.top) + offset;
    if (first >= rect.bottom)
        return true;
    if (pixelBytes == 1)
        EncodeRows<1>(rect, source, first, step, writer, map);
    else if (pixelBytes == 2)
        EncodeRows<2>(rect, source, first, step, writer, map);
    else
        EncodeRows<4>(rect, source, first, step, writer, map);
    return true;
}

// The destination rows of a reader: the rectangle's columns and rows inclusive, checked.
struct Target {
    uint8_t* base = nullptr; // column left of row 0
    size_t stride = 0;
    uint32_t pixelBytes = 0;
    uint32_t width = 0;
};

// `line` names the refusal for the limiter.
bool CheckTarget(const wchar_t* name, const wchar_t* line, const CRect& rect, const CBitmapBuffer& bitmap, int32_t step,
                 int32_t offset, Target& target, rdhelper::LogRepeatLimiter* log)
{
    target.pixelBytes = PixelBytes(bitmap);
    // Right and bottom are inclusive here, so they must stay below the width and height, unlike in
    // Encode. Testing left <= right before the cast rules out a negative right. When top is
    // greater than bottom there are no rows, and bottom goes unchecked.
    if (step >= 1 && offset >= 0 && target.pixelBytes && bitmap.GetData() && rect.left >= 0 && rect.top >= 0 &&
        rect.left <= rect.right && uint32_t(rect.right) < bitmap.GetWidth() &&
        (rect.top > rect.bottom || uint32_t(rect.bottom) < bitmap.GetHeight()) &&
        (uint64_t(uint32_t(rect.right)) + 1) * target.pixelBytes <= bitmap.GetStride()) {
        target.stride = bitmap.GetStride();
        target.base = bitmap.GetData() + size_t(rect.left) * target.pixelBytes;
        target.width = uint32_t(rect.right - rect.left) + 1;
        return true;
    }
    RD_LOG_LIMITED_IF(log, line, rdhelper::LogLevel::Error,
                      boost::wformat(L"%1%: rectangle (%2%, %3%, %4%, %5%) outside the bitmap") % name % rect.left %
                          rect.top % rect.right % rect.bottom);
    return false;
}

// The unit of Unit bytes at p, little-endian.
template <uint32_t Unit>
uint32_t LoadUnit(const uint8_t* p)
{
    if constexpr (Unit == 1) {
        return *p;
    } else if constexpr (Unit == 2) {
        return uint32_t(p[0]) | uint32_t(p[1]) << 8;
    } else {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
}

// Turns a coded value into a pixel: through the table when there is one (false for an index
// beyond it), else as it is with an opaque top byte for 32-bit pixels.
template <class Pixel, bool HasTable>
struct PixelMap {
    // Borrowed from the caller, not copied, so it has to outlive the decoding. Both fields go
    // unread when HasTable is false.
    const uint8_t* table;
    uint32_t entries;

    bool operator()(uint32_t value, Pixel& pixel) const
    {
        if constexpr (!HasTable) {
            pixel = Pixel(sizeof(Pixel) == 4 ? value | 0xFF000000u : value);
            return true;
        } else {
            if (value >= entries)
                return false;
            std::memcpy(&pixel, table + size_t(value) * sizeof(Pixel), sizeof(Pixel));
            return true;
        }
    }
};

// The runs of the marker code in units of Unit bytes.
template <uint32_t Unit>
struct MarkerRuns {
    const uint8_t* p;
    const uint8_t* end;
    uint32_t marker;

    // The next run's value and count; false at the end of the stream.
    bool Next(uint32_t& value, uint32_t& count)
    {
        if (size_t(end - p) < Unit)
            return false;
        value = LoadUnit<Unit>(p);
        p += Unit;
        // A pixel equal to the marker can arrive only in the three-unit form. With marker 255, the
        // bytes 7, 255, 9, 4 yield 7 once, then 9 four times.
        if (value != marker) {
            count = 1;
            return true;
        }
        // A marker without its full value and count ends the stream. By then p stands past the
        // marker, so a caller has to stop at the first false; another call could take the leftover
        // bytes for a new unit.
        if (size_t(end - p) < 2 * Unit)
            return false;
        value = LoadUnit<Unit>(p);
        count = LoadUnit<Unit>(p + Unit);
        p += 2 * Unit;
        return true;
    }
};

// The runs of the 128-code.
struct Runs128 {
    const uint8_t* p;
    const uint8_t* end;

    bool Next(uint32_t& value, uint32_t& count)
    {
        if (p == end)
            return false;
        value = *p++;
        if (value < 0x80) {
            count = 1;
            return true;
        }
        if (p == end)
            return false;
        // Strips the run flag: 0x85, 7 yields index 5 seven times. A count of 0 is handed on as it
        // stands.
        value &= 0x7F;
        count = *p++;
        return true;
    }
};

// The row loop, once per store width.
#define RD_RLE_NAMESPACE rle_stores16
#define RD_RLE_TARGET
// The row loop is compiled once per setting of these macros, each time in its own namespace, so
// the variants can share a name. This one asks for no extra CPU features and serves as the
// fallback.
#define RD_RLE_VECTOR 16
#include "screen/RunLengthRows.inc"
#undef RD_RLE_NAMESPACE
#undef RD_RLE_TARGET
#undef RD_RLE_VECTOR
#if defined(__x86_64__)
#define RD_RLE_NAMESPACE rle_stores32
// The attribute enables AVX2 just for the functions that carry it. They may run only on a CPU that
// WidestStores has found to have it.
#define RD_RLE_TARGET __attribute__((target("avx2")))
#define RD_RLE_VECTOR 32
#include "screen/RunLengthRows.inc"
#undef RD_RLE_NAMESPACE
#undef RD_RLE_TARGET
#undef RD_RLE_VECTOR
#define RD_RLE_NAMESPACE rle_stores64
#define RD_RLE_TARGET __attribute__((target("avx512f,avx512bw")))
#define RD_RLE_VECTOR 64
#include "screen/RunLengthRows.inc"
#undef RD_RLE_NAMESPACE
#undef RD_RLE_TARGET
#undef RD_RLE_VECTOR
#endif

std::atomic<RunLengthStores> g_storesAsked{RunLengthStores::Widest};

RunLengthStores WidestStores()
{
#if defined(__x86_64__)
    // The CPU is queried once, on the first call; later calls reuse the answer.
    static const RunLengthStores widest = [] {
        __builtin_cpu_init();
        // Both features are needed, as the 64-byte variant is compiled for both.
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"))
            return RunLengthStores::Bytes64;
        if (__builtin_cpu_supports("avx2"))
            return RunLengthStores::Bytes32;
        return RunLengthStores::Bytes16;
    }();
    return widest;
#else
    return RunLengthStores::Bytes16;
#endif
}

template <class Pixel, bool HasTable, class Runs>
bool DecodeRows(const CRect& rect, const Target& target, int32_t step, int32_t offset, Runs runs,
                const PixelMap<Pixel, HasTable> map)
{
    const RunLengthStores widest = WidestStores();
    // Relaxed order is enough, as the value guards no other data. It is loaded once, so a change
    // made during a decode doesn't affect that decode.
    const RunLengthStores asked = g_storesAsked.load(std::memory_order_relaxed);
    // The comparison relies on the enumerators rising with the width. Asking for Bytes64 on a CPU
    // that stops at AVX2 gives Bytes32, while Bytes16 is always honoured.
    const RunLengthStores stores = asked == RunLengthStores::Widest || asked > widest ? widest : asked;
#if defined(__x86_64__)
    if (stores == RunLengthStores::Bytes64)
        return rle_stores64::DecodeRows(rect, target, step, offset, runs, map);
    if (stores == RunLengthStores::Bytes32)
        return rle_stores32::DecodeRows(rect, target, step, offset, runs, map);
#endif
    return rle_stores16::DecodeRows(rect, target, step, offset, runs, map);
}

template <bool HasTable, class Runs>
bool DecodeTarget(const CRect& rect, const Target& target, int32_t step, int32_t offset, Runs runs,
                  const void* table, uint32_t tableBytes)
{
    const auto* bytes = static_cast<const uint8_t*>(table);
    // Counts whole entries: 7 table bytes for 16-bit pixels make 3, and the odd byte is never
    // indexed. CheckTarget has already ruled out a pixelBytes of zero.
    const uint32_t entries = HasTable ? tableBytes / target.pixelBytes : 0;
    switch (target.pixelBytes) {
    case 1:
        return DecodeRows(rect, target, step, offset, runs, PixelMap<uint8_t, HasTable>{bytes, entries});
    case 2:
        return DecodeRows(rect, target, step, offset, runs, PixelMap<uint16_t, HasTable>{bytes, entries});
    default:
        return DecodeRows(rect, target, step, offset, runs, PixelMap<uint32_t, HasTable>{bytes, entries});
    }
}

// Turns the null test on the table into a template argument, so that the lookup for each value
// needs no such test.
template <class Runs>
bool Decode(const CRect& rect, const Target& target, int32_t step, int32_t offset, Runs runs, const void* table,
            uint32_t tableBytes)
{
    if (table)
        return DecodeTarget<true>(rect, target, step, offset, runs, table, tableBytes);
    return DecodeTarget<false>(rect, target, step, offset, runs, table, tableBytes);
}

} // namespace

RunLengthStores SetRunLengthStores(RunLengthStores stores)
{
    return g_storesAsked.exchange(stores);
}

bool RunLengthEncode128(const CRect& rect, const CBitmapBuffer& source, ResizableBuffer& target, int32_t step,
                        int32_t offset, const CColorHash& hash)
{
    RunWriter writer(target, 1, 0, 127, true);
    // Bit 7 marks a run in this code, so an index has to stay within the low 7 bits.
    return Encode(rect, source, step, offset, writer, [&](uint32_t pixel) { return uint32_t(hash.Find(pixel)) & 0x7F; });
}

bool RunLengthEncodeMarker(const CRect& rect, const CBitmapBuffer& source, ResizableBuffer& target, int32_t step,
                           int32_t offset, const CColorHash& hash, uint32_t marker)
{
    // Units are one byte whatever the bitmap's pixel width, since indexes are coded rather than
    // pixels.
    RunWriter writer(target, 1, marker, 255, false);
    return Encode(rect, source, step, offset, writer, [&](uint32_t pixel) { return uint32_t(hash.Find(pixel)); });
}

bool RunLengthEncodeMarker(const CRect& rect, const CBitmapBuffer& source, ResizableBuffer& target, int32_t step,
                           int32_t offset, const CSimpleHash* hash, uint32_t marker)
{
    // The width is needed before Encode checks it, because it also sets the writer's unit.
    const uint32_t unit = PixelBytes(source);
    if (unit == 0)
        return false;
    RunWriter writer(target, unit, marker, 255, false);
    if (hash)
        return Encode(rect, source, step, offset, writer, [&](uint32_t pixel) { return uint32_t(hash->Lookup(pixel)); });
    return Encode(rect, source, step, offset, writer, [](uint32_t pixel) { return pixel; });
}

bool RunLengthDecodeMarker(const CRect& rect, CBitmapBuffer& target, const uint8_t* data, uint32_t length,
                           int32_t step, int32_t offset, const void* table, uint32_t tableBytes, uint32_t marker,
                           uint32_t unitBytes, rdhelper::LogRepeatLimiter* log)
{
    Target rows;
    if (!CheckTarget(L"RunLengthDecodeMarker", L"RunLengthDecodeMarker: rectangle outside the bitmap", rect, target,
                     step, offset, rows, log))
        return false;
    // Null data acts as an empty stream whatever length says, so the first Next returns false.
    const uint8_t* end = data ? data + length : data;
    marker &= UnitMask(unitBytes);
    // The unit size is independent of the target's pixel width: byte units can fill 16-bit pixels
    // through a table. Sizes other than 1, 2 and 4 are refused with nothing written.
    switch (unitBytes) {
    case 1:
        return Decode(rect, rows, step, offset, MarkerRuns<1>{data, end, marker}, table, tableBytes);
    case 2:
        return Decode(rect, rows, step, offset, MarkerRuns<2>{data, end, marker}, table, tableBytes);
    case 4:
        return Decode(rect, rows, step, offset, MarkerRuns<4>{data, end, marker}, table, tableBytes);
    default:
        return false;
    }
}

bool RunLengthDecode128(const CRect& rect, CBitmapBuffer& target, const uint8_t* data, uint32_t length, int32_t step,
                        int32_t offset, const void* table, uint32_t tableBytes, rdhelper::LogRepeatLimiter* log)
{
    if (!table) {
        RD_LOG_LIMITED_IF(log, L"RLE_Decode128: coltable == NULL", rdhelper::LogLevel::Error,
                          std::wstring(L"RLE_Decode128: coltable == NULL"));
        return false;
    }
    Target rows;
    if (!CheckTarget(L"RunLengthDecode128", L"RunLengthDecode128: rectangle outside the bitmap", rect, target, step,
                     offset, rows, log))
        return false;
    return Decode(rect, rows, step, offset, Runs128{data, data ? data + length : data}, table, tableBytes);
}

} // namespace rdshared
