#include "media/video/VideoConverters.h"

#include "core/Logging.h"
#include "media/video/VideoJpegDecoder.h"

#include <boost/format.hpp>

#include <algorithm>
#include <atomic>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rdmultimedia {

namespace {

// RGB pixels are B, G, R in memory (what the capture's 32-bit frames and the JPEG decoder give).
constexpr int kBlue = 0;
constexpr int kGreen = 1;
constexpr int kRed = 2;

inline uint8_t Clamp(int value) { return uint8_t(value < 0 ? 0 : value > 255 ? 255 : value); }

inline uint8_t LumaOf(int r, int g, int b) { return uint8_t(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16); }
inline uint8_t CbOf(int r, int g, int b) { return uint8_t(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128); }
inline uint8_t CrOf(int r, int g, int b) { return uint8_t(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128); }

// The YUV to RGB terms as 16-bit fixed point: (x · 128 · k) >> 16 is x · k / 512, so that the
// coefficients 2 × (298, 409, 100, 208, 516) give x · coefficient / 256. The vector path computes
// exactly this (a signed multiply's high half), so both paths give the same pixels.
inline int Term(int x, int k) { return (int32_t(int16_t(x * 128)) * k) >> 16; }
constexpr int kLuma = 596, kVToR = 818, kUToG = -200, kVToG = -416, kUToB = 1032;

// What a pair of chroma samples adds to each colour of the pixels it covers.
struct ChromaTerms {
    int r, g, b;
};
inline ChromaTerms ChromaOf(int u, int v)
{
    const int d = u - 128;
    const int e = v - 128;
    return {Term(e, kVToR), Term(d, kUToG) + Term(e, kVToG), Term(d, kUToB)};
}

template <int Bytes>
inline void PutPixel(uint8_t* to, int y, const ChromaTerms& c)
{
    const int luma = Term(y - 16, kLuma);
    const uint8_t b = Clamp(luma + c.b);
    const uint8_t g = Clamp(luma + c.g);
    const uint8_t r = Clamp(luma + c.r);
    if constexpr (Bytes == 4) {
        const uint32_t word = uint32_t(b) | uint32_t(g) << 8 | uint32_t(r) << 16;
        std::memcpy(to, &word, 4);
    } else {
        to[0] = b;
        to[1] = g;
        to[2] = r;
    }
}

// Byte positions within a two-pixel group of the packed layouts.
struct PackedLayout {
    int y0, u, y1, v;
};
constexpr PackedLayout kYuy2{0, 1, 2, 3};
constexpr PackedLayout kUyvy{1, 0, 3, 2};
inline const PackedLayout& LayoutOf(uint32_t format) { return format == RDC_UYVY ? kUyvy : kYuy2; }

inline uint8_t* Row(uint8_t* data, int32_t stride, uint32_t row) { return data + ptrdiff_t(stride) * row; }
inline const uint8_t* Row(const uint8_t* data, int32_t stride, uint32_t row) { return data + ptrdiff_t(stride) * row; }

uint32_t StepOf(const VideoFormat& destination) { return destination.scale == 2 ? 2 : 1; }

bool HasPlanes(const uint8_t* y, const uint8_t* u, const uint8_t* v) { return y && u && v; }

std::atomic<bool> g_noConversionReported{false};

#if defined(__SSE2__)
// Sixteen pixels of two rows at a time; the scalar loops finish the rest of each row.

// The truncated average of two byte vectors, as the scalar loops take it.
inline __m128i AverageDown(__m128i a, __m128i b)
{
    return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

// Returns the number of luma samples done per row.
template <bool LumaFirst>
uint32_t PackedToYv12Vector(const uint8_t* a, const uint8_t* b, uint8_t* luma0, uint8_t* luma1, uint8_t* u, uint8_t* v,
                            uint32_t groups)
{
    const __m128i low = _mm_set1_epi16(0x00FF);
    uint32_t g = 0;
    for (; g + 8 <= groups; g += 8) {
        const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 4 * g));
        const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 4 * g + 16));
        const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 4 * g));
        const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 4 * g + 16));
        auto lumaOf = [&](__m128i x) { return LumaFirst ? _mm_and_si128(x, low) : _mm_srli_epi16(x, 8); };
        auto chromaOf = [&](__m128i x) { return LumaFirst ? _mm_srli_epi16(x, 8) : _mm_and_si128(x, low); };
        _mm_storeu_si128(reinterpret_cast<__m128i*>(luma0 + 2 * g), _mm_packus_epi16(lumaOf(a0), lumaOf(a1)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(luma1 + 2 * g), _mm_packus_epi16(lumaOf(b0), lumaOf(b1)));
        const __m128i chroma = AverageDown(_mm_packus_epi16(chromaOf(a0), chromaOf(a1)),
                                           _mm_packus_epi16(chromaOf(b0), chromaOf(b1)));
        // U, V, U, V …: the first of each pair is U in both layouts.
        const __m128i us = _mm_packus_epi16(_mm_and_si128(chroma, low), _mm_setzero_si128());
        const __m128i vs = _mm_packus_epi16(_mm_srli_epi16(chroma, 8), _mm_setzero_si128());
        _mm_storel_epi64(reinterpret_cast<__m128i*>(u + g), us);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(v + g), vs);
    }
    return g;
}

// Eight 16-bit terms of Term(x, k).
inline __m128i TermVector(__m128i x, int16_t k) { return _mm_mulhi_epi16(_mm_slli_epi16(x, 7), _mm_set1_epi16(k)); }

// Sixteen BGRX pixels of one row from its luma and the row pair's chroma terms.
inline void StoreBgrx(uint8_t* to, __m128i y, const __m128i r[2], const __m128i g[2], const __m128i b[2])
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i sixteen = _mm_set1_epi16(16);
    __m128i bs[2], gs[2], rs[2];
    for (int half = 0; half < 2; ++half) {
        const __m128i words = _mm_sub_epi16(half ? _mm_unpackhi_epi8(y, zero) : _mm_unpacklo_epi8(y, zero), sixteen);
        const __m128i luma = TermVector(words, kLuma);
        bs[half] = _mm_add_epi16(luma, b[half]);
        gs[half] = _mm_add_epi16(luma, g[half]);
        rs[half] = _mm_add_epi16(luma, r[half]);
    }
    const __m128i blue = _mm_packus_epi16(bs[0], bs[1]);
    const __m128i green = _mm_packus_epi16(gs[0], gs[1]);
    const __m128i red = _mm_packus_epi16(rs[0], rs[1]);
    const __m128i bgLow = _mm_unpacklo_epi8(blue, green), bgHigh = _mm_unpackhi_epi8(blue, green);
    const __m128i rxLow = _mm_unpacklo_epi8(red, zero), rxHigh = _mm_unpackhi_epi8(red, zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_unpacklo_epi16(bgLow, rxLow));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16), _mm_unpackhi_epi16(bgLow, rxLow));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 32), _mm_unpacklo_epi16(bgHigh, rxHigh));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 48), _mm_unpackhi_epi16(bgHigh, rxHigh));
}

// Returns the number of pixels done per row.
uint32_t PlanarToBgrxVector(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* u, const uint8_t* v,
                            uint8_t* target0, uint8_t* target1, uint32_t width)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i centre = _mm_set1_epi16(128);
    uint32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i us = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + x / 2));
        const __m128i vs = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + x / 2));
        // Each chroma sample serves two pixels.
        const __m128i uu = _mm_unpacklo_epi8(us, us);
        const __m128i vv = _mm_unpacklo_epi8(vs, vs);
        __m128i r[2], g[2], b[2];
        for (int half = 0; half < 2; ++half) {
            const __m128i d = _mm_sub_epi16(half ? _mm_unpackhi_epi8(uu, zero) : _mm_unpacklo_epi8(uu, zero), centre);
            const __m128i e = _mm_sub_epi16(half ? _mm_unpackhi_epi8(vv, zero) : _mm_unpacklo_epi8(vv, zero), centre);
            r[half] = TermVector(e, kVToR);
            g[half] = _mm_add_epi16(TermVector(d, kUToG), TermVector(e, kVToG));
            b[half] = TermVector(d, kUToB);
        }
        StoreBgrx(target0 + 4 * x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma0 + x)), r, g, b);
        StoreBgrx(target1 + 4 * x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma1 + x)), r, g, b);
    }
    return x;
}
#endif

} // namespace

void VideoConverters::ResetReportsForTesting() { g_noConversionReported = false; }

void VideoConverters::NoConversion(CVideoFrame& destination, const CVideoFrame& source)
{
    if (g_noConversionReported.exchange(true))
        return;
    RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"VideoFrame: no conversion from %1% to %2%") %
                                         PixelFormatName(source.GetPixelFormat()) %
                                         PixelFormatName(destination.GetPixelFormat()));
}

template <int SourceBytes, bool Half>
void VideoConverters::RgbToYv12(CVideoFrame& to, const CVideoFrame& from)
{
    if (!from.m_data || !HasPlanes(to.m_data, to.m_u, to.m_v))
        return;
    const uint32_t fromWidth = from.m_format.width;
    const uint32_t fromHeight = from.m_format.height;
    const uint32_t width = std::min(to.m_format.width, Half ? fromWidth / 2 : fromWidth) & ~1u;
    const uint32_t pairs = std::min(to.m_format.height / 2, Half ? (fromHeight >= 2 ? (fromHeight + 2) / 4 : 0) : fromHeight / 2);
    // A destination pixel: one source pixel, or the average of two neighbours at half size.
    auto fetch = [&](uint32_t x, uint32_t y, int* bgr) {
        const uint32_t sourceRow = Half ? (y / 2) * 4 + y % 2 : y;
        const uint8_t* p = Row(from.m_data, from.m_stride, sourceRow) + (Half ? 2 * x : x) * SourceBytes;
        for (int i = 0; i < 3; ++i)
            bgr[i] = Half ? (p[i] + p[i + SourceBytes]) / 2 : p[i];
    };
    for (uint32_t pair = 0; pair < pairs; ++pair) {
        const uint32_t y = 2 * pair;
        uint8_t* luma0 = Row(to.m_data, to.m_stride, y);
        uint8_t* luma1 = Row(to.m_data, to.m_stride, y + 1);
        uint8_t* u = Row(to.m_u, to.m_chromaStride, pair);
        uint8_t* v = Row(to.m_v, to.m_chromaStride, pair);
        for (uint32_t x = 0; x < width; x += 2) {
            int px[4][3];
            fetch(x, y, px[0]);
            fetch(x + 1, y, px[1]);
            fetch(x, y + 1, px[2]);
            fetch(x + 1, y + 1, px[3]);
            luma0[x] = LumaOf(px[0][kRed], px[0][kGreen], px[0][kBlue]);
            luma0[x + 1] = LumaOf(px[1][kRed], px[1][kGreen], px[1][kBlue]);
            luma1[x] = LumaOf(px[2][kRed], px[2][kGreen], px[2][kBlue]);
            luma1[x + 1] = LumaOf(px[3][kRed], px[3][kGreen], px[3][kBlue]);
            int average[3];
            for (int i = 0; i < 3; ++i)
                average[i] = (px[0][i] + px[1][i] + px[2][i] + px[3][i]) / 4;
            u[x / 2] = CbOf(average[kRed], average[kGreen], average[kBlue]);
            v[x / 2] = CrOf(average[kRed], average[kGreen], average[kBlue]);
        }
    }
}

// Every second pixel of every second row for a half-size destination.
template <int SourceBytes, int DestinationBytes>
static void RgbToRgb(const uint8_t* fromData, int32_t fromStride, uint32_t fromWidth, uint32_t fromHeight,
                     uint8_t* toData, int32_t toStride, const VideoFormat& toFormat)
{
    const uint32_t step = StepOf(toFormat);
    const uint32_t width = std::min(toFormat.width, fromWidth / step);
    const uint32_t height = std::min(toFormat.height, fromHeight / step);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* source = Row(fromData, fromStride, y * step);
        uint8_t* target = Row(toData, toStride, y);
        if (SourceBytes == DestinationBytes && step == 1) {
            std::memcpy(target, source, size_t(width) * SourceBytes);
            continue;
        }
        for (uint32_t x = 0; x < width; ++x, target += DestinationBytes) {
            const uint8_t* pixel = source + size_t(x) * step * SourceBytes;
            target[0] = pixel[0];
            target[1] = pixel[1];
            target[2] = pixel[2];
            if constexpr (DestinationBytes == 4)
                target[3] = 0;
        }
    }
}

void VideoConverters::RowCopy(CVideoFrame& to, const CVideoFrame& from)
{
    if (!to.m_data || !from.m_data) {
        RD_LOG(rdhelper::LogLevel::Error, L"VideoFrame.rgb_copy: wrong data");
        return;
    }
    const auto& f = from.m_format;
    if (f.pixelFormat == RDC_RGB_32)
        RgbToRgb<4, 4>(from.m_data, from.m_stride, f.width, f.height, to.m_data, to.m_stride, to.m_format);
    else
        RgbToRgb<3, 3>(from.m_data, from.m_stride, f.width, f.height, to.m_data, to.m_stride, to.m_format);
}

void VideoConverters::Rgb32ToRgb24(CVideoFrame& to, const CVideoFrame& from)
{
    if (!to.m_data || !from.m_data)
        return;
    const auto& f = from.m_format;
    RgbToRgb<4, 3>(from.m_data, from.m_stride, f.width, f.height, to.m_data, to.m_stride, to.m_format);
}

void VideoConverters::Rgb24ToRgb32(CVideoFrame& to, const CVideoFrame& from)
{
    if (!to.m_data || !from.m_data)
        return;
    const auto& f = from.m_format;
    RgbToRgb<3, 4>(from.m_data, from.m_stride, f.width, f.height, to.m_data, to.m_stride, to.m_format);
}

template <int Bytes>
void VideoConverters::PlanarToRgb(CVideoFrame& to, const CVideoFrame& from)
{
    if (!to.m_data || !HasPlanes(from.m_data, from.m_u, from.m_v))
        return;
    const uint32_t step = StepOf(to.m_format);
    const uint32_t width = std::min(to.m_format.width, from.m_format.width / step) & ~1u;
    const uint32_t height = std::min(to.m_format.height, from.m_format.height / step) & ~1u;
    if (height < 2)
        return;
    if (step == 2) {
        for (uint32_t y = 0; y < height; ++y) {
            const uint8_t* luma = Row(from.m_data, from.m_stride, 2 * y);
            const uint8_t* u = Row(from.m_u, from.m_chromaStride, y);
            const uint8_t* v = Row(from.m_v, from.m_chromaStride, y);
            uint8_t* target = Row(to.m_data, to.m_stride, y);
            for (uint32_t x = 0; x < width; ++x)
                PutPixel<Bytes>(target + x * Bytes, luma[2 * x], ChromaOf(u[x], v[x]));
        }
        return;
    }
    for (uint32_t y = 0; y < height; y += 2) {
        const uint8_t* luma0 = Row(from.m_data, from.m_stride, y);
        const uint8_t* luma1 = Row(from.m_data, from.m_stride, y + 1);
        const uint8_t* u = Row(from.m_u, from.m_chromaStride, y / 2);
        const uint8_t* v = Row(from.m_v, from.m_chromaStride, y / 2);
        uint8_t* target0 = Row(to.m_data, to.m_stride, y);
        uint8_t* target1 = Row(to.m_data, to.m_stride, y + 1);
        uint32_t x = 0;
#if defined(__SSE2__)
        if constexpr (Bytes == 4)
            x = PlanarToBgrxVector(luma0, luma1, u, v, target0, target1, width);
#endif
        for (; x < width; x += 2) {
            const ChromaTerms c = ChromaOf(u[x / 2], v[x / 2]);
            PutPixel<Bytes>(target0 + x * Bytes, luma0[x], c);
            PutPixel<Bytes>(target0 + (x + 1) * Bytes, luma0[x + 1], c);
            PutPixel<Bytes>(target1 + x * Bytes, luma1[x], c);
            PutPixel<Bytes>(target1 + (x + 1) * Bytes, luma1[x + 1], c);
        }
    }
}

void VideoConverters::SharePlanes(CVideoFrame& to, const CVideoFrame& from)
{
    to.m_format.bitsPerPixel = from.m_format.bitsPerPixel;
    to.m_format.width = from.m_format.width;
    to.m_format.height = from.m_format.height;
    to.m_format.planes = from.m_format.planes;
    to.m_data = from.m_data;
    to.m_size = from.m_size;
    to.m_stride = from.m_stride;
    to.m_u = from.m_u;
    to.m_v = from.m_v;
    to.m_chromaSize = from.m_chromaSize;
    to.m_chromaStride = from.m_chromaStride;
}

void VideoConverters::PlanarHalf(CVideoFrame& to, const CVideoFrame& from)
{
    if (!HasPlanes(to.m_data, to.m_u, to.m_v) || !HasPlanes(from.m_data, from.m_u, from.m_v))
        return;
    const uint32_t width = std::min(to.m_format.width, from.m_format.width / 2);
    const uint32_t height = std::min(to.m_format.height, from.m_format.height / 2);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* source = Row(from.m_data, from.m_stride, 2 * y);
        uint8_t* target = Row(to.m_data, to.m_stride, y);
        for (uint32_t x = 0; x < width; ++x)
            target[x] = uint8_t((source[2 * x] + source[2 * x + 1]) / 2);
    }
    auto halve = [&](uint8_t* toPlane, const uint8_t* fromPlane) {
        for (uint32_t y = 0; y < height / 2; ++y) {
            const uint8_t* source = Row(fromPlane, from.m_chromaStride, 2 * y);
            uint8_t* target = Row(toPlane, to.m_chromaStride, y);
            for (uint32_t x = 0; x < width / 2; ++x)
                target[x] = uint8_t((source[2 * x] + source[2 * x + 1]) / 2);
        }
    };
    halve(to.m_u, from.m_u);
    halve(to.m_v, from.m_v);
}

void VideoConverters::PlanarToYuy2(CVideoFrame& to, const CVideoFrame& from)
{
    if (!to.m_data || !HasPlanes(from.m_data, from.m_u, from.m_v))
        return;
    const uint32_t width = std::min(to.m_format.width, from.m_format.width) & ~1u;
    const uint32_t height = std::min(to.m_format.height, from.m_format.height) & ~1u;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* luma = Row(from.m_data, from.m_stride, y);
        const uint8_t* u = Row(from.m_u, from.m_chromaStride, y / 2);
        const uint8_t* v = Row(from.m_v, from.m_chromaStride, y / 2);
        uint8_t* target = Row(to.m_data, to.m_stride, y);
        for (uint32_t x = 0; x < width; x += 2) {
            target[2 * x] = luma[x];
            target[2 * x + 1] = u[x / 2];
            target[2 * x + 2] = luma[x + 1];
            target[2 * x + 3] = v[x / 2];
        }
    }
}

template <int Bytes>
void VideoConverters::PackedToRgb(CVideoFrame& to, const CVideoFrame& from)
{
    if (!to.m_data || !from.m_data)
        return;
    const PackedLayout& layout = LayoutOf(from.m_format.pixelFormat);
    const uint32_t step = StepOf(to.m_format);
    const uint32_t width = std::min(to.m_format.width, from.m_format.width / step) & ~1u;
    const uint32_t height = std::min(to.m_format.height, from.m_format.height / step);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* source = Row(from.m_data, from.m_stride, y * step);
        uint8_t* target = Row(to.m_data, to.m_stride, y);
        if (step == 2) {
            // Every second pixel of every second row: the first pixel of each group.
            for (uint32_t x = 0; x < width; ++x) {
                const uint8_t* group = source + 4 * x;
                PutPixel<Bytes>(target + x * Bytes, group[layout.y0], ChromaOf(group[layout.u], group[layout.v]));
            }
            continue;
        }
        for (uint32_t x = 0; x < width; x += 2) {
            const uint8_t* group = source + 2 * x;
            const ChromaTerms c = ChromaOf(group[layout.u], group[layout.v]);
            PutPixel<Bytes>(target + x * Bytes, group[layout.y0], c);
            PutPixel<Bytes>(target + (x + 1) * Bytes, group[layout.y1], c);
        }
    }
}

void VideoConverters::PackedToYv12(CVideoFrame& to, const CVideoFrame& from)
{
    if (!HasPlanes(to.m_data, to.m_u, to.m_v) || !from.m_data)
        return;
    const PackedLayout& layout = LayoutOf(from.m_format.pixelFormat);
    const uint32_t groups = std::min(to.m_format.width, from.m_format.width) / 2;
    const uint32_t pairs = std::min(to.m_format.height, from.m_format.height) / 2;
    for (uint32_t pair = 0; pair < pairs; ++pair) {
        const uint8_t* source0 = Row(from.m_data, from.m_stride, 2 * pair);
        const uint8_t* source1 = Row(from.m_data, from.m_stride, 2 * pair + 1);
        uint8_t* luma0 = Row(to.m_data, to.m_stride, 2 * pair);
        uint8_t* luma1 = Row(to.m_data, to.m_stride, 2 * pair + 1);
        uint8_t* u = Row(to.m_u, to.m_chromaStride, pair);
        uint8_t* v = Row(to.m_v, to.m_chromaStride, pair);
        uint32_t g = 0;
#if defined(__SSE2__)
        g = &layout == &kYuy2 ? PackedToYv12Vector<true>(source0, source1, luma0, luma1, u, v, groups)
                              : PackedToYv12Vector<false>(source0, source1, luma0, luma1, u, v, groups);
#endif
        for (; g < groups; ++g) {
            const uint8_t* a = source0 + 4 * g;
            const uint8_t* b = source1 + 4 * g;
            luma0[2 * g] = a[layout.y0];
            luma0[2 * g + 1] = a[layout.y1];
            luma1[2 * g] = b[layout.y0];
            luma1[2 * g + 1] = b[layout.y1];
            u[g] = uint8_t((a[layout.u] + b[layout.u]) / 2);
            v[g] = uint8_t((a[layout.v] + b[layout.v]) / 2);
        }
    }
}

void VideoConverters::PackedToYv12Half(CVideoFrame& to, const CVideoFrame& from)
{
    if (!HasPlanes(to.m_data, to.m_u, to.m_v) || !from.m_data)
        return;
    const PackedLayout& layout = LayoutOf(from.m_format.pixelFormat);
    const uint32_t width = std::min(to.m_format.width, from.m_format.width / 2);
    const uint32_t height = std::min(to.m_format.height, from.m_format.height / 2);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* a = Row(from.m_data, from.m_stride, 2 * y);
        const uint8_t* b = Row(from.m_data, from.m_stride, 2 * y + 1);
        uint8_t* target = Row(to.m_data, to.m_stride, y);
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* ga = a + 4 * x;
            const uint8_t* gb = b + 4 * x;
            target[x] = uint8_t((ga[layout.y0] + ga[layout.y1] + gb[layout.y0] + gb[layout.y1]) / 4);
        }
    }
    // One chroma sample covers 4×4 source pixels: two groups across, four rows down.
    const uint32_t chromaWidth = std::min(width / 2, from.m_format.width / 4);
    const uint32_t chromaHeight = std::min(height / 2, from.m_format.height / 4);
    auto block = [&](uint32_t cx, uint32_t cy, int offset) {
        int halves[2];
        for (int half = 0; half < 2; ++half) {
            const uint8_t* r0 = Row(from.m_data, from.m_stride, 4 * cy + 2 * half) + 8 * cx;
            const uint8_t* r1 = Row(from.m_data, from.m_stride, 4 * cy + 2 * half + 1) + 8 * cx;
            halves[half] = (r0[offset] + r0[offset + 4] + r1[offset] + r1[offset + 4]) / 4;
        }
        return uint8_t((halves[0] + halves[1]) / 2);
    };
    for (uint32_t cy = 0; cy < chromaHeight; ++cy) {
        uint8_t* u = Row(to.m_u, to.m_chromaStride, cy);
        uint8_t* v = Row(to.m_v, to.m_chromaStride, cy);
        for (uint32_t cx = 0; cx < chromaWidth; ++cx) {
            u[cx] = block(cx, cy, layout.u);
            v[cx] = block(cx, cy, layout.v);
        }
    }
}

void VideoConverters::ShareData(CVideoFrame& to, const CVideoFrame& from)
{
    if (to.m_format.pixelFormat != from.m_format.pixelFormat) {
        // YUY2 and UYVY differ in byte order: swap each pair into our own buffer.
        if (!to.m_data || !from.m_data)
            return;
        const uint32_t width = std::min(to.m_format.width, from.m_format.width);
        const uint32_t height = std::min(to.m_format.height, from.m_format.height);
        for (uint32_t y = 0; y < height; ++y) {
            const uint8_t* source = Row(from.m_data, from.m_stride, y);
            uint8_t* target = Row(to.m_data, to.m_stride, y);
            for (uint32_t i = 0; i + 1 < 2 * width; i += 2) {
                target[i] = source[i + 1];
                target[i + 1] = source[i];
            }
        }
        return;
    }
    to.m_format.bitsPerPixel = from.m_format.bitsPerPixel;
    to.m_format.width = from.m_format.width;
    to.m_format.height = from.m_format.height;
    to.m_format.planes = from.m_format.planes;
    to.m_data = from.m_data;
    to.m_size = from.m_size;
    to.m_stride = from.m_stride;
}

void VideoConverters::Jpg2Rgb(CVideoFrame& to, const CVideoFrame& from)
{
    if (to.m_format.scale != 1 || !to.m_data || !from.m_data)
        return;
    if (!to.m_jpeg)
        to.m_jpeg = std::make_unique<VideoJpegDecoder>();
    to.m_jpeg->DecodeRgb(from.m_data, from.m_size, to.m_data, to.m_stride, to.m_format);
}

void VideoConverters::Jpg2Yv12(CVideoFrame& to, const CVideoFrame& from)
{
    if (to.m_format.scale != 1 || !HasPlanes(to.m_data, to.m_u, to.m_v) || !from.m_data)
        return;
    if (!to.m_jpeg)
        to.m_jpeg = std::make_unique<VideoJpegDecoder>();
    to.m_jpeg->DecodeYv12(from.m_data, from.m_size, to.m_data, to.m_stride, to.m_u, to.m_v, to.m_chromaStride,
                          to.m_format);
}

VideoConverters::Choice VideoConverters::Select(const VideoFormat& source, const VideoFormat& destination)
{
    const uint32_t from = source.pixelFormat;
    const uint32_t to = destination.pixelFormat;
    const bool half = destination.scale == 2;
    const bool full = destination.scale == 1;
    const Choice none{Allocation::None, NoConversion};
    switch (from) {
    case RDC_RGB_24:
    case RDC_RGB_32: {
        const bool four = from == RDC_RGB_32;
        if (to == RDC_YV12 && (full || half)) {
            if (four)
                return {Allocation::Yv12IfNone, half ? RgbToYv12<4, true> : RgbToYv12<4, false>};
            return {Allocation::Yv12IfNone, half ? RgbToYv12<3, true> : RgbToYv12<3, false>};
        }
        if (to == RDC_RGB_24)
            return {Allocation::RgbIfNone, four ? Rgb32ToRgb24 : RowCopy};
        if (to == RDC_RGB_32)
            return {Allocation::RgbIfNone, four ? RowCopy : Rgb24ToRgb32};
        return none;
    }
    case RDC_YV12:
    case RDC_IYUV:
        if (to == RDC_RGB_24)
            return {Allocation::RgbIfNone, PlanarToRgb<3>};
        if (to == RDC_RGB_32 && from == RDC_YV12)
            return {Allocation::RgbAlways, PlanarToRgb<4>};
        if ((to == RDC_YV12 || to == RDC_IYUV) && full)
            return {Allocation::None, SharePlanes};
        if ((to == RDC_YV12 || to == RDC_IYUV) && half)
            return {Allocation::Yv12IfNone, PlanarHalf};
        if (to == RDC_YUY2 && from == RDC_YV12)
            return {Allocation::Yuy2Always, PlanarToYuy2};
        return none;
    case RDC_YUY2:
    case RDC_UYVY:
        if (to == RDC_RGB_24)
            return {Allocation::RgbIfNone, PackedToRgb<3>};
        if (to == RDC_RGB_32)
            return {Allocation::RgbIfNone, PackedToRgb<4>};
        if (to == RDC_YV12 && full)
            return {Allocation::Yv12IfNone, PackedToYv12};
        if (to == RDC_YV12 && half)
            return {Allocation::Yv12IfNone, PackedToYv12Half};
        if (to == from)
            return {Allocation::None, ShareData};
        if (to == RDC_YUY2 || to == RDC_UYVY)
            return {Allocation::Yuy2Always, ShareData};
        return none;
    case RDC_MJPG:
        if (to == RDC_RGB_24 || to == RDC_RGB_32)
            return {Allocation::RgbIfNone, Jpg2Rgb};
        if (to == RDC_YV12)
            return {Allocation::Yv12IfNone, Jpg2Yv12};
        return none;
    default:
        return none;
    }
}

} // namespace rdmultimedia
