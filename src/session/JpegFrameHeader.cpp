#include "session/JpegFrameHeader.h"

namespace rdshared {

void PatchJpegFrameHeader(uint8_t* data, int32_t length, const CSize* size, int32_t* headerLength)
{
    if (!data || length <= 0)
        return;
    const uint64_t end = uint32_t(length);
    uint64_t position = 0;
    while (position + 2 <= end && data[position] == 0xFF) {
        const uint8_t marker = data[position + 1];
        if (marker == 0xD8 || marker == 0xD9) {
            position += 2;
            continue;
        }
        const bool segment = marker == 0xC4 || marker == 0xDB || marker == 0xDD || marker == 0xE0 ||
                             marker == 0xFE || (marker >= 0xF0 && marker <= 0xF7);
        const bool frame = marker == 0xC0 || marker == 0xC1 || marker == 0xC2;
        if (!segment && !frame && marker != 0xDA)
            return;
        if (position + 4 > end)
            return;
        const uint64_t next = position + 2 + (uint32_t(data[position + 2]) << 8 | data[position + 3]);
        if (frame) {
            // The size fields are bytes 5 to 8 counted from the marker.
            if (next > end || next < position + 9)
                return;
            uint8_t* fields = data + position + 5;
            if (size) {
                fields[0] = uint8_t(uint32_t(size->cy) >> 8);
                fields[1] = uint8_t(size->cy);
                fields[2] = uint8_t(uint32_t(size->cx) >> 8);
                fields[3] = uint8_t(size->cx);
            } else {
                fields[0] = fields[1] = fields[2] = fields[3] = 0;
                if (headerLength)
                    *headerLength = int32_t(next);
            }
            return;
        }
        position = next;
        if (marker == 0xDA) {
            // The entropy-coded data runs to the next 0xFF that is not a stuffed 0xFF 0x00.
            while (position < end && !(data[position] == 0xFF && position + 1 < end && data[position + 1] != 0x00))
                ++position;
            if (position + 1 >= end)
                return;
        }
    }
}

} // namespace rdshared
