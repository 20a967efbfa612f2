// Joins consecutive mono frames into one frame for the first voice version, whose Speex packet
// carries several 20 ms frames. Only mono 16-bit frames are merged; everything else passes the
// fusion filter unchanged.
#pragma once

#include "media/pipeline/FilterInterfaces.h"

namespace rdmultimedia {

class AudioFramePCMInt16Merger : public MultimediaPipeline::IDataMerger {
public:
    // A frame of parts × the first frame's samples at the first frame's rate: the listed frames end
    // to end, silence where fewer came (the sender stopped mid-group). Samples beyond that room are
    // cut off, never written past it. The fused item's time stamp and number go with it.
    MultimediaPipeline::DataPtr Merge(const std::shared_ptr<MultimediaPipeline::FusionData>& parts, int count) override;
    bool CanMerge(int kind) const override;
};

} // namespace rdmultimedia
