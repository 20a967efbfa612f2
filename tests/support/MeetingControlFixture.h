// A meeting control with recording senders for the tests of its command handlers: participants
// join through their own senders, commands go in as their sessions would send them, and what each
// participant was sent comes back decoded, in order, as short comparable texts.
#pragma once

#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/CParticipant.h"
#include "ipc/CIOService.h"
#include "network/DataStreamRouter.h"
#include "network/MeetingControl.h"
#include "network/MeetingFactories.h"
#include "network/ParticipantRouter.h"
#include "support/DueTimers.h"
#include "support/MemoryCacheStore.h"
#include "support/RecordingRemoteSender.h"
#include "support/TestMeetingControl.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace rdtest {

// Records who became an organizer, and sets the last stream ID handed out.
class HandlerTestControl : public TestMeetingControl {
public:
    using TestMeetingControl::TestMeetingControl;

    // Does not call the base method. Repeated calls for one participant are kept, in order, so a
    // test can also count them.
    void OnBecameOrganizer(const RouterPtr& participant) override { becameOrganizer.push_back(participant->GetId()); }
    void SetHighestStreamId(uint32_t id)
    {
        // The ID is written under the participant lock. The lock is recursive, so a thread that
        // already holds it may call this.
        std::lock_guard<std::recursive_mutex> lock(m_ParticipantLock);
        m_HighestStreamId = id;
    }

    std::vector<rdhelper::ParticipantIdentifier> becameOrganizer;
};

// Copies of a peer share its sender, and with it the count of what was already read.
struct MeetingPeer {
    rdhelper::ParticipantIdentifier id;
    std::shared_ptr<RecordingRemoteSender> sender;
};

// Whatever goes in passes through SendFrom, and whatever comes out is taken by Commands. Reading
// consumes: Received, Register and Join all move the same count per sender, so a test must look at
// an answer before it calls one of them again for that peer.
class MeetingControlFixture {
public:
    using BCommand = rdhelper::BCommand;
    using ParticipantIdentifier = rdhelper::ParticipantIdentifier;
    static constexpr uint32_t kSessionNumber = 7;
    static constexpr uint32_t Presenter = rdhelper::CParticipant::RolePresenter;
    static constexpr uint32_t Spectator = rdhelper::CParticipant::RoleSpectator;
    static constexpr uint32_t Organizer = rdhelper::CParticipant::RoleOrganizer;

    // One store serves as both writer and reader factory, so what a cached stream writes can be
    // read back. It must be held by a shared pointer, because it hands out pointers to itself when
    // it makes writers and readers.
    MeetingControlFixture()
        : store(std::make_shared<MemoryCacheStore>()),
          control(std::make_shared<HandlerTestControl>(kSessionNumber, store, store,
                                                       std::make_shared<rdasiolib::ParticipantRouterFactory>(),
                                                       std::make_shared<rdasiolib::CPriorizedCommandFactory>()))
    {
    }

    // The client number is the high half, which Text prints. The low half is 42 for every
    // participant and is not the control's session number, 7.
    static ParticipantIdentifier Id(int32_t client) { return {42, client}; }

    static BCommand Command(uint8_t type) { return BCommand(type, BCommand::ClassMeeting); }

    // The participant writes its own parameters into the command, so the roles have to be set
    // before AddToCommand.
    static BCommand JoinCommand(const ParticipantIdentifier& id, uint32_t roles)
    {
        rdhelper::CParticipant participant(id);
        participant.SetRoles(roles);
        BCommand command = Command(rdasiolib::CMeetingControl::MeetingAddParticipant);
        participant.AddToCommand(command);
        return command;
    }

    // A new session joins as participant `client`; what it was sent so far is dropped.
    MeetingPeer Join(int32_t client, uint32_t roles = Spectator)
    {
        // The join goes through SendFrom and not Send, so no source parameter is added to it.
        // Joining twice with one client number gives two senders under the same ID.
        MeetingPeer peer{Id(client), std::make_shared<RecordingRemoteSender>()};
        SendFrom(peer.sender, JoinCommand(peer.id, roles));
        Received(peer);
        return peer;
    }

    // Hands the command over in its serialised form, as a real session would. Every command of the
    // fixture takes this way.
    void SendFrom(const std::shared_ptr<RecordingRemoteSender>& sender, const BCommand& command)
    {
        // Kept in a local, since the command below is built from a raw pointer into these bytes.
        const rdhelper::ByteArrayTuple bytes = command.Serialize();
        control->CmdMeetingControl(
            rdhelper::CCommand(rdasiolib::CMeetingControl::kMeetingControlCommand, bytes.data.get(), bytes.length),
            sender, nullptr, false, {}, {});
        // Work that the handler posted to the process-wide service is run here, so callers can
        // read the answers as soon as this returns.
        DrainService(*rdhelper::CIOService::GetIOService());
    }
    // As the peer's session sends it, acting for the peer.
    void Send(const MeetingPeer& peer, BCommand command)
    {
        // A source that the test has set is kept, so a peer can also send in another participant's
        // name. The command is a copy; the caller's stays unchanged.
        if (!command.HasParam(rdasiolib::CMeetingControl::kParamSource))
            command.SetParamBuffer(rdasiolib::CMeetingControl::kParamSource, peer.id.ToBuffer());
        SendFrom(peer.sender, command);
    }

    // The stream ID of the answer, 0 when refused; what the owner was sent is dropped.
    uint32_t Register(const MeetingPeer& owner, bool autoSubscribe = true, bool cached = false)
    {
        BCommand command = Command(rdasiolib::CMeetingControl::MeetingRegisterStream);
        command.SetParamU32(100, BCommand::StreamType_Misc);
        command.SetParamU8(101, 128);
        command.SetParamU8(102, autoSubscribe ? 1 : 0);
        command.SetParamU8(106, cached ? 1 : 0);
        // Drops what came earlier, so that an older registration answer is not taken for this one.
        Commands(owner);
        Send(owner, command);
        // The first answer of this type decides: code 0 with stream 5 returns 5, any other code
        // returns 0. No answer at all also ends in 0.
        for (const BCommand& answer : Commands(owner))
            if (answer.GetType() == rdasiolib::CMeetingControl::MeetingRegisterStream)
                return answer.GetParamU32(4).value == 0 ? answer.GetParamU32(3).value : 0;
        return 0;
    }

    static BCommand Subscription(const MeetingPeer& source, const ParticipantIdentifier& subscriber, uint32_t streamId,
                                 bool on)
    {
        BCommand command = Command(rdasiolib::CMeetingControl::MeetingSubscribeStream);
        command.SetParamBuffer(1, source.id.ToBuffer());
        // A peer that subscribes itself sends no parameter 2; only a different subscriber is
        // named.
        if (subscriber != source.id)
            command.SetParamBuffer(2, subscriber.ToBuffer());
        command.SetParamU32(3, streamId);
        command.SetParamU8(100, on ? 1 : 0);
        return command;
    }

    // Everything the sender was sent straight since the last call, decoded.
    std::vector<BCommand> Commands(const std::shared_ptr<RecordingRemoteSender>& sender)
    {
        // The sender returns its whole record each time; the count says how much of it was read.
        // With 5 commands recorded and 3 taken, the last 2 are returned and the count becomes 5.
        // The record must only grow, since the count is an offset into it. Commands that Decode
        // leaves out are counted too.
        const std::vector<rdhelper::CCommand> all = sender->Commands();
        std::size_t& taken = m_Taken[sender];
        const std::vector<rdhelper::CCommand> fresh(all.begin() + std::ptrdiff_t(taken), all.end());
        taken = all.size();
        return Decode(fresh);
    }
    std::vector<BCommand> Commands(const MeetingPeer& peer) { return Commands(peer.sender); }

    // "type/result", then for notices what tells them apart: the stream, the named participants
    // (by client number) and the subscribed flag or the removal reason.
    std::vector<std::string> Received(const MeetingPeer& peer)
    {
        // A second call with nothing sent in between gives an empty list.
        std::vector<std::string> texts;
        for (const BCommand& command : Commands(peer))
            texts.push_back(Text(command));
        return texts;
    }

    static std::string Text(const BCommand& command)
    {
        // A dash marks a missing result, which is thus distinct from code 0. A subscription notice
        // with code 0 for stream 5, from client 1 to client 2, switched on, reads as its type
        // number followed by "/0 s5 p1=1 p2=2 v1".
        std::string text = std::to_string(command.GetType()) + "/" +
                           (command.HasParam(4) ? std::to_string(command.GetParamU32(4).value) : "-");
        if (command.HasParam(3))
            text += " s" + std::to_string(command.GetParamU32(3).value);
        // An ID is two 32-bit halves, so a value of any other length is left out rather than
        // decoded.
        for (uint8_t id : {uint8_t(1), uint8_t(2)})
            if (command.GetParam(id).length == 8)
                text += " p" + std::to_string(id) + "=" +
                        std::to_string(ParticipantIdentifier::FromBuffer(command.GetParam(id)).GetHigh());
        const uint8_t type = command.GetType();
        // Parameter 100 is one byte in some commands and 32 bits in others; its length picks the
        // getter.
        if (type == rdasiolib::CMeetingControl::MeetingSubscribeStream ||
            type == rdasiolib::CMeetingControl::MeetingEndSession)
            text += " v" + std::to_string(command.GetParam(100).length == 1 ? command.GetParamU8(100).value
                                                                            : command.GetParamU32(100).value);
        if (type == rdasiolib::CMeetingControl::MeetingRemoveParticipant && command.HasParam(102))
            text += " r" + std::to_string(command.GetParamU32(102).value);
        return text;
    }

    // For a sender without a peer, such as one whose join was refused. It shares the count with
    // the overload above.
    std::vector<std::string> Received(const std::shared_ptr<RecordingRemoteSender>& sender)
    {
        std::vector<std::string> texts;
        for (const BCommand& command : Commands(sender))
            texts.push_back(Text(command));
        return texts;
    }

    static std::vector<BCommand> Decode(const std::vector<rdhelper::CCommand>& sent)
    {
        std::vector<BCommand> commands;
        // Other commands to the same sender, such as data-stream packets, are passed over.
        for (const rdhelper::CCommand& command : sent)
            if (command.GetType() == rdasiolib::CMeetingControl::kMeetingControlCommand) {
                BCommand decoded;
                decoded.Deserialize(command.GetData(), static_cast<int32_t>(command.GetLength()));
                commands.push_back(decoded);
            }
        return commands;
    }

    // Declared before the control, whose initialiser uses it; members are built in this order.
    std::shared_ptr<MemoryCacheStore> store;
    std::shared_ptr<HandlerTestControl> control;

private:
    // Holds the senders, so that a new one never takes a gone one's address and count.
    std::map<std::shared_ptr<RecordingRemoteSender>, std::size_t> m_Taken;
};

} // namespace rdtest
