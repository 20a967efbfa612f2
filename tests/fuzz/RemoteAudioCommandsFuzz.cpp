// Remote-audio init and data commands into the receiver with the classic player, on the test
// sound system: streams of the partner and of a third participant come and go, remote audio is
// switched, and the output asks for sound of any size in between. Afterwards at most one player
// lives, and no packet is read outside its bytes (the sanitizer's part).
#include "core/BCommand.h"
#include "media/remoteaudio/CRemoteAudioPlayer.h"
#include "media/remoteaudio/CRemoteAudioReceiver.h"
#include "media/remoteaudio/RemoteAudioPipeline.h"
#include "platform/audio/AudioSystemChoice.h"
#include "platform/audio/FakeAudioSystem.h"
#include "session/DataStream.h"
#include "FuzzInput.h"
#include "../support/QuietLogging.h"

#include <cstdlib>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    rdplatform::SetProcessAudioSystem(std::make_shared<rdplatform::FakeAudioSystem>());
    return 0;
}

namespace {

const rdhelper::ParticipantIdentifier kOwnSide(20, 1);
const rdhelper::ParticipantIdentifier kControlled(20, 2);
const rdhelper::ParticipantIdentifier kOther(20, 3);

struct FuzzSession : rdmultimedia::IRemoteAudioSession {
    rdhelper::ParticipantIdentifier GetRemoteAudioOwnParticipant() const override { return kOwnSide; }
    rdhelper::ParticipantIdentifier GetRemoteAudioPartner() const override { return kControlled; }
    bool SendRemoteAudioCommand(rdhelper::BCommand&, bool) override { return sends; }
    bool sends = true;
};

uint32_t U32(rdfuzz::FuzzInput& input)
{
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= uint32_t(input.Byte()) << (8 * i);
    return value;
}

uint32_t Pick(rdfuzz::FuzzInput& input, std::initializer_list<uint32_t> usual)
{
    const uint8_t choice = input.Byte();
    if (choice == 255)
        return U32(input);
    return usual.begin()[choice % usual.size()];
}

rdhelper::ParticipantIdentifier Source(rdfuzz::FuzzInput& input)
{
    const uint8_t choice = input.Byte() % 8;
    return choice == 0 ? kOther : choice == 1 ? kOwnSide : kControlled;
}

rdhelper::BCommand Init(rdfuzz::FuzzInput& input)
{
    rdhelper::BCommand command(74, uint8_t(rdhelper::BCommand::ClassSession));
    const uint8_t present = input.Byte();
    for (uint8_t id = 1; id <= 5; ++id) {
        if (present & (1u << id))
            continue;
        const uint32_t value = id == 1   ? Pick(input, {6, 1, 0})
                               : id == 2 ? Pick(input, {120, 240, 960, 0, 1, 119})
                               : id == 3 ? Pick(input, {1, 2, 0, 3})
                               : id == 4 ? Pick(input, {48000, 16000, 44100, 0})
                                         : Pick(input, {23, 1, 48, 0, 0x80000000u});
        command.SetParamU32(id, value);
    }
    if (input.Byte() & 1)
        command.SetParamU32(rdhelper::BCommand::ParamStreamId, Pick(input, {1, 2, 0}));
    command.SetParticipantId(Source(input));
    return command;
}

// A payload as a sender writes it, or bytes that only look like one.
rdhelper::ByteArrayTuple Payload(rdfuzz::FuzzInput& input)
{
    std::vector<uint8_t> bytes;
    if (input.Byte() & 1) {
        bytes = input.Bytes(input.Byte() * 4u);
    } else {
        const uint8_t frames = input.Byte() % 30;
        bytes = {frames, uint8_t(input.Byte() & 1)};
        for (uint8_t f = 0; f < frames && !input.Empty(); ++f) {
            const uint16_t length = input.Byte() % 64;
            bytes.push_back(uint8_t(length));
            bytes.push_back(uint8_t(length >> 8));
            const auto frame = input.Bytes(length);
            bytes.insert(bytes.end(), frame.begin(), frame.end());
        }
    }
    auto payload = rdhelper::ByteArrayTuple::Allocate(uint32_t(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), payload.data.get());
    return payload;
}

rdhelper::DataStream Stream(rdfuzz::FuzzInput& input)
{
    rdhelper::DataStream stream;
    stream.type = input.Byte() & 1 ? 11 : 12;
    stream.streamId = 1 + input.Byte() % 3;
    stream.source = Source(input);
    stream.requiredFeatures = input.Byte() % 4 == 0 ? 3 : 1;
    return stream;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rdfuzz::FuzzInput input(data, size);
    const auto session = std::make_shared<FuzzSession>();
    std::vector<std::weak_ptr<rdmultimedia::IRemoteAudioPlayer>> made;
    auto receiver = rdmultimedia::CRemoteAudioReceiver::Factory(
        session, [&made](const rdmultimedia::AudioFormat& format, const std::shared_ptr<rdhelper::BCommand>& init) {
            auto player = rdmultimedia::CreateRemoteAudioPlayer({}, format, init);
            made.push_back(player);
            return player;
        });
    std::vector<int16_t> output;
    for (int step = 0; step < 96 && !input.Empty(); ++step) {
        switch (input.Byte() % 8) {
        case 0:
            receiver->OnStreamRegistered(Stream(input));
            break;
        case 1:
            receiver->OnStreamRemoved(Stream(input));
            break;
        case 2:
            if (input.Byte() & 1)
                receiver->Enable();
            else
                receiver->Disable();
            break;
        case 3:
            receiver->ProcessInitCommand(Init(input));
            break;
        case 4:
        case 5: {
            rdhelper::BCommand command(73, uint8_t(rdhelper::BCommand::ClassSession));
            command.SetParamU32(rdhelper::BCommand::ParamStreamId, Pick(input, {1, 2, 3, 0}));
            command.SetParamInt32(1, int32_t(Pick(input, {uint32_t(step), uint32_t(step + 20), 0, 0x7FFFFFFF})));
            command.SetParamBuffer(2, Payload(input));
            command.SetParticipantId(Source(input));
            receiver->ProcessDataCommand(command);
            break;
        }
        case 6:
            if (auto* player = dynamic_cast<rdmultimedia::CRemoteAudioPlayer*>(receiver->GetPlayer().get())) {
                // Requests of up to two seconds of stereo, with their size factors in any split.
                const uint32_t frames = Pick(input, {960, 480, 1920, 0, 1, 48000}) % 96001;
                const uint32_t bytesPerFrame = input.Byte() % 5;
                output.assign(std::size_t(frames) * bytesPerFrame / 2 + 1, 0);
                player->FetchFrame({output.data(), bool(input.Byte() & 1), frames, bytesPerFrame});
            }
            break;
        default:
            session->sends = input.Byte() % 4 != 0;
            break;
        }
        std::size_t alive = 0;
        for (const auto& player : made)
            alive += !player.expired();
        if (alive > 1)
            std::abort();
    }
    return 0;
}
