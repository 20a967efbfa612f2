// The receiving side's view of three partners over the tests' pseudo-socket pair: side B is this
// program, A and C its partners, each in a session of its own. The service's word (the partners'
// registered voice streams) is played into B's participant manager by hand, and the voice
// commands are made with a real Opus encoder per partner.
#pragma once

#include "core/BCommand.h"
#include "media/codecs/AudioCodecFactory.h"
#include "media/codecs/IAudioCodec.h"
#include "media/voip/VoIPV3Commands.h"
#include "session/CParticipantManager.h"
#include "session/CServerClientBase.h"
#include "support/PseudoSocketPair.h"
#include "support/ToneLevel.h"

#include <any>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

namespace rdtest {

struct VoiceReceiveSession : rdshared::CServerClientBase {
    using CServerClientBase::CServerClientBase;
    int GetSessionSide() override { return 1; }
};

// A partner's voice: its Opus encoder, its init command and its data commands, numbered from 1.
struct PartnerVoice {
    enum Version { V1, V3 };

    explicit PartnerVoice(double frequency, Version version = V3, double amplitude = 6000)
        : frequency(frequency), amplitude(amplitude), version(version)
    {
        if (version == V1) {
            // Speex, four 20 ms frames in a packet.
            init = std::make_shared<rdhelper::BCommand>(41);
            rdmultimedia::CreateAudioCodec(encoder, init, 1, std::any(4));
            return;
        }
        rdmultimedia::OpusInitData opus;
        opus.frameSize = 320;
        opus.sampleRate = 16000;
        opus.channels = 1;
        opus.quality = 30000;
        opus.framesPerPacket = 1;
        opus.inbandFec = true;
        init = std::make_shared<rdhelper::BCommand>(rdmultimedia::VoIPV3::kInitCommand);
        rdmultimedia::CreateAudioCodec(encoder, init, 6, opus);
    }
    // The next packet of the tone (20 ms, or 80 ms for version 1) as a data command of
    // `participant`.
    std::shared_ptr<rdhelper::BCommand> NextData(const rdhelper::ParticipantIdentifier& participant)
    {
        int16_t pcm[1280];
        const std::size_t samples = version == V1 ? 1280 : 320;
        for (std::size_t i = 0; i < samples; ++i)
            pcm[i] = int16_t(amplitude * std::sin(2 * M_PI * frequency * double(position++) / 16000));
        uint8_t bytes[1024];
        const int length = encoder->Process(pcm, bytes, int(samples * 2), sizeof(bytes), false);
        auto command = std::make_shared<rdhelper::BCommand>(version == V1 ? 43 : rdmultimedia::VoIPV3::kDataCommand);
        if (version == V3)
            command->SetParamU32(rdmultimedia::VoIPV3::kParamCounter, ++counter);
        if (length > 0)
            command->SetParamBuffer(rdmultimedia::VoIPV3::kParamFrame,
                                    rdhelper::ByteArrayTuple(uint32_t(length), CopyOf(bytes, uint32_t(length))));
        command->SetParticipantId(participant);
        return command;
    }
    std::shared_ptr<rdhelper::BCommand> Init(const rdhelper::ParticipantIdentifier& participant) const
    {
        auto command = std::make_shared<rdhelper::BCommand>(*init);
        command->SetParticipantId(participant);
        return command;
    }
    static std::shared_ptr<uint8_t[]> CopyOf(const uint8_t* bytes, uint32_t length)
    {
        std::shared_ptr<uint8_t[]> copy(new uint8_t[length]);
        std::copy(bytes, bytes + length, copy.get());
        return copy;
    }

    double frequency;
    double amplitude;
    Version version;
    std::shared_ptr<rdhelper::BCommand> init;
    std::shared_ptr<rdmultimedia::IAudioCodec> encoder;
    uint64_t position = 0;
    uint32_t counter = 0;
};

struct VoiceReceiveRig {
    using Side = PseudoSocketPair::Side;

    VoiceReceiveRig()
    {
        for (const Side side : {Side::A, Side::B, Side::C}) {
            auto session = std::make_shared<VoiceReceiveSession>(pair[side].params);
            session->SetSocket(pair[side].socket);
            (*sessions)[pair[side].sessionId] = session;
        }
        pair.PublishFileStreams(PseudoSocketPair::Participants::Listed);
    }

    // B's participant manager learns that `owner` registered a stream.
    void Announce(Side owner, uint32_t streamId, uint32_t type, Side to = Side::B)
    {
        auto announcement = std::make_shared<rdhelper::BCommand>(1, rdhelper::BCommand::ClassMeeting);
        announcement->SetParamBuffer(1, pair[owner].participant.ToBuffer());
        announcement->SetParamU32(3, streamId);
        announcement->SetParamU32(100, type);
        announcement->SetParamU32(4, 0);
        pair[to].manager->Received_MeetingCommand(announcement);
    }
    // The subscriptions (stream, on) B asked the service for, in order.
    std::vector<std::pair<uint32_t, bool>> Subscriptions()
    {
        std::vector<std::pair<uint32_t, bool>> found;
        for (const rdhelper::BCommand& command : pair.MeetingCommands(Side::B))
            if (command.GetType() == 3)
                found.emplace_back(command.GetParamU32(3).value, command.GetParamU8(100).value != 0);
        return found;
    }
    rdhelper::ParticipantIdentifier Participant(Side side) { return pair[side].participant; }
    uint32_t Session(Side side) { return pair[side].sessionId; }

    PseudoSocketPair pair{0x7A0001, 0x7A0002, 0x7A0003};
    // Tasks that run on a pool after the test keep what the finder reads.
    std::shared_ptr<std::map<uint32_t, std::shared_ptr<VoiceReceiveSession>>> sessions =
        std::make_shared<std::map<uint32_t, std::shared_ptr<VoiceReceiveSession>>>();
    std::function<std::shared_ptr<rdshared::CServerClientBase>(uint32_t)> finder =
        [sessions = sessions](uint32_t id) -> std::shared_ptr<rdshared::CServerClientBase> {
        const auto found = sessions->find(id);
        return found != sessions->end() ? found->second : nullptr;
    };
};

} // namespace rdtest
