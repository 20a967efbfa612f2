// Runs of voice commands from several sessions and participants into the voice receiver on a
// synchronous factory: joins and leaves, version-1 and version-3 commands naming any participant
// with any parameters (frame blocks that may lie about their counts and lengths, descriptions of
// either codec or of none), playback clock ticks and playback states in any order. After every
// step the receiver holds at most its bound of channels, each of a participant its session lists (never the
// session's own), exactly those that joined and did not leave.
#include "media/VoiceReceiveRig.h"
#include "media/pipeline/Clock.h"
#include "media/pipeline/PipelineFactory.h"
#include "media/pipeline/ThreadPool.h"
#include "media/voip/VoiceReceiverImplementation.h"
#include "core/Logging.h"
#include "FuzzInput.h"
#include "../support/MeetingCommands.h"
#include "../support/QuietLogging.h"

#include <cstdlib>
#include <set>
#include <vector>

namespace {

using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;
using rdmultimedia::VoiceReceiverImplementation;
using Side = rdtest::PseudoSocketPair::Side;
using Key = VoiceReceiverImplementation::Key;

[[noreturn]] void Fail() { std::abort(); }

// Listed participants beside the partners, all in B's session.
constexpr uint32_t kExtraParticipants = 70;

struct Setup {
    Setup()
    {
        for (uint32_t i = 1; i <= kExtraParticipants; ++i)
            rig.pair[Side::B].manager->AddParticipant(*rdtest::meeting::Participant(ParticipantIdentifier(i, 7), 0, L"P"));
        for (const Side side : {Side::A, Side::B, Side::C}) {
            sessions.push_back(rig.Session(side));
            participants.push_back(rig.Participant(side));
        }
        sessions.push_back(0x7A0009); // no such session
        for (uint32_t i = 1; i <= kExtraParticipants; ++i)
            participants.emplace_back(i, 7);
    }
    bool IsMember(const Key& key)
    {
        const auto session = rig.finder(key.first);
        const auto manager = session ? session->GetParticipantManager() : nullptr;
        return manager && key.second != manager->GetMyParticipantIdentifier() && manager->HasParticipant(key.second);
    }

    rdtest::VoiceReceiveRig rig;
    const std::shared_ptr<MultimediaPipeline::PipelineFactory> factory =
        std::make_shared<MultimediaPipeline::PipelineFactory>(MultimediaPipeline::ThreadPool::Create(1, L"VoIP: Receiver: "),
                                                              true);
    // Descriptions made once: an encoder per input would cost more than the run.
    const std::shared_ptr<BCommand> opus = rdtest::PartnerVoice(440).init;
    const std::shared_ptr<BCommand> speex = rdtest::PartnerVoice(440, rdtest::PartnerVoice::V1).init;
    std::vector<uint32_t> sessions;
    std::vector<ParticipantIdentifier> participants;
};

Setup& TheSetup()
{
    static Setup* setup = new Setup();
    return *setup;
}

rdhelper::ByteArrayTuple Buffer(const std::vector<uint8_t>& bytes)
{
    return rdhelper::ByteArrayTuple(uint32_t(bytes.size()), rdtest::PartnerVoice::CopyOf(bytes.data(), uint32_t(bytes.size())));
}

std::shared_ptr<BCommand> MakeCommand(rdfuzz::FuzzInput& in, Setup& setup)
{
    static const uint8_t kTypes[] = {41, 43, 54, 84, 85, 85, 85, 86, 87};
    const uint8_t pick = in.Byte();
    const uint8_t type = pick < 240 ? kTypes[pick % sizeof kTypes] : pick;
    std::shared_ptr<BCommand> command;
    if (type == 84 || type == 41) {
        const uint8_t form = in.Byte();
        // A description of either codec, with one parameter changed now and then.
        command = std::make_shared<BCommand>(*(form & 1 ? setup.speex : setup.opus));
        command->SetType(type);
        if (form & 2)
            command->SetParamU32(uint8_t(in.Byte() % 30), uint32_t(in.I16()) << (in.Byte() % 17));
    } else {
        command = std::make_shared<BCommand>(type);
    }
    const uint8_t fields = in.Byte();
    if (fields & 1)
        command->SetParamU32(0, uint32_t(in.I16()) & 0xFFFF);
    if (fields & 2)
        command->SetParamBuffer(0, Buffer(in.Bytes(in.Byte() % 6)));
    if (fields & 4)
        command->SetParamBuffer(1, Buffer(in.Bytes(in.Byte() % 80)));
    if (fields & 8) {
        // A block whose count and lengths come from the input as they are.
        std::vector<uint8_t> block = in.Bytes(2 + in.Byte() % 120);
        command->SetParamBuffer(3, Buffer(block));
    }
    if (fields & 16)
        command->SetParamU32(BCommand::ParamStreamId, in.Byte());
    if (fields & 32)
        command->SetParamBuffer(2, Buffer(in.Bytes(8)));
    command->SetParticipantId(setup.participants[in.Byte() % setup.participants.size()]);
    return command;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    TheSetup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 8192)
        return 0;
    rdtest::KeepLogLevelFromFirstInput(rdhelper::LogLevel::Critical);
    Setup& setup = TheSetup();
    rdfuzz::FuzzInput in(data, size);
    VoiceReceiverImplementation::Options options;
    options.finder = setup.rig.finder;
    const auto receiver = VoiceReceiverImplementation::Create(setup.factory, options);
    std::set<Key> joined;
    auto session = [&] { return setup.sessions[in.Byte() % setup.sessions.size()]; };
    auto participant = [&] { return setup.participants[in.Byte() % setup.participants.size()]; };
    while (!in.Empty()) {
        switch (in.Byte() % 10) {
        case 0:
        case 1: {
            const Key key{session(), participant()};
            receiver->AddParticipant(key.second, key.first);
            if (!joined.count(key) && setup.IsMember(key) && joined.size() < VoiceReceiverImplementation::kMaxChannels)
                joined.insert(key);
            break;
        }
        case 2: {
            const Key key{session(), participant()};
            receiver->RemoveParticipant(key.second, key.first);
            joined.erase(key);
            break;
        }
        case 3:
            receiver->GetAudioPipeline()->GetClock()->Tick(1 + in.Byte() % 4);
            break;
        case 4:
            receiver->OnSinkState(rdmultimedia::AudioSinkState(in.Byte() % 4));
            break;
        default:
            receiver->ProcessCommand(MakeCommand(in, setup), session());
            break;
        }
        const std::vector<Key> keys = receiver->GetChannelKeys();
        if (keys.size() > VoiceReceiverImplementation::kMaxChannels)
            Fail();
        if (std::set<Key>(keys.begin(), keys.end()) != joined)
            Fail();
        for (const Key& key : keys)
            if (!setup.IsMember(key))
                Fail();
    }
    return 0;
}
