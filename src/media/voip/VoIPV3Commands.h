// The commands of voice protocol version 3 (Opus voice on a control and a data stream of the own
// participant): init (84), data (85), reset buffer (86) and stop (87), as the V3 command sender
// builds them and the command receiver reads them. A partner's frame block is read with unsigned
// lengths and never past its parameter; a block that does not hold what it announces is refused.
#pragma once

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace rdmultimedia {

namespace VoIPV3 {

constexpr uint8_t kInitCommand = 84;
constexpr uint8_t kDataCommand = 85;
constexpr uint8_t kResetBufferCommand = 86;
constexpr uint8_t kStopCommand = 87;

constexpr uint32_t kControlStreamType = rdhelper::BCommand::StreamType_VoIP_Control;
constexpr uint32_t kDataStreamType = rdhelper::BCommand::StreamType_VoIP_Data;

// The packet counter in 85 and 86, but in parameter 1 of 87.
constexpr uint8_t kParamCounter = 0;
constexpr uint8_t kParamStopCounter = 1;
// 85: one encoded frame; a 64-bit sender time (microseconds); a block of several frames, read
// only when parameter 1 is empty.
constexpr uint8_t kParamFrame = 1;
constexpr uint8_t kParamSenderTime = 2;
constexpr uint8_t kParamFrameBlock = 3;
// The stream layer's flags, 16 bits, set to 1 on the init command only.
constexpr uint8_t kParamStreamFlags = rdhelper::BCommand::ParamStreamMarker;
constexpr uint16_t kInitStreamFlags = 1;

// How every command of the family goes to the session's socket.
constexpr uint32_t kSendClass = 136;
constexpr uint32_t kSendDestination = 1;

// Frame blocks: a 16-bit frame count, then per frame a 16-bit length and its bytes.
constexpr uint32_t kBlockCountSize = 2;
constexpr uint32_t kBlockLengthSize = 2;
// A packet carries a few frames; a block of thousands of tiny frames would turn one command into
// minutes of decoded sound.
constexpr uint32_t kMaxBlockFrames = 64;

} // namespace VoIPV3

// 85, class 4: the frame's bytes are borrowed, so the command must not outlive them (an empty
// frame gives no parameter 1); the counter and the data stream id are copied.
rdhelper::BCommand MakeV3DataCommand(uint32_t counter, const uint8_t* frame, uint32_t length, uint32_t dataStreamId);
// 86, class 4, with the current counter.
rdhelper::BCommand MakeV3ResetBufferCommand(uint32_t counter);
// 87 without a class of its own (the socket adds class 4), with the current counter.
rdhelper::BCommand MakeV3StopCommand(uint32_t counter);
// The sender's copy of the codec description becomes the init command: the stream flags.
void MarkV3InitCommand(rdhelper::BCommand& init);
// Parameter 246, written into every command just before it is sent.
void SetV3StreamId(rdhelper::BCommand& command, uint32_t streamId);

// One frame of a data command: its packet number and where its bytes lie in the parameter.
struct V3FrameSpan {
    uint32_t number = 0;
    uint32_t offset = 0;
    uint32_t length = 0;
};

enum class V3BlockFault {
    None,
    // Fewer bytes than the frame count field.
    NoCount,
    // A frame's length field or its bytes run past the parameter's end.
    FramePastEnd,
    // More frames than a packet carries (VoIPV3::kMaxBlockFrames).
    TooManyFrames,
};

struct V3FrameBlock {
    std::vector<V3FrameSpan> frames;
    V3BlockFault fault = V3BlockFault::None;
    // The frame at which the block broke off (with FramePastEnd).
    uint32_t faultFrame = 0;
    uint32_t announcedFrames = 0;
};

// Reads a frame block of length bytes; the frames take the numbers first, first + 1, ... in block
// order. A frame of length 0 takes its number but gives no frame. A faulty block gives no frames.
V3FrameBlock ReadV3FrameBlock(const uint8_t* bytes, uint32_t length, uint32_t first);

// What a command of the family says, as the receiver acts on it.
struct V3Command {
    enum class Kind { Other, Init, Data, ResetBuffer, Stop };
    Kind kind = Kind::Other;
    // 85: the number of its (first) frame; 87: the number after which the stream is silent.
    uint32_t counter = 0;
    // 85: the sender's time in microseconds, 0 when it carries none.
    int64_t senderTimeUs = 0;
    // 85: the parameter the frames lie in (1, or the block of 3).
    rdhelper::ByteArrayTuple payload;
    std::vector<V3FrameSpan> frames;
    bool blockRefused = false;
};

// Reads the partner's V3 commands of one receive channel; a refused block is logged through the
// channel's limiter, since the partner can send one every 20 ms.
class VoIPV3CommandReader {
public:
    VoIPV3CommandReader();

    void SetLogPrefix(const std::wstring& prefix) { m_prefix = prefix; }
    // Values of the wrong width read as 0. The init command's codec description is read by the
    // codec factory, which makes the decoder from it.
    V3Command Read(const rdhelper::BCommand& command);

private:
    void LogRefusedBlock(const V3FrameBlock& block, uint32_t length);

    std::wstring m_prefix;
    rdhelper::LogRepeatLimiter m_limiter;
};

} // namespace rdmultimedia
