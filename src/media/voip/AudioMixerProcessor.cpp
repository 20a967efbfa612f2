/*
 * Mixes the PCM frames of one fusion item into a single new frame by saturating addition. The
 * first PCM frame decides format and length and is copied in; the others are then added on top of
 * it, skipping items that are not PCM. The inputs are only read. Items that are not fusion data,
 * and fusion data without PCM samples to start from, are passed on as they came.
 */
#include "media/voip/AudioMixerProcessor.h"

#include "core/Logging.h"
#include "media/audio/AudioFrameMonoPCMInt16.h"
#include "media/audio/AudioFramePCMInt16.h"
#include "media/audio/DataTypeAudioFrame.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rdmultimedia {

namespace {

// Accepts null as "not PCM". SamplesOf casts by kind without a further check, so an item has to
// pass this test first.
bool IsPCM(const MultimediaPipeline::DataPtr& item)
{
    return item && (item->GetKind() == AudioFrameMonoPCMInt16::kKind || item->GetKind() == AudioFramePCMInt16::kKind);
}

// The samples of a PCM frame (all channels, interleaved).
const int16_t* SamplesOf(const MultimediaPipeline::Data& item, uint32_t& count)
{
    if (item.GetKind() == AudioFrameMonoPCMInt16::kKind) {
        const auto& frame = static_cast<const AudioFrameMonoPCMInt16&>(item);
        count = frame.GetSampleCount();
        return frame.SampleData();
    }
    const auto& frame = static_cast<const AudioFramePCMInt16&>(item);
    count = frame.GetSampleCount();
    return frame.SampleData();
}

// out[i] += in[i], held at the 16-bit limits.
void AddSaturating(int16_t* out, const int16_t* in, uint32_t count)
{
    // The index carries over from the vector loop to the plain one: 20 samples are 16 in two
    // vector steps and 4 singly.
    uint32_t i = 0;
#if defined(__SSE2__)
    for (; i + 8 <= count; i += 8) {
        // Saturates just as the plain loop does, so both give the same result: 30000 + 10000
        // becomes 32767. The unaligned loads put no demand on the frame's address.
        const __m128i sum = _mm_adds_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(out + i)),
                                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), sum);
    }
#endif
    // The sum is formed in 32 bits, since 16 would wrap before the clamp could act.
    for (; i < count; ++i)
        out[i] = int16_t(std::clamp(int32_t(out[i]) + int32_t(in[i]), -32768, 32767));
}

} // namespace

AudioMixerProcessor::AudioMixerProcessor() : m_limiter([] { return std::wstring(L"VoIP: Audio mixer"); }) {}

MultimediaPipeline::DataPtr AudioMixerProcessor::Process(const MultimediaPipeline::DataPtr& item)
{
    if (!item || item->GetKind() != MultimediaPipeline::DataKind::Fusion)
        return item;
    const auto& fused = static_cast<const MultimediaPipeline::FusionData&>(*item);
    const auto& items = fused.GetItems();
    // Returns null rather than the item, and the limiter guards the log line because this could
    // repeat with each period.
    if (items.empty()) {
        RD_LOG_LIMITED(m_limiter, L"empty fusion data", rdhelper::LogLevel::Error,
                       L"VoIP: Audio mixer received empty fusion data");
        return nullptr;
    }
    // The first PCM frame sets the format; an input that delivered a control item in this period
    // has nothing to add.
    const auto first = std::find_if(items.begin(), items.end(), IsPCM);
    if (first == items.end())
        return item;
    uint32_t firstCount = 0;
    const int16_t* firstSamples = SamplesOf(**first, firstCount);
    if (firstCount == 0)
        return item;

    const auto& type = static_cast<const DataTypeAudioFramePCM&>((*first)->GetDataType());
    MultimediaPipeline::DataPtr mixed;
    int16_t* out = nullptr;
    uint32_t room = 0;
    // Mono and multi-channel frames are separate classes, so the result is held by its base type.
    // The sample pointer is taken before the move and stays valid, as only the ownership moves.
    if (type.GetChannels() == 1) {
        auto frame = AudioFrameMonoPCMInt16::Create(type);
        out = frame->SampleData();
        room = frame->GetSampleCount();
        mixed = std::move(frame);
    } else {
        auto frame = AudioFramePCMInt16::Create(type);
        out = frame->SampleData();
        room = frame->GetSampleCount();
        mixed = std::move(frame);
    }
    // The descriptor's frame, never more than the output holds; no input is read past its own
    // samples.
    const uint32_t samples = std::min(type.GetFrameSizeInBytes() / 2, room);
    // Time stamp and number come from the fusion item, not from the frame that set the format.
    mixed->SetTimestamp(fused.GetTimestamp());
    mixed->SetSequenceNumber(fused.GetSequenceNumber());
    mixed->SetFrameState(1);

    // One copy and one addition per sample and item, in place in the new frame.
    const uint32_t copied = std::min(firstCount, samples);
    std::memcpy(out, firstSamples, copied * sizeof(int16_t));
    std::memset(out + copied, 0, (samples - copied) * sizeof(int16_t));
    // Starts behind the first PCM frame, which is already in the output; the items before it were
    // not PCM.
    for (auto part = first + 1; part != items.end(); ++part) {
        if (!IsPCM(*part))
            continue;
        uint32_t count = 0;
        const int16_t* in = SamplesOf(**part, count);
        // A shorter input adds to the front part only. Clamping happens at each addition, so the
        // order counts once a sum clips: 30000 + 10000 - 10000 ends at 22767, not 30000.
        AddSaturating(out, in, std::min(count, samples));
    }
    return mixed;
}

} // namespace rdmultimedia
