/*
 * Encodes PCM frames one at a time: the codec writes its packet into m_Output, and the bytes used
 * are then copied into a block that the outgoing frame takes over. Both the buffer and the codec
 * are reused from call to call, so calls on one object must not overlap.
 */
#include "media/codecs/AudioEncoderProcessor.h"

#include "media/audio/AudioFrameEncoded.h"
#include "media/audio/AudioFrameMonoPCMInt16.h"
#include "media/audio/FrameBlockCache.h"
#include "media/codecs/IAudioCodec.h"

#include <climits>
#include <cstring>

namespace rdmultimedia {

namespace {

// Encoded frames take their bytes from the frame block cache in a few sizes.
constexpr uint32_t kByteBlockGranularity = 256;

} // namespace

AudioEncoderProcessor::AudioEncoderProcessor(std::shared_ptr<IAudioCodec> codec) : m_Codec(std::move(codec)) {}

AudioEncoderProcessor::~AudioEncoderProcessor() = default;

MultimediaPipeline::DataPtr AudioEncoderProcessor::Process(const MultimediaPipeline::DataPtr& item)
{
    if (!item || item->GetKind() != AudioFrameMonoPCMInt16::kKind)
        return item;
    if (!m_Codec)
        return {};
    const auto& pcm = static_cast<const AudioFrameMonoPCMInt16&>(*item);
    const uint64_t samples = pcm.GetSampleCount();
    const uint64_t capacity = samples * kOutputBytesPerSample;
    // Worked out in 64 bits because the codec takes the input size as int and the room as
    // unsigned.
    if (samples == 0 || capacity > UINT_MAX || samples * 2 > INT_MAX)
        return {};
    if (m_Output.size() < capacity)
        m_Output.resize(capacity);
    const int encoded = m_Codec->Process(pcm.SampleData(), m_Output.data(), int(samples * 2), unsigned(capacity), false);
    if (encoded <= 0 || uint64_t(encoded) > capacity)
        return {};

    const uint32_t length = uint32_t(encoded);
    // Rounds up to a multiple of 256: a packet of 60 bytes takes a block of 256, one of 300 takes
    // 512. The frame is still given the exact length, as the rest of the block stays
    // uninitialised.
    const uint32_t blockBytes = (length + kByteBlockGranularity - 1) / kByteBlockGranularity * kByteBlockGranularity;
    auto bytes = std::allocate_shared_for_overwrite<uint8_t[]>(FrameBlockAllocator<uint8_t>(), blockBytes);
    std::memcpy(bytes.get(), m_Output.data(), length);
    auto frame = AudioFrameEncoded::Create();
    frame->SetEncodedData(length, std::move(bytes));
    frame->SetTimestamp(pcm.GetTimestamp());
    return frame;
}

} // namespace rdmultimedia
