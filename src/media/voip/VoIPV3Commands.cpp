#include "media/voip/VoIPV3Commands.h"

#include "core/Logging.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cstdint>

namespace rdmultimedia {

using rdhelper::BCommand;

BCommand MakeV3DataCommand(uint32_t counter, const uint8_t* frame, uint32_t length, uint32_t dataStreamId)
{
    BCommand command(VoIPV3::kDataCommand, BCommand::ClassSession);
    command.ReserveParams(4);
    if (length > 0)
        command.SetParam(VoIPV3::kParamFrame, frame, int32_t(length), false);
    command.SetParamU32(VoIPV3::kParamCounter, counter);
    command.SetParamU32(BCommand::ParamStreamId, dataStreamId);
    return command;
}

BCommand MakeV3ResetBufferCommand(uint32_t counter)
{
    BCommand command(VoIPV3::kResetBufferCommand, BCommand::ClassSession);
    command.SetParamU32(VoIPV3::kParamCounter, counter);
    return command;
}

BCommand MakeV3StopCommand(uint32_t counter)
{
    BCommand command(VoIPV3::kStopCommand);
    command.SetParamU32(VoIPV3::kParamStopCounter, counter);
    return command;
}

void MarkV3InitCommand(BCommand& init)
{
    init.SetParamU16(VoIPV3::kParamStreamFlags, VoIPV3::kInitStreamFlags);
}

void SetV3StreamId(BCommand& command, uint32_t streamId)
{
    command.SetParamU32(BCommand::ParamStreamId, streamId);
}

namespace {

uint32_t ReadU16(const uint8_t* bytes)
{
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8;
}

} // namespace

V3FrameBlock ReadV3FrameBlock(const uint8_t* bytes, uint32_t length, uint32_t first)
{
    V3FrameBlock block;
    if (length < VoIPV3::kBlockCountSize) {
        block.fault = V3BlockFault::NoCount;
        return block;
    }
    block.announcedFrames = ReadU16(bytes);
    if (block.announcedFrames > VoIPV3::kMaxBlockFrames) {
        block.fault = V3BlockFault::TooManyFrames;
        return block;
    }
    // A frame takes at least its length field: the count alone does not size the list.
    block.frames.reserve(std::min(block.announcedFrames, (length - VoIPV3::kBlockCountSize) / VoIPV3::kBlockLengthSize));
    uint32_t position = VoIPV3::kBlockCountSize;
    for (uint32_t i = 0; i < block.announcedFrames; ++i) {
        // Each step checks against what is left, so no sum can pass the end.
        uint32_t frameLength = 0;
        if (length - position >= VoIPV3::kBlockLengthSize) {
            frameLength = ReadU16(bytes + position);
            position += VoIPV3::kBlockLengthSize;
        } else {
            frameLength = UINT32_MAX;
        }
        if (frameLength > length - position) {
            block.fault = V3BlockFault::FramePastEnd;
            block.faultFrame = i;
            block.frames.clear();
            break;
        }
        if (frameLength > 0)
            block.frames.push_back({first + i, position, frameLength});
        position += frameLength;
    }
    return block;
}

VoIPV3CommandReader::VoIPV3CommandReader() : m_limiter([this] { return m_prefix; })
{
}

V3Command VoIPV3CommandReader::Read(const BCommand& command)
{
    V3Command result;
    switch (command.GetType()) {
    case VoIPV3::kInitCommand:
        result.kind = V3Command::Kind::Init;
        break;
    case VoIPV3::kDataCommand: {
        result.kind = V3Command::Kind::Data;
        result.counter = command.GetParamU32(VoIPV3::kParamCounter).value;
        result.senderTimeUs = command.GetParamInt64(VoIPV3::kParamSenderTime).value;
        result.payload = command.GetParam(VoIPV3::kParamFrame);
        if (!result.payload.empty()) {
            result.frames.push_back({result.counter, 0, result.payload.length});
            break;
        }
        result.payload = command.GetParam(VoIPV3::kParamFrameBlock);
        if (result.payload.empty())
            break;
        V3FrameBlock block = ReadV3FrameBlock(result.payload.begin(), result.payload.length, result.counter);
        if (block.fault != V3BlockFault::None) {
            result.blockRefused = true;
            LogRefusedBlock(block, result.payload.length);
            break;
        }
        result.frames = std::move(block.frames);
        break;
    }
    case VoIPV3::kResetBufferCommand:
        result.kind = V3Command::Kind::ResetBuffer;
        break;
    case VoIPV3::kStopCommand:
        result.kind = V3Command::Kind::Stop;
        result.counter = command.GetParamU32(VoIPV3::kParamStopCounter).value;
        break;
    default:
        break;
    }
    return result;
}

void VoIPV3CommandReader::LogRefusedBlock(const V3FrameBlock& block, uint32_t length)
{
    if (block.fault == V3BlockFault::NoCount) {
        RD_LOG_LIMITED(m_limiter, L"frame block without count", rdhelper::LogLevel::Warning,
                       boost::wformat(L"%1%Refused a voice frame block of %2% bytes without a frame count") % m_prefix %
                           length);
        return;
    }
    if (block.fault == V3BlockFault::TooManyFrames) {
        RD_LOG_LIMITED(m_limiter, L"frame block of too many frames", rdhelper::LogLevel::Warning,
                       boost::wformat(L"%1%Refused a voice frame block of %2% bytes announcing %3% frames") % m_prefix %
                           length % block.announcedFrames);
        return;
    }
    RD_LOG_LIMITED(m_limiter, L"frame block past end", rdhelper::LogLevel::Warning,
                   boost::wformat(L"%1%Refused a voice frame block of %2% bytes: frame %3% of %4% runs past its end") %
                       m_prefix % length % (block.faultFrame + 1) % block.announcedFrames);
}

} // namespace rdmultimedia
