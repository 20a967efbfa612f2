// The decoding step of a receive channel, behind its jitter buffer: each encoded frame becomes a
// mono 16-bit PCM frame of one packet's samples. A lost packet (state 2) is concealed by the codec;
// a packet the codec cannot decode is concealed in its place, and where the codec writes nothing
// the frame is silence: no frame ever carries samples nobody wrote.
#pragma once

#include "media/audio/DataTypeAudioFrame.h"
#include "media/pipeline/FilterInterfaces.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace rdmultimedia {

class IAudioCodec;

class AudioDecoderProcessor : public MultimediaPipeline::IProcessor {
public:
    // Microseconds since 1970: the time stamp of a concealed frame.
    using WallClock = std::function<int64_t()>;

    // `samplesPerPacket` PCM samples per decoded packet (320 for version 3, 1280 for version 1).
    AudioDecoderProcessor(std::shared_ptr<IAudioCodec> codec, int samplesPerPacket, WallClock wallClock = {});
    ~AudioDecoderProcessor() override;

    // Sender status passes unchanged; every other item gives one PCM frame, an empty one (state 0)
    // for items that are not encoded frames and for encoded frames of state 0.
    MultimediaPipeline::DataPtr Process(const MultimediaPipeline::DataPtr& item) override;
    void Reset() override {}

private:
    bool Decoded(int result) const;
    void Conceal(int16_t* samples);

    const std::shared_ptr<IAudioCodec> m_Codec;
    const uint32_t m_SamplesPerPacket;
    const uint32_t m_SampleRate;
    const WallClock m_WallClock;
    // Whether a decoded packet is exactly the frame: then nothing needs clearing before the codec
    // writes it.
    const bool m_CodecFillsFrame;
    // The type of every frame the step makes, built once.
    const DataTypeAudioFramePCM m_FrameType;
};

} // namespace rdmultimedia
