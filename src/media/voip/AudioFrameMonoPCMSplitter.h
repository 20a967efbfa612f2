// Cuts one decoded mono frame into consecutive shorter frames of equal length, for a receive
// channel whose packets last several playback frames. Only mono 16-bit frames are cut; the
// splitter filter passes everything else on unchanged. Stateless: any pool thread may call it.
#pragma once

#include "media/pipeline/FilterInterfaces.h"

namespace rdmultimedia {

class AudioFrameMonoPCMSplitter : public MultimediaPipeline::IDataSplitter {
public:
    // `parts` frames of (samples / parts) samples each, in time order; the remainder samples of a
    // frame that does not divide are dropped. No parts (or an item of another kind) gives an empty
    // list. A frame that holds no data gives silent parts.
    std::shared_ptr<MultimediaPipeline::FusionData> Split(const MultimediaPipeline::DataPtr& item, int parts) override;
    bool SplitInto(const MultimediaPipeline::DataPtr& item, int parts,
                   MultimediaPipeline::FusionData::ItemList& into) override;
    bool CanSplit(int kind) const override;
};

} // namespace rdmultimedia
