/*
 * Packs a process number and a frame number into 12 bytes and unpacks them again, refusing bytes
 * that do not carry the caller's own process number. Shifts fix the byte order whatever the
 * machine's: process 0x01020304 is written as 04 03 02 01.
 */
#include "ui/widgets/WidgetDragPayload.h"

namespace rdgui {

std::vector<uint8_t> WidgetDragPayload::Encode(uint32_t process, uint64_t frame)
{
    std::vector<uint8_t> bytes(kSize);
    for (size_t i = 0; i < 4; ++i)
        bytes[i] = uint8_t(process >> (8 * i));
    for (size_t i = 0; i < 8; ++i)
        bytes[4 + i] = uint8_t(frame >> (8 * i));
    return bytes;
}

std::optional<uint64_t> WidgetDragPayload::Decode(const uint8_t* data, size_t size, uint32_t ownProcess,
                                                  std::string* reason)
{
    const auto refuse = [reason](const char* why) -> std::optional<uint64_t> {
        if (reason)
            *reason = why;
        return std::nullopt;
    };
    // Must come first, as the loops below read all 12 bytes unchecked.
    if (!data || size != kSize)
        return refuse("of a wrong size");
    uint32_t process = 0;
    for (size_t i = 0; i < 4; ++i)
        process |= uint32_t(data[i]) << (8 * i);
    if (process != ownProcess)
        return refuse("of another process");
    uint64_t frame = 0;
    // Widened before shifting, because a shift by up to 56 would overflow an int.
    for (size_t i = 0; i < 8; ++i)
        frame |= uint64_t(data[4 + i]) << (8 * i);
    return frame;
}

} // namespace rdgui
