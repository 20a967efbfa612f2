// Turns mono 16-bit frames into interleaved stereo of the output type (each sample played left
// and right); stereo passes as it is. Other channel layouts are logged and dropped.
#pragma once

#include "media/audio/DataTypeAudioFrame.h"
#include "media/pipeline/FilterInterfaces.h"

namespace rdmultimedia {

class AudioPCMToStereoProcessor : public MultimediaPipeline::IProcessor {
public:
    explicit AudioPCMToStereoProcessor(const DataTypeAudioFramePCM& outputType);
    MultimediaPipeline::DataPtr Process(const MultimediaPipeline::DataPtr& item) override;
    void Reset() override {}

private:
    const DataTypeAudioFramePCM m_OutputType;
};

} // namespace rdmultimedia
