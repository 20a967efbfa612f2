// Codec description commands as a partner could send them (commands 41, 84 and the remote-audio
// init command) into the decoder factory. A decoder it makes must conceal one lost packet into a
// buffer of exactly its frame without writing past it.
#include "core/BCommand.h"
#include "media/codecs/AudioCodecFactory.h"
#include "FuzzInput.h"
#include "../support/QuietLogging.h"

#include <cstdlib>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rdfuzz::FuzzInput input(data, size);
    auto description = std::make_shared<rdhelper::BCommand>(input.Byte() & 1 ? 41 : 84);
    // The codec type, then values for the parameters either codec reads, each 4 bytes unless the
    // input says otherwise.
    const uint8_t ids[] = {1, 2, 3, 4, 5, 10, 11, 12, 20, 21, 22, 23, 24, 25, 26};
    for (uint8_t id : ids) {
        const uint8_t shape = input.Byte();
        if (shape % 7 == 0)
            continue;
        const std::vector<uint8_t> bytes = input.Bytes(shape % 5 == 0 ? 2 : 4);
        description->SetParam(id, bytes.data(), int32_t(bytes.size()));
    }
    std::shared_ptr<rdmultimedia::IAudioCodec> codec;
    rdmultimedia::CreateAudioCodecFromDescription(codec, description);
    if (!codec)
        return 0;
    const int frames = codec->GetVariant() == 1 ? codec->GetFramesPerPacket() : 1;
    const size_t samples = size_t(codec->GetFrameSize()) * size_t(frames);
    if (samples == 0 || samples > 48000 * 2)
        std::abort();
    std::vector<int16_t> pcm(samples);
    codec->Process(nullptr, pcm.data(), 0, unsigned(samples * 2), true);
    if (!codec->IsSameConfiguration(description))
        std::abort();
    return 0;
}
