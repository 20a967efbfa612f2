// Random Speex packets into the decoder step of a version-1 voice channel, for descriptions of 1
// to 10 frames per packet and a step sized for 4 frames or for the description's own packet.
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
    const uint8_t choice = input.Byte();
    const uint32_t framesPerPacket = 1 + choice % 10;
    auto description = std::make_shared<rdhelper::BCommand>(41);
    description->SetParamU32(1, 1);
    description->SetParamU32(10, 16);
    description->SetParamU32(11, 1);
    description->SetParamU32(12, 16000);
    description->SetParamU32(20, (choice >> 4) & 1);
    description->SetParamU32(21, 2048);
    description->SetParamU32(22, 4);
    description->SetParamU32(23, (choice >> 5) & 7);
    description->SetParamU32(24, 1);
    description->SetParamU32(25, 1);
    description->SetParamU32(26, framesPerPacket);
    std::shared_ptr<rdmultimedia::IAudioCodec> codec;
    rdmultimedia::CreateAudioCodecFromDescription(codec, description);
    rdfuzz::RunDecoderPackets(input, codec, (choice & 0x80) ? int(framesPerPacket * 320) : 1280);
    return 0;
}
