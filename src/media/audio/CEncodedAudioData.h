// Several encoded frames in one command parameter: a signed 16-bit frame count, then per frame a
// 16-bit length and the frame's bytes (numbers least significant byte first). The remote-audio
// sender fills one per data command; the players and the VoIP receiver walk the block they got.
// A received block is the partner's word: the walk stops, with one line, where the count or a
// length would lead past the block's bytes, so no frame handed out lies outside them.
#pragma once

#include "core/ByteArrayTuple.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace rdhelper {
class BCommand;
}

namespace rdmultimedia {

class CEncodedAudioData {
public:
    static constexpr uint32_t kReservedBytes = 2048;
    // Both the count and a frame's length are read as signed 16-bit numbers.
    static constexpr uint32_t kMaxFrameLength = 0x7FFF;
    static constexpr int16_t kMaxFrameCount = 0x7FFF;

    // An empty block to add frames to.
    CEncodedAudioData();
    // A copy of a received block, to walk; a zero length gives no frame.
    explicit CEncodedAudioData(const rdhelper::ByteArrayTuple& block);
    CEncodedAudioData(const uint8_t* bytes, uint32_t length);
    // A copy walks its own bytes (or the same attached block).
    CEncodedAudioData(const CEncodedAudioData& other);
    CEncodedAudioData& operator=(const CEncodedAudioData& other);

    // Adds one frame; false (and nothing added) for a frame longer than a block can carry, when
    // the count is full, or for a length without bytes.
    bool AddFrame(const uint8_t* bytes, uint32_t length);
    bool Append(const std::shared_ptr<uint8_t[]>& bytes, uint32_t length) { return AddFrame(bytes.get(), length); }

    // The count is never negative: a received negative count ends the walk before it starts.
    uint32_t GetFrameCount() const { return uint32_t(m_FrameCount); }
    // Frames not yet walked; none where a block attached after a longer walk counts fewer.
    uint32_t GetRemainingFrameCount() const
    {
        return m_ReadIndex < m_FrameCount ? uint32_t(int32_t(m_FrameCount) - m_ReadIndex) : 0;
    }
    uint32_t GetPendingCount() const { return GetRemainingFrameCount(); }

    // The next frame's bytes and length; null with length 0 once the count is reached or where
    // the block's bytes end (the walk then stays ended).
    const uint8_t* GetNextFrame(uint16_t& length);

    // Walks a block held elsewhere without copying it; the block must outlive the walk. The read
    // index is kept, as the walk of a block continues in it.
    void Attach(const uint8_t* block, uint32_t length);

    // The count into the first two bytes, then the whole block as the parameter (a copy).
    void WriteToCommand(rdhelper::BCommand& command, uint8_t paramId);
    // The count into the first two bytes, then the block: (length, bytes).
    std::pair<uint32_t, const uint8_t*> GetBuffer();

private:
    void EndWalk(const char* why);

    std::vector<uint8_t> m_Buffer;
    int16_t m_FrameCount = 0;
    int32_t m_ReadIndex = 0;
    // The block being walked: the own buffer or an attached one.
    const uint8_t* m_Block = nullptr;
    uint32_t m_BlockLength = 0;
    uint32_t m_ReadPosition = 0;
};

} // namespace rdmultimedia
