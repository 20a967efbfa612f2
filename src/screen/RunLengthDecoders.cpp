/*
 * Gives the run-length readers typed entry points, where the palette's element type fixes the
 * pixel width. The overloads forward to RleDecodeEscape or RleDecodeHighBit, which compare the
 * bitmap's width with that type and call RunLengthDecodeMarker or RunLengthDecode128.
 * RLE_DecodeBytes calls the marker reader itself because its symbols and pixels differ in size.
 * The region is checked further down, in those readers.
 */
#include "screen/RunLengthDecoders.h"

#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "screen/RunLengthCodes.h"

#include <boost/format.hpp>

namespace rdshared {

namespace {

// A bitmap of another width would be written with pixels of the wrong size.
bool RleHasWidth(const wchar_t* name, const CBitmapBuffer& bitmap, uint32_t bits, rdhelper::LogRepeatLimiter* log)
{
    // The readers below accept any of the three widths and would split the palette into entries of
    // the bitmap's size, so a mismatch has to be caught here.
    if (bitmap.GetBitsPerPixel() == bits)
        return true;
    RD_LOG_LIMITED_IF(log, L"RLE: bitmap of another pixel width", rdhelper::LogLevel::Error,
                      boost::wformat(L"%1%: bitmap of %2% bits for %3%-bit pixels") % name %
                          bitmap.GetBitsPerPixel() % bits);
    return false;
}

template <class Pixel>
bool RleDecodeEscape(const CRect& region, CBitmapBuffer& bitmap, const uint8_t* data, uint32_t length, int32_t rowStep,
                  int32_t firstRow, const Pixel* palette, uint32_t paletteBytes, uint32_t escape,
                  rdhelper::LogRepeatLimiter* log)
{
    if (!RleHasWidth(L"RLE_Decode", bitmap, 8 * sizeof(Pixel), log))
        return false;
    // Symbols are as wide as pixels here, so sizeof(Pixel) is also the unit size. Without a
    // palette its size goes down as 0, whatever the caller gave.
    return RunLengthDecodeMarker(region, bitmap, data, length, rowStep, firstRow, palette, palette ? paletteBytes : 0,
                                 escape, sizeof(Pixel), log);
}

template <class Pixel>
bool RleDecodeHighBit(const CRect& region, CBitmapBuffer& bitmap, const uint8_t* data, uint32_t length, int32_t rowStep,
                   int32_t firstRow, const Pixel* palette, uint32_t paletteBytes, rdhelper::LogRepeatLimiter* log)
{
    // The missing palette is told before the width, as it is the caller's fault either way.
    if (palette && !RleHasWidth(L"RLE_Decode128", bitmap, 8 * sizeof(Pixel), log))
        return false;
    // A null palette comes through to this call, which logs it and returns false before it looks
    // at the bitmap.
    return RunLengthDecode128(region, bitmap, data, length, rowStep, firstRow, palette, paletteBytes, log);
}

} // namespace

bool RLE_Decode(const CRect& region, CBitmapBuffer& bitmap, const uint8_t* data, uint32_t length, int32_t rowStep,
                int32_t firstRow, const uint8_t* palette, uint32_t paletteBytes, uint8_t escape,
                rdhelper::LogRepeatLimiter* log)
{
    // Pixel is deduced from the palette's pointer type even when the pointer is null. Here that
    // means an 8-bit bitmap and one-byte symbols, so an escape run takes 3 bytes.
    return RleDecodeEscape(region, bitmap, data, length, rowStep, firstRow, palette, paletteBytes, escape, log);
}

bool RLE_Decode(const CRect& region, CBitmapBuffer& bitmap, const uint8_t* data, uint32_t length, int32_t rowStep,
                int32_t firstRow, const uint16_t* palette, uint32_t paletteBytes, uint16_t escape,
                rdhelper::LogRepeatLimiter* log)
{
    // An escape run takes 6 bytes here: escape, value and count, each 2 bytes wide.
    return RleDecodeEscape(region, bitmap, data, length, rowStep, firstRow, palette, paletteBytes, escape, log);
}

bool RLE_Decode(const CRect& region, CBitmapBuffer& bitmap, const uint8_t* data, uint32_t length, int32_t rowStep,
                int32_t firstRow, const uint32_t* palette, uint32_t paletteBytes, uint32_t escape,
                rdhelper::LogRepeatLimiter* log)
{
    // The count is a full 32-bit symbol too, so one 12-byte run can cover far more than 255
    // pixels.
    return RleDecodeEscape(region, bitmap, data, length, rowStep, firstRow, palette, paletteBytes, escape, log);
}

bool RLE_Decode128(const CRect& region, CBitmapBuffer& bitmap, const uint8_t* data, uint32_t length,
                   int32_t rowStep, int32_t firstRow, const uint8_t* palette, uint32_t paletteBytes,
                   rdhelper::LogRepeatLimiter* log)
{
    // One byte per entry: 128 palette bytes cover every index the 7 bits can hold.
    return RleDecodeHighBit(region, bitmap, data, length, rowStep, firstRow, palette, paletteBytes, log);
}

bool RLE_Decode128(const CRect& region, CBitmapBuffer& bitmap, const uint8_t* data, uint32_t length,
                   int32_t rowStep, int32_t firstRow, const uint16_t* palette, uint32_t paletteBytes,
                   rdhelper::LogRepeatLimiter* log)
{
    // Symbols stay one byte wide while entries are two: 20 palette bytes make 10 entries, so index
    // 10 ends the decoding.
    return RleDecodeHighBit(region, bitmap, data, length, rowStep, firstRow, palette, paletteBytes, log);
}

bool RLE_Decode128(const CRect& region, CBitmapBuffer& bitmap, const uint8_t* data, uint32_t length,
                   int32_t rowStep, int32_t firstRow, const uint32_t* palette, uint32_t paletteBytes,
                   rdhelper::LogRepeatLimiter* log)
{
    // Four bytes per entry, so it takes 512 palette bytes to cover all 128 indexes.
    return RleDecodeHighBit(region, bitmap, data, length, rowStep, firstRow, palette, paletteBytes, log);
}

bool RLE_DecodeBytes(const CRect& region, CBitmapBuffer& bitmap, const uint8_t* data, uint32_t length,
                     int32_t rowStep, int32_t firstRow, const uint16_t* palette, uint32_t paletteBytes,
                     uint8_t escape, rdhelper::LogRepeatLimiter* log)
{
    // The marker reader accepts a null table and would write the symbols themselves as 16-bit
    // pixels, so the palette has to be required here.
    if (!palette) {
        RD_LOG_LIMITED_IF(log, L"RLE_DecodeBytes: coltable == NULL", rdhelper::LogLevel::Error,
                          std::wstring(L"RLE_DecodeBytes: coltable == NULL"));
        return false;
    }
    if (!RleHasWidth(L"RLE_DecodeBytes", bitmap, 16, log))
        return false;
    // The unit size is 1, not the pixel size: symbol 3 takes one stream byte and fetches palette
    // bytes 6 and 7. RleDecodeEscape would read two-byte symbols instead.
    return RunLengthDecodeMarker(region, bitmap, data, length, rowStep, firstRow, palette, paletteBytes, escape, 1,
                                 log);
}

} // namespace rdshared
