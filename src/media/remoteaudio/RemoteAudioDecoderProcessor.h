// The decoding step of the remote-audio conversion pipeline: each packet (a block of encoded
// frames) becomes one PCM frame of the output type, its frames decoded one after the other; a
// missing packet becomes a frame of silence, so the output keeps its pace.
#pragma once

#include "media/audio/DataTypeAudioFrame.h"
#include "media/pipeline/FilterInterfaces.h"

#include <memory>

namespace rdmultimedia {

class IAudioCodec;

class RemoteAudioDecoderProcessor : public MultimediaPipeline::IProcessor {
public:
    RemoteAudioDecoderProcessor(std::shared_ptr<IAudioCodec> codec, const DataTypeAudioFramePCM& outputType);
    MultimediaPipeline::DataPtr Process(const MultimediaPipeline::DataPtr& item) override;
    void Reset() override {}

private:
    const std::shared_ptr<IAudioCodec> m_Codec;
    const DataTypeAudioFramePCM m_OutputType;
};

} // namespace rdmultimedia
