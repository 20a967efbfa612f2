// A partner's remote audio into the receive pipeline: a stream format and a codec description
// that may not agree with each other (rates, channels, bits, frame lengths), then encoded
// packets, clock ticks, resets and mutes in any order, on a synchronous pipeline.
#include "core/BCommand.h"
#include "media/audio/CEncodedAudioData.h"
#include "media/pipeline/Clock.h"
#include "media/pipeline/PipeInterfaces.h"
#include "media/pipeline/PipelineFactory.h"
#include "media/remoteaudio/RemoteAudioPipeline.h"
#include "FuzzInput.h"
#include "../support/QuietLogging.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

namespace {

uint32_t U32(rdfuzz::FuzzInput& input)
{
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= uint32_t(input.Byte()) << (8 * i);
    return value;
}

// Mostly values near the ones a partner sends, sometimes any value at all.
uint32_t Pick(rdfuzz::FuzzInput& input, std::initializer_list<uint32_t> usual)
{
    const uint8_t choice = input.Byte();
    if (choice < usual.size())
        return usual.begin()[choice];
    return choice == 255 ? U32(input) : usual.begin()[choice % usual.size()];
}

std::shared_ptr<rdhelper::BCommand> Description(rdfuzz::FuzzInput& input)
{
    auto command = std::make_shared<rdhelper::BCommand>(74);
    command->SetParamU32(1, Pick(input, {6, 1, 2, 0}));
    const uint8_t present = input.Byte();
    for (uint8_t id = 2; id <= 5; ++id) {
        if (present & (1u << id))
            continue;
        const uint32_t value = id == 2   ? Pick(input, {960, 480, 320, 1920, 240, 120, 2880})
                               : id == 3 ? Pick(input, {1, 2, 0, 3})
                               : id == 4 ? Pick(input, {48000, 16000, 8000, 24000, 12000, 0})
                                         : Pick(input, {1, 2, 3, 23, 0});
        command->SetParamU32(id, value);
    }
    return command;
}

rdhelper::ByteArrayTuple Packet(rdfuzz::FuzzInput& input)
{
    rdmultimedia::CEncodedAudioData block;
    for (uint8_t frames = input.Byte() % 4; frames > 0; --frames) {
        const std::vector<uint8_t> bytes = input.Bytes(input.Byte());
        std::shared_ptr<uint8_t[]> copy(new uint8_t[bytes.size() + 1]);
        std::copy(bytes.begin(), bytes.end(), copy.get());
        block.Append(copy, uint32_t(bytes.size()));
    }
    rdhelper::BCommand carrier(73);
    block.WriteToCommand(carrier, 1);
    const auto payload = carrier.GetParam(1);
    if (input.Byte() & 1) // cut short, as a broken carrier would
        return {payload.length / 2, payload.data};
    return {payload.length, payload.data};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rdfuzz::FuzzInput input(data, size);
    const auto factory = std::make_shared<MultimediaPipeline::PipelineFactory>(nullptr, true);
    const auto clock = factory->CreateClock();
    const auto output = std::make_shared<MultimediaPipeline::PipeInputPort>([](const MultimediaPipeline::DataPtr&) {});
    rdmultimedia::RemoteAudioPlayerConfig config;
    config.factory = factory;
    config.clock = clock;
    config.outputProvider = [output] { return output; };
    config.releaseCallback = [](const auto&) {};

    rdmultimedia::AudioFormat format;
    format.sampleRate = Pick(input, {48000, 16000, 44100, 8000, 1, 0, 96000});
    format.bitsPerSample = Pick(input, {16, 8, 0, 24});
    format.channels = Pick(input, {1, 2, 0, 3, 6});
    format.kind = rdmultimedia::AudioFormat::kKindRemoteAudio;
    auto description = Description(input);
    const auto player = rdmultimedia::CreateRemoteAudioPlayer(config, format, description);
    if (!player)
        return 0;
    uint32_t number = 0;
    for (int step = 0; step < 64 && !input.Empty(); ++step) {
        switch (input.Byte() % 6) {
        case 0:
        case 1:
            number += 1 + (input.Byte() == 0 ? U32(input) : 0);
            player->AddPacket(Packet(input), number);
            break;
        case 2:
            clock->Tick(1 + input.Byte() % 8);
            break;
        case 3:
            player->ResetStream();
            break;
        case 4:
            player->SetPlaying(input.Byte() & 1);
            break;
        default:
            player->NeedsRecreation(format, Description(input));
            break;
        }
    }
    return 0;
}
