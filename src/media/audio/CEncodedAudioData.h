// Several encoded frames in one command parameter: a 16-bit frame count, then per frame a 16-bit
// length and the frame's bytes (numbers least significant byte first). The remote-audio sender
// fills one per data command; the player walks the block it received. A received block is the
// partner's word: the walk stops at the block's end whatever its count and lengths claim.
#pragma once

#include "core/ByteArrayTuple.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace rdhelper {
class BCommand;
}

namespace rdmultimedia {

class CEncodedAudioData {
public:
    static constexpr uint32_t kReservedBytes = 2048;
    static constexpr uint32_t kMaxFrameLength = 0xFFFF;

    // An empty block to append to.
    CEncodedAudioData();
    // A copy of a received block, to walk.
    explicit CEncodedAudioData(const rdhelper::ByteArrayTuple& block);

    // Adds one frame; false (and nothing added) for a frame that a 16-bit length cannot carry or
    // when the 16-bit count is full.
    bool Append(const std::shared_ptr<uint8_t[]>& bytes, uint32_t length);
    // Frames appended, or of a received block the frames not yet walked.
    uint32_t GetFrameCount() const { return m_Count; }
    uint32_t GetPendingCount() const { return m_Count; }
    // The count into the first two bytes, then the whole block as the parameter.
    void WriteToCommand(rdhelper::BCommand& command, uint8_t paramId);

    // The next frame's bytes and length; length 0 once the count is reached or the block ends
    // (a frame that runs past the end ends the walk).
    const uint8_t* GetNextFrame(uint16_t& length);

private:
    std::vector<uint8_t> m_Block;
    uint32_t m_Count = 0;
    size_t m_ReadPosition = 2;
};

} // namespace rdmultimedia
