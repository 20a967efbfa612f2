// The encoding step of the voice pipelines (version 1 with Speex, version 3 with Opus): each mono
// 16-bit PCM frame becomes one encoded frame; other items pass unchanged. The codec writes into one
// output buffer of the step, made once, and the frame gets a copy of just the encoded bytes, so a
// frame costs no large allocation and holds no unused room.
#pragma once

#include "media/pipeline/FilterInterfaces.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace rdmultimedia {

class IAudioCodec;

class AudioEncoderProcessor : public MultimediaPipeline::IProcessor {
public:
    // Room the codec is offered per input sample.
    static constexpr uint32_t kOutputBytesPerSample = 76;

    explicit AudioEncoderProcessor(std::shared_ptr<IAudioCodec> codec);
    ~AudioEncoderProcessor() override;

    // An empty result when the codec gives no bytes: the frame is dropped.
    MultimediaPipeline::DataPtr Process(const MultimediaPipeline::DataPtr& item) override;
    void Reset() override {}

private:
    const std::shared_ptr<IAudioCodec> m_Codec;
    // Grows to the largest frame seen; the size the codec is offered is set per frame.
    std::vector<uint8_t> m_Output;
};

} // namespace rdmultimedia
