/*
 * Walks a JPEG's marker segments in place until the first frame header and overwrites the height
 * and width there, with the given size or with zeros. Each pass moves forward by at least two
 * bytes, so the walk ends on any input.
 */
#include "screen/PatchJpegFrameHeader.h"

namespace rdshared {

namespace {

uint16_t Read16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

void Write16(uint8_t* p, uint32_t value)
{
    p[0] = uint8_t(value >> 8);
    p[1] = uint8_t(value);
}

bool SkipsSegment(uint16_t marker)
{
    return marker == 0xFFC4 || marker == 0xFFDB || marker == 0xFFDD || marker == 0xFFE0 || marker == 0xFFFE ||
           (marker >= 0xFFF0 && marker <= 0xFFF7);
}

} // namespace

void PatchJpegFrameHeader(uint8_t* data, int32_t length, const CSize* size, int32_t* headerLength)
{
    if (!data || length <= 0) {
        return;
    }
    const int64_t end = length;
    int64_t pos = 0;
    while (pos + 2 <= end) {
        const uint16_t marker = Read16(data + pos);
        // Start and end of image are bare markers with no length field.
        if (marker == 0xFFD8 || marker == 0xFFD9) {
            pos += 2;
            continue;
        }
        if (pos + 4 > end) {
            return;
        }
        // The length counts its own two bytes but not the marker: a segment of length 16 at offset
        // 2 puts the next marker at 20.
        const int64_t segment = Read16(data + pos + 2);
        if (SkipsSegment(marker)) {
            pos += 2 + segment;
            continue;
        }
        // Scan data has no length, so it is searched for the next marker; 0xFF 0x00 is a data
        // byte, not a marker.
        if (marker == 0xFFDA) {
            pos += 2 + segment;
            while (pos < end && !(data[pos] == 0xFF && (pos + 1 >= end || data[pos + 1] != 0x00))) {
                ++pos;
            }
            // A 0xFF as the last byte opens no marker that could be read.
            if (pos + 1 >= end) {
                return;
            }
            continue;
        }
        // Marker, length and precision take five bytes, then come height and width; the length
        // must therefore be at least 2 + 1 + 2 + 2 = 7.
        if (marker == 0xFFC0 || marker == 0xFFC1 || marker == 0xFFC2) {
            // The size sits in bytes 5 to 8; a header too short to hold them is left alone.
            if (segment < 7 || pos + 2 + segment > end) {
                return;
            }
            if (size) {
                Write16(data + pos + 5, uint32_t(size->cy) & 0xFFFF);
                Write16(data + pos + 7, uint32_t(size->cx) & 0xFFFF);
            } else {
                Write16(data + pos + 5, 0);
                Write16(data + pos + 7, 0);
                // Set on this path only, so the caller presets it to recognise a walk that found
                // no frame header.
                if (headerLength) {
                    *headerLength = int32_t(pos + 2 + segment);
                }
            }
            return;
        }
        return;
    }
}

} // namespace rdshared
