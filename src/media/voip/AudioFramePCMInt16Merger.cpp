/*
 * Joins mono frames by copying them one after another into a new frame whose size is fixed
 * beforehand from the first frame and the count. The running total of written samples limits each
 * copy and marks where the silence starts.
 */
#include "media/voip/AudioFramePCMInt16Merger.h"

#include "media/audio/AudioFrameMonoPCMInt16.h"

#include <algorithm>
#include <cstring>

namespace rdmultimedia {

bool AudioFramePCMInt16Merger::CanMerge(int kind) const
{
    return kind == AudioFrameMonoPCMInt16::kKind;
}

MultimediaPipeline::DataPtr AudioFramePCMInt16Merger::Merge(const std::shared_ptr<MultimediaPipeline::FusionData>& parts,
                                                            int count)
{
    if (!parts)
        return {};
    const auto& items = parts->GetItems();
    // An empty list, or a first item of another kind, leaves rate and total at 0, and the result
    // is then an empty frame, not null.
    const auto* first = items.empty() ? nullptr : dynamic_cast<const AudioFrameMonoPCMInt16*>(items.front().get());
    const uint32_t rate = first ? first->GetSampleRate() : 0;
    const uint64_t total = first ? uint64_t(std::max(count, 0)) * first->GetSampleCount() : 0;
    // Keeps the size in bytes, two per sample, within 32 bits.
    if (total > UINT32_MAX / 2)
        return {};
    auto merged = AudioFrameMonoPCMInt16::Create(rate, uint32_t(total));
    int16_t* out = merged->SampleData();
    uint64_t written = 0;
    for (const auto& item : items) {
        const auto* frame = dynamic_cast<const AudioFrameMonoPCMInt16*>(item.get());
        if (!frame)
            continue;
        // The total written cannot pass the room, so the subtraction does not wrap. With room for
        // 3 × 320 and two frames, 640 samples are copied and 320 zeroed.
        const uint64_t take = std::min<uint64_t>(frame->GetSampleCount(), total - written);
        if (take > 0)
            std::memcpy(out + written, frame->SampleData(), take * sizeof(int16_t));
        written += take;
    }
    if (written < total)
        std::memset(out + written, 0, (total - written) * sizeof(int16_t));
    merged->SetTimestamp(parts->GetTimestamp());
    merged->SetSequenceNumber(parts->GetSequenceNumber());
    return merged;
}

} // namespace rdmultimedia
