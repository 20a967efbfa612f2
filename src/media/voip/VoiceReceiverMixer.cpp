/*
 * Turns a fused item into one mono frame in two passes. Process first collects the usable frames
 * with their lengths cut to the output size, then fills the output in one of three ways: silence
 * for no source, a copy for one, a block-wise sum for more. The mixer holds no state that changes
 * between calls, so Reset has nothing to do.
 */
#include "media/voip/VoiceReceiverMixer.h"

#include "media/audio/AudioFrameMonoPCMInt16.h"

#include <algorithm>
#include <cstring>

namespace rdmultimedia {

VoiceReceiverMixer::VoiceReceiverMixer(const DataTypeAudioFramePCM& frameType)
    : m_frameType(frameType), m_samples(frameType.GetSamplesPerFrame())
{
}

MultimediaPipeline::DataPtr VoiceReceiverMixer::Process(const MultimediaPipeline::DataPtr& item)
{
    // The kind check is what makes the static_cast below valid; a null item also leaves here, as
    // null.
    if (!item || item->GetKind() != MultimediaPipeline::DataKind::Fusion)
        return item;
    const auto& fused = static_cast<const MultimediaPipeline::FusionData&>(*item);
    auto mixed = AudioFrameMonoPCMInt16::Create(m_frameType);
    int16_t* out = mixed->SampleData();
    const uint32_t samples = m_samples;

    // These pointers own nothing. The parts stay alive through the fused item, which the caller
    // holds during the call.
    const AudioFrameMonoPCMInt16* sources[64];
    uint32_t lengths[64];
    std::size_t count = 0;
    for (const MultimediaPipeline::DataPtr& part : fused.GetItems()) {
        if (!part || part->GetKind() != AudioFrameMonoPCMInt16::kKind || part->GetFrameState() != 1)
            continue;
        const auto& frame = static_cast<const AudioFrameMonoPCMInt16&>(*part);
        // At most 64 sources are mixed; usable frames after the 64th add nothing to the sum.
        if (count == std::size(sources))
            break;
        sources[count] = &frame;
        // Cutting to the output size keeps the copy and the sums inside the output buffer when a
        // frame is longer.
        lengths[count] = std::min(frame.GetSampleCount(), samples);
        ++count;
    }
    if (count == 0) {
        std::memset(out, 0, samples * sizeof(int16_t));
    } else if (count == 1) {
        // One speaker: a copy, and silence past a short frame.
        std::memcpy(out, sources[0]->SampleData(), lengths[0] * sizeof(int16_t));
        std::memset(out + lengths[0], 0, (samples - lengths[0]) * sizeof(int16_t));
    } else {
        // Sums in 32 bits over a block at a time, so the loop stays in the cache and vectorises.
        constexpr uint32_t kBlock = 160;
        // 64 sources of at most 32768 in magnitude add up to about 2.1 million, far from the
        // 32-bit limit.
        int32_t sum[kBlock];
        for (uint32_t start = 0; start < samples; start += kBlock) {
            const uint32_t end = std::min(samples, start + kBlock);
            const uint32_t n = end - start;
            std::fill(sum, sum + n, 0);
            for (std::size_t s = 0; s < count; ++s) {
                const int16_t* in = sources[s]->SampleData();
                // A source of 200 samples gives 40 to the block 160–319; one of 100 has stop below
                // start there and gives none.
                const uint32_t stop = std::min(end, lengths[s]);
                for (uint32_t i = start; i < stop; ++i)
                    sum[i - start] += in[i];
            }
            for (uint32_t i = 0; i < n; ++i)
                out[start + i] = int16_t(std::clamp(sum[i], -32768, 32767));
        }
    }
    // Silence is marked as data too, so a period without sources still yields a regular frame.
    mixed->SetFrameState(1);
    mixed->SetTimestamp(fused.GetTimestamp());
    mixed->SetSequenceNumber(fused.GetSequenceNumber());
    return mixed;
}

} // namespace rdmultimedia
