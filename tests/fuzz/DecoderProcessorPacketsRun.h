// Random packets into a decoder step, as a partner's voice or remote-audio stream brings them:
// the input is cut into packets (a length byte, a state byte, the bytes), each passes the step,
// and every frame it hands on holds the step's sample count.
#pragma once

#include "media/audio/AudioFrameEncoded.h"
#include "media/audio/AudioFrameMonoPCMInt16.h"
#include "media/codecs/AudioDecoderProcessor.h"
#include "FuzzInput.h"

#include <cstdlib>
#include <memory>

namespace rdfuzz {

inline void RunDecoderPackets(FuzzInput& input, const std::shared_ptr<rdmultimedia::IAudioCodec>& codec, int samplesPerPacket)
{
    if (!codec)
        std::abort();
    rdmultimedia::AudioDecoderProcessor decoder(codec, samplesPerPacket, [] { return int64_t(1); });
    while (!input.Empty()) {
        const uint8_t length = input.Byte();
        const uint8_t shape = input.Byte();
        auto frame = std::make_shared<rdmultimedia::AudioFrameEncoded>();
        const std::vector<uint8_t> bytes = input.Bytes(length);
        if (!bytes.empty()) {
            std::shared_ptr<uint8_t[]> copy(new uint8_t[bytes.size()]);
            std::copy(bytes.begin(), bytes.end(), copy.get());
            frame->SetEncodedData(uint32_t(bytes.size()), copy);
        }
        frame->SetFrameState(shape % 3);
        frame->SetDecodeFromNextPacket((shape >> 2) & 1);
        const MultimediaPipeline::DataPtr out = decoder.Process(frame);
        if (!out || out->GetKind() != rdmultimedia::AudioFrameMonoPCMInt16::kKind)
            std::abort();
        const auto& pcm = static_cast<const rdmultimedia::AudioFrameMonoPCMInt16&>(*out);
        if (pcm.GetSampleCount() != uint32_t(samplesPerPacket))
            std::abort();
        if (out->GetFrameState() != (shape % 3 == 0 ? 0 : 1))
            std::abort();
        // Every sample is readable and was written by someone (the sanitizers see the reads).
        int32_t sum = 0;
        for (uint32_t i = 0; i < pcm.GetSampleCount(); ++i)
            sum += pcm.SampleData()[i];
        (void)sum;
    }
}

} // namespace rdfuzz
