// Mixes the participants' frames of one playback period: the fused item of the mixer's inputs
// becomes one mono frame, the sum of every frame that holds data, saturated to 16 bits. Frames
// that are lost or empty add nothing; with none, the period is silence.
#pragma once

#include "media/audio/DataTypeAudioFrame.h"
#include "media/pipeline/FilterInterfaces.h"

namespace rdmultimedia {

class VoiceReceiverMixer final : public MultimediaPipeline::IProcessor {
public:
    explicit VoiceReceiverMixer(const DataTypeAudioFramePCM& frameType);

    // A fused item gives a frame of the frame type's samples; anything else passes unchanged.
    MultimediaPipeline::DataPtr Process(const MultimediaPipeline::DataPtr& item) override;
    void Reset() override {}

private:
    const DataTypeAudioFramePCM m_frameType;
    const uint32_t m_samples;
};

} // namespace rdmultimedia
