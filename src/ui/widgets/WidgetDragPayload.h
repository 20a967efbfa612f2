// The bytes a dragged widget's frame carries under the panels' private drag type: the dragging
// process and the frame's number in it, 4 and 8 bytes, little-endian. Another process can offer
// data of the same type; only data of this process naming a frame that lives here is taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rdgui {

class WidgetDragPayload {
public:
    static constexpr size_t kSize = 12;

    static std::vector<uint8_t> Encode(uint32_t process, uint64_t frame);
    // The frame's number, or empty with the reason when the bytes are refused: of a wrong size,
    // or of another process. Whether the frame lives is the caller's question.
    static std::optional<uint64_t> Decode(const uint8_t* data, size_t size, uint32_t ownProcess,
                                          std::string* reason = nullptr);
};

} // namespace rdgui
