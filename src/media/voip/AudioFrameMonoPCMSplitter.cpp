/*
 * Cuts a mono frame into equal pieces by copying its samples into newly created frames, so the
 * source stays unchanged. Split is SplitInto with a fresh list; SplitInto itself appends to the
 * list it is given and leaves earlier entries in place.
 */
#include "media/voip/AudioFrameMonoPCMSplitter.h"

#include "media/audio/AudioFrameMonoPCMInt16.h"

#include <cstring>

namespace rdmultimedia {

bool AudioFrameMonoPCMSplitter::CanSplit(int kind) const
{
    return kind == AudioFrameMonoPCMInt16::kKind;
}

std::shared_ptr<MultimediaPipeline::FusionData> AudioFrameMonoPCMSplitter::Split(const MultimediaPipeline::DataPtr& item,
                                                                                 int parts)
{
    auto fused = std::make_shared<MultimediaPipeline::FusionData>();
    SplitInto(item, parts, fused->MutableItems());
    return fused;
}

bool AudioFrameMonoPCMSplitter::SplitInto(const MultimediaPipeline::DataPtr& item, int parts,
                                          MultimediaPipeline::FusionData::ItemList& into)
{
    // Input that cannot be cut adds nothing and still returns true. The test also protects the
    // unchecked cast and the division below.
    if (!item || item->GetKind() != AudioFrameMonoPCMInt16::kKind || parts <= 0)
        return true;
    const auto& frame = static_cast<const AudioFrameMonoPCMInt16&>(*item);
    // 970 samples in 3 parts give 323 each and drop one. With more parts than samples the length
    // is 0 and the parts are empty frames.
    const uint32_t length = frame.GetSampleCount() / uint32_t(parts);
    // Built once: every part has the same format.
    const DataTypeAudioFramePCM type = AudioFrameMonoPCMInt16::MonoType(frame.GetSampleRate(), length);
    // Samples of a lost frame were never written by anyone: its parts are silence instead.
    const bool holdsData = frame.GetFrameState() == 1;
    // The list may already hold items, so their number is included.
    into.reserve(into.size() + std::size_t(parts));
    for (uint32_t index = 0; index < uint32_t(parts); ++index) {
        auto part = AudioFrameMonoPCMInt16::Create(type);
        if (length > 0) {
            if (holdsData)
                std::memcpy(part->SampleData(), frame.SampleData() + std::size_t(index) * length, length * sizeof(int16_t));
            else
                std::memset(part->SampleData(), 0, length * sizeof(int16_t));
        }
        into.push_back(std::move(part));
    }
    return true;
}

} // namespace rdmultimedia
