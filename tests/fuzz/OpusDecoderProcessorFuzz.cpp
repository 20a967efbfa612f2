// Random Opus packets into the decoder step of a voice channel (16 kHz mono, 20 ms) or of remote
// audio (48 kHz stereo, 2.5 ms frames), with a decoder frame that fits the step's or is larger.
#include "core/BCommand.h"
#include "media/codecs/AudioCodecFactory.h"
#include "DecoderProcessorPacketsRun.h"
#include "../support/QuietLogging.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rdfuzz::FuzzInput input(data, size);
    struct Setup {
        uint32_t frameSize, channels, rate, framesPerPacket;
        int samplesPerPacket;
    };
    static const Setup setups[] = {{320, 1, 16000, 1, 320}, {240, 2, 48000, 23, 240}, {640, 1, 16000, 1, 320}, {960, 1, 48000, 1, 960}};
    const Setup& setup = setups[input.Byte() % 4];
    auto description = std::make_shared<rdhelper::BCommand>(84);
    description->SetParamU32(1, 6);
    description->SetParamU32(2, setup.frameSize);
    description->SetParamU32(3, setup.channels);
    description->SetParamU32(4, setup.rate);
    description->SetParamU32(5, setup.framesPerPacket);
    std::shared_ptr<rdmultimedia::IAudioCodec> codec;
    rdmultimedia::CreateAudioCodecFromDescription(codec, description);
    rdfuzz::RunDecoderPackets(input, codec, setup.samplesPerPacket);
    return 0;
}
