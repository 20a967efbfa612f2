// Mixes the participants' frames of one playback period: the fused item of the mixer's inputs
// becomes one frame in the first frame's format, stamped with the fused item's time and number.
// Every further frame is added in place for its own samples only, never past its end, and each
// addition saturates at the 16-bit limits: two loud speakers clip rather than wrap into a sign
// flip. Items that are not PCM frames add nothing. No floating point and no allocation beyond
// the output frame.
#pragma once

#include "core/LogRepeatLimiter.h"
#include "media/pipeline/FilterInterfaces.h"

#include <cstdint>

namespace rdmultimedia {

class AudioMixerProcessor final : public MultimediaPipeline::IProcessor {
public:
    AudioMixerProcessor();

    // A fused item gives a mixed frame (or the fused item itself when its first frame holds no
    // samples, nothing when it holds no items); anything else passes unchanged.
    MultimediaPipeline::DataPtr Process(const MultimediaPipeline::DataPtr& item) override;
    void Reset() override {}

private:
    rdhelper::LogRepeatLimiter m_limiter;
};

} // namespace rdmultimedia
