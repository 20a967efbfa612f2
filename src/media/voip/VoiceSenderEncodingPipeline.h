// The encoder end of the voice sender for one protocol version: version 1 joins several 20 ms
// frames into one Speex packet, version 3 encodes every 20 ms frame with Opus and in-band error
// correction for an expected 20 % loss. A format channel builds its chain once and feeds the head
// with the gated mono frames; the tail's output is the channel's distribution pipe.
//
// A chain encodes frames of the rate it was built for (16 kHz for voice). A frame of any other
// rate is dropped before the encoder: encoding it at the wrong rate would play it back at the
// wrong pitch and speed, and converting belongs to the capture stage in front of the gate.
#pragma once

#include "media/pipeline/FilterInterfaces.h"
#include "media/voip/VoIPVersion.h"

#include <memory>

namespace rdhelper {
class BCommand;
}

namespace MultimediaPipeline {
class PipelineFactory;
}

namespace rdmultimedia {

class DataTypeAudioFrame;

class IVoiceSenderEncodingPipeline {
public:
    virtual ~IVoiceSenderEncodingPipeline() = default;
};

class VoiceSenderV1EncodingPipeline : public IVoiceSenderEncodingPipeline {
public:
    // Fusion filter over "MultiMedia\AudioSpxFpp" frames → synchronous pipe → Speex encoder.
    // The codec replaces the holder's command with its description (type 41).
    std::shared_ptr<MultimediaPipeline::IFilter> Build(std::shared_ptr<MultimediaPipeline::IFilter>& tail,
                                                       const MultimediaPipeline::PipelineFactory& factory,
                                                       std::shared_ptr<rdhelper::BCommand>& codecParameters);
};

class VoiceSenderV3EncodingPipeline : public IVoiceSenderEncodingPipeline {
public:
    // One Opus encoder filter, head and tail. The holder gets a new type-84 command that the codec
    // fills with its description.
    std::shared_ptr<MultimediaPipeline::IFilter> Build(const DataTypeAudioFrame& inputType,
                                                       std::shared_ptr<MultimediaPipeline::IFilter>& tail,
                                                       std::shared_ptr<rdhelper::BCommand>& codecParameters);
};

// Version 2 takes the input type, version 1 the factory; any other version gives an empty head and
// leaves the tail as it was.
std::shared_ptr<MultimediaPipeline::IFilter>
CreateVoiceSenderEncodingPipeline(int version, const DataTypeAudioFrame& inputType,
                                  std::shared_ptr<MultimediaPipeline::IFilter>& tail,
                                  const MultimediaPipeline::PipelineFactory& factory,
                                  std::shared_ptr<rdhelper::BCommand>& codecParameters);

} // namespace rdmultimedia
