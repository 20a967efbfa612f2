// Two GUI-side session stacks of one process joined back to back: each side has its connection
// parameters, its participant manager and its pseudo socket, and the pair stands in for the IPC
// link and the whole network between them. What a side sends on a stream arrives at the other as
// the network side hands it over: routing parameters stripped, the sender's participant in 248,
// the stream in 246. Stream registrations are answered with stream IDs. Deliveries and answers
// run in order on one thread of the pair's own, never inside the sender's call, as they would
// arrive over IPC. A test can drop, hold back or reorder chosen packets.
//
// A third participant (C) can join the two: packets on a stream or a standard stream then reach
// every other side (a private stream only its target). Once PublishFileStreams was called, the
// pair also plays the service's announcements of file streams (type 8): their registrations,
// subscriptions and removals reach every side's participant manager as meeting commands, so
// that its signals fire, and a file stream's packets reach only its subscribers.
//
// The pair installs itself as the process's IPC link for its life; one pair at a time.
#pragma once

#include "core/BCommand.h"
#include "core/ParticipantIdentifier.h"
#include "ipc/InterProcessBase.h"

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

namespace rdshared {
class CConnectParam;
class CParticipantManager;
class CPseudoSocket;
} // namespace rdshared

namespace rdtest {

class PseudoSocketPair {
public:
    enum Side : std::size_t { A = 0, B = 1, C = 2 };
    static constexpr Side Other(Side side) { return side == A ? B : A; }

    struct End {
        uint32_t sessionId = 0;
        rdhelper::ParticipantIdentifier participant;
        std::shared_ptr<rdshared::CConnectParam> params;
        std::shared_ptr<rdshared::CParticipantManager> manager;
        std::shared_ptr<rdshared::CPseudoSocket> socket;
    };

    // How the pair answers a side's stream registrations.
    enum class Registration {
        Answer,          // a new stream ID in parameter 3, error 0
        TimeOut,         // the callback's time-out result, no stream
        WithoutStreamId, // answered, but without parameter 3
    };

    // Which packets a rule takes: every packet when empty.
    using Match = std::function<bool(const rdhelper::BCommand&)>;

    // Each side's participant is (its session ID, its client number); the session IDs must differ.
    explicit PseudoSocketPair(uint32_t sessionIdA = 0x7A0001, uint32_t sessionIdB = 0x7A0002);
    // With a third participant; the session IDs must all differ.
    PseudoSocketPair(uint32_t sessionIdA, uint32_t sessionIdB, uint32_t sessionIdC);
    ~PseudoSocketPair();
    PseudoSocketPair(const PseudoSocketPair&) = delete;
    PseudoSocketPair& operator=(const PseudoSocketPair&) = delete;

    const End& operator[](Side side) const { return m_Ends[side]; }

    // Packet rules, counted among the packets `from` sends that match, from 1: the rule takes the
    // `occurrence`-th of them, once. A packet two rules would take goes to the earlier rule.
    void Drop(Side from, Match match = {}, uint32_t occurrence = 1);
    // Held until Release(returned number), then delivered behind what is queued by then.
    uint64_t Delay(Side from, Match match = {}, uint32_t occurrence = 1);
    bool Release(uint64_t held);
    // The confirmation of the packet (its answer), or the answer to a stream registration, is
    // held until Release(returned number); the packet itself goes on. Occurrence 0 holds every
    // matching answer from now on.
    uint64_t DelayAnswer(Side from, Match match = {}, uint32_t occurrence = 1);
    // Held until the next packet from the same side has been delivered, then delivered.
    void Reorder(Side from, Match match = {}, uint32_t occurrence = 1);

    void SetRegistration(Side side, Registration answer);

    // Marks every side's participant manager synchronised and from now on announces file streams
    // (type 8) to them as the service does; with Listed, the managers first hold the participants
    // of the pair (named Alice, Bob and Carol by side), as a full synchronisation fills them.
    enum class Participants { Listed, Unlisted };
    void PublishFileStreams(Participants participants = Participants::Listed);
    // From now on streams of these types are announced, subscribed and routed as file streams
    // are: the service's part for a voice stack's registered streams.
    void PublishStreamTypes(const std::set<uint32_t>& types);
    // Registers a file stream of a chosen ID for `owner`, as its registration would, and returns
    // once every manager has learnt of it; false when the ID is taken or nothing is published.
    bool AnnounceFileStream(Side owner, uint32_t streamId);
    static const wchar_t* NameOf(Side side);
    // The sides subscribed to a stream, as the pair routes its packets.
    std::vector<Side> Subscribers(uint32_t streamId) const;
    std::size_t SideCount() const { return m_SideCount; }

    // True once every queued delivery and answer has run (held packets stay held); false when
    // that takes longer than a generous limit.
    bool WaitUntilIdle();

    // Packets (every command that is not a meeting command) a side sent, and those it received.
    uint64_t PacketsSent(Side from) const;
    uint64_t PacketsDelivered(Side to) const;
    uint64_t PacketsDropped(Side from) const;
    // Packets a side sent that named no stream of its own: they reach nobody, as on the network.
    std::vector<rdhelper::BCommand> Unroutable(Side from) const;
    // The meeting commands (class 6) a side sent, as it sent them.
    std::vector<rdhelper::BCommand> MeetingCommands(Side from) const;
    // The side that owns a registered stream ID and is still registered.
    bool OwnsStream(Side side, uint32_t streamId) const;
    // The ID of the stream of this type that a side registered, 0 while there is none.
    uint32_t StreamOfType(Side side, uint32_t type) const;

private:
    class Link;
    enum class Action { Drop, Delay, Reorder };
    struct Rule {
        Side from;
        Match match;
        uint32_t remaining;
        Action action;
        uint64_t held;
    };
    struct Stream {
        Side owner;
        uint32_t type;
        rdhelper::ParticipantIdentifier target;
        std::set<Side> subscribers;
    };
    struct Delivery {
        Side to;
        std::shared_ptr<rdhelper::BCommand> command;
        rdinterprocessbase::InterProcessBase::ReplyCallback reply;
        uint32_t replyResult = 0;
        std::shared_ptr<rdhelper::BCommand> replyCommand;
        // The command is an announcement for the side's participant manager.
        bool meeting = false;
    };

    uint32_t Route(rdhelper::BCommand& command, rdinterprocessbase::InterProcessBase::ReplyCallback reply);
    void RouteMeetingCommand(Side from, rdhelper::BCommand& command,
                             rdinterprocessbase::InterProcessBase::ReplyCallback reply);
    void RoutePacket(Side from, const rdhelper::BCommand& command,
                     rdinterprocessbase::InterProcessBase::ReplyCallback reply);
    // The stream the packet travels on, 0 for none; m_Lock held.
    uint32_t StreamOfPacket(Side from, const rdhelper::BCommand& command);
    uint32_t NewStream(Side owner, uint32_t type, const rdhelper::ParticipantIdentifier& target);
    // Whether the pair announces this stream to the managers; m_Lock held.
    bool Published(uint32_t streamId) const;
    // Queues the announcement for every side's manager; m_Lock held.
    void Announce(const rdhelper::BCommand& announcement);
    // The sides a packet from `from` on the stream reaches; m_Lock held.
    std::vector<Side> Recipients(Side from, uint32_t streamId, uint32_t selector,
                                 const rdhelper::ParticipantIdentifier& target) const;
    void Setup(const std::vector<uint32_t>& sessions);
    // The side of a participant, SideCount() for none.
    std::size_t SideOf(const rdhelper::ParticipantIdentifier& participant) const;
    void Queue(Delivery delivery);
    // Queued, or held by the first answer rule that takes the command.
    void QueueAnswer(Side from, const rdhelper::BCommand& command, Delivery answer);
    void Run();

    std::array<End, 3> m_Ends;
    std::size_t m_SideCount = 2;
    bool m_Publishing = false;
    std::set<uint32_t> m_PublishedTypes;
    std::shared_ptr<Link> m_Link;
    std::shared_ptr<rdinterprocessbase::InterProcessBase> m_PreviousLink;

    mutable std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::deque<Delivery> m_Queue;
    bool m_Running = false;
    bool m_Stopping = false;
    std::vector<Rule> m_Rules;
    std::map<uint64_t, std::vector<Delivery>> m_Held;
    std::vector<Rule> m_AnswerRules;
    std::array<std::vector<Delivery>, 3> m_Reordered;
    uint64_t m_NextHeld = 1;
    std::map<uint32_t, Stream> m_Streams;
    // The private and standard streams the network side keeps for a side on its own.
    // Keyed by side, selector and (for a private stream) the target.
    std::map<std::tuple<std::size_t, uint32_t, uint64_t>, uint32_t> m_ImplicitStreams;
    uint32_t m_NextStreamId = 1000;
    std::array<Registration, 3> m_Registration{Registration::Answer, Registration::Answer, Registration::Answer};
    std::array<uint64_t, 3> m_Sent{};
    std::array<uint64_t, 3> m_Delivered{};
    std::array<uint64_t, 3> m_Dropped{};
    std::array<std::vector<rdhelper::BCommand>, 3> m_Unroutable;
    std::array<std::vector<rdhelper::BCommand>, 3> m_MeetingCommands;
    std::thread m_Thread;
};

} // namespace rdtest
