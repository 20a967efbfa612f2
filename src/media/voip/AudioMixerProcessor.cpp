#include "media/voip/AudioMixerProcessor.h"

#include "core/Logging.h"
#include "media/audio/AudioFrameMonoPCMInt16.h"
#include "media/audio/AudioFramePCMInt16.h"
#include "media/audio/DataTypeAudioFrame.h"

#include <algorithm>
#include <cstring>

namespace rdmultimedia {

namespace {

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

} // namespace

AudioMixerProcessor::AudioMixerProcessor() : m_limiter([] { return std::wstring(L"VoIP: Audio mixer"); })
{
    m_sources.reserve(8);
}

MultimediaPipeline::DataPtr AudioMixerProcessor::Process(const MultimediaPipeline::DataPtr& item)
{
    if (!item || item->GetKind() != MultimediaPipeline::DataKind::Fusion)
        return item;
    const auto& fused = static_cast<const MultimediaPipeline::FusionData&>(*item);
    const auto& items = fused.GetItems();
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
    if (type.GetChannels() == 1) {
        auto frame = AudioFrameMonoPCMInt16::Create(type);
        out = frame->SampleData();
        mixed = std::move(frame);
    } else {
        auto frame = AudioFramePCMInt16::Create(type);
        out = frame->SampleData();
        mixed = std::move(frame);
    }
    // The output holds the descriptor's frame; no input is read past its own samples.
    const uint32_t samples = type.GetFrameSizeInBytes() / 2;
    mixed->SetTimestamp(fused.GetTimestamp());
    mixed->SetSequenceNumber(fused.GetSequenceNumber());
    mixed->SetFrameState(1);

    m_sources.clear();
    m_sources.push_back({firstSamples, std::min(firstCount, samples)});
    for (auto part = first + 1; part != items.end(); ++part) {
        if (!IsPCM(*part))
            continue;
        uint32_t count = 0;
        const int16_t* in = SamplesOf(**part, count);
        if (count > 0)
            m_sources.push_back({in, std::min(count, samples)});
    }

    if (m_sources.size() == 1) {
        std::memcpy(out, firstSamples, m_sources[0].count * sizeof(int16_t));
        std::memset(out + m_sources[0].count, 0, (samples - m_sources[0].count) * sizeof(int16_t));
        return mixed;
    }
    // Sums in 32 bits a block at a time, so that the sum stays in the cache and the loops
    // vectorise; it saturates once, at the end, not after every addition.
    constexpr uint32_t kBlock = 160;
    int32_t sum[kBlock];
    for (uint32_t start = 0; start < samples; start += kBlock) {
        const uint32_t end = std::min(samples, start + kBlock);
        std::fill(sum, sum + (end - start), 0);
        for (const Source& source : m_sources) {
            const uint32_t stop = std::min(end, source.count);
            for (uint32_t i = start; i < stop; ++i)
                sum[i - start] += source.samples[i];
        }
        for (uint32_t i = start; i < end; ++i)
            out[i] = int16_t(std::clamp(sum[i - start], -32768, 32767));
    }
    return mixed;
}

} // namespace rdmultimedia
