// Two voice stacks of one process joined by the tests' pseudo-socket pair: side A's voice sender
// (its own pool, capture on the process's audio unit) and side B's voice receiver (channels,
// mixer, playback sink on the same unit), with the pair acting as the stream service for the
// voice streams: it answers A's registrations, announces them, takes B's subscriptions and routes
// A's packets to the subscribers. A thread of the rig hands what reaches B's socket to the
// receiver, as B's GUI session would. Partner C speaks into B's receiver by hand.
#pragma once

#include "VoiceReceiveRig.h"

#include "core/BCommand.h"
#include "media/VoiceReceiver.h"
#include "media/VoiceSender.h"
#include "media/audio/AudioDeviceIdentifier.h"
#include "media/voip/VoIPV3Commands.h"
#include "platform/audio/AudioSystemChoice.h"
#include "platform/audio/FakeAudioSystem.h"
#include "session/CConnectParam.h"
#include "session/CPseudoSocket.h"
#include "support/Eventually.h"
#include "support/PseudoSocketPair.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace rdtest {

class VoiceStacks {
public:
    using Side = PseudoSocketPair::Side;
    static constexpr uint32_t kControlStreamOfC = 2000;
    static constexpr uint32_t kDataStreamOfC = 2001;

    // The process's audio system must be in place: both stacks open the unit on it.
    VoiceStacks()
    {
        for (const Side side : {Side::A, Side::B, Side::C}) {
            pair[side].params->SetConnectionMode(rdshared::CConnectParam::ModeMeeting);
            auto session = std::make_shared<VoiceReceiveSession>(pair[side].params);
            session->SetSocket(pair[side].socket);
            (*sessions)[pair[side].sessionId] = session;
        }
        pair.PublishStreamTypes({rdmultimedia::VoIPV3::kControlStreamType, rdmultimedia::VoIPV3::kDataStreamType});
        pair.PublishFileStreams(PseudoSocketPair::Participants::Listed);

        rdmultimedia::VoiceReceiver::Options options;
        options.hardwareThreads = 2;
        options.enabled = true;
        options.implementation.finder = finder;
        receiver = rdmultimedia::VoiceReceiver::Create(options);
        receiver->AddParticipant(pair[Side::A].participant, pair[Side::B].sessionId);
        receiver->AddParticipant(pair[Side::C].participant, pair[Side::B].sessionId);
        pump = std::thread([this] { Pump(); });
    }
    ~VoiceStacks()
    {
        if (sender)
            sender->Terminate();
        stop = true;
        pump.join();
        receiver.reset();
        sender.reset();
        rdplatform::SetProcessAudioSystem(std::make_shared<rdplatform::FakeAudioSystem>());
    }

    void StartPlayback()
    {
        receiver->SetPlaybackActive(true);
        receiver->SetPlaybackState(true);
    }
    // A's sender on A's session, transmitting.
    void StartSender()
    {
        sender = rdmultimedia::VoiceSender::Create({false, finder});
        sender->AddSession(int(pair[Side::A].sessionId));
        sender->SetAudioDevices(rdmultimedia::AudioDeviceIdentifier::DefaultInputDevice(),
                                rdmultimedia::AudioDeviceIdentifier::DefaultOutputDevice());
        sender->StartTransmission(int(pair[Side::A].sessionId));
    }
    // B's subscriptions to A's two voice streams, as the pair routes them.
    bool BSubscribedToA()
    {
        std::size_t found = 0;
        for (uint32_t id = 1000; id < 1010; ++id)
            if (pair.OwnsStream(Side::A, id)) {
                const auto subscribers = pair.Subscribers(id);
                found += std::find(subscribers.begin(), subscribers.end(), Side::B) != subscribers.end();
            }
        return found == 2;
    }
    // C's V3 streams as the service announces them to B.
    void AnnounceStreamsOfC()
    {
        for (const auto& [id, type] : {std::pair{kControlStreamOfC, rdmultimedia::VoIPV3::kControlStreamType},
                                       {kDataStreamOfC, rdmultimedia::VoIPV3::kDataStreamType}}) {
            auto announcement = std::make_shared<rdhelper::BCommand>(1, rdhelper::BCommand::ClassMeeting);
            announcement->SetParamBuffer(1, pair[Side::C].participant.ToBuffer());
            announcement->SetParamU32(3, id);
            announcement->SetParamU32(100, type);
            announcement->SetParamU32(4, 0);
            pair[Side::B].manager->Received_MeetingCommand(announcement);
        }
    }
    // A command of C as the network side hands it to B: C's participant, C's stream.
    void FromC(const std::shared_ptr<rdhelper::BCommand>& command, uint32_t stream)
    {
        command->SetParticipantId(pair[Side::C].participant);
        if (stream != 0)
            command->SetParamU32(rdhelper::BCommand::ParamStreamId, stream);
        receiver->ProcessCommand(command, pair[Side::B].sessionId);
    }

    PseudoSocketPair pair{0x7B0001, 0x7B0002, 0x7B0003};
    std::shared_ptr<std::map<uint32_t, std::shared_ptr<VoiceReceiveSession>>> sessions =
        std::make_shared<std::map<uint32_t, std::shared_ptr<VoiceReceiveSession>>>();
    std::function<std::shared_ptr<rdshared::CServerClientBase>(uint32_t)> finder =
        [sessions = sessions](uint32_t id) -> std::shared_ptr<rdshared::CServerClientBase> {
        const auto found = sessions->find(id);
        return found != sessions->end() ? found->second : nullptr;
    };
    std::shared_ptr<rdmultimedia::VoiceReceiver> receiver;
    std::shared_ptr<rdmultimedia::VoiceSender> sender;

private:
    void Pump()
    {
        while (!stop) {
            std::shared_ptr<rdhelper::BCommand> command;
            if (pair[Side::B].socket->ReceiveWithin(command, std::chrono::milliseconds(20)) ==
                    rdshared::CGeneralSocket::Received &&
                command)
                receiver->ProcessCommand(command, pair[Side::B].sessionId);
        }
    }

    std::atomic<bool> stop{false};
    std::thread pump;
};

} // namespace rdtest
