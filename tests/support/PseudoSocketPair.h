// Two GUI-side session stacks of one process joined back to back: each side has its connection
// parameters, its participant manager and its pseudo socket, and the pair stands in for the IPC
// link and the whole network between them. What a side sends on a stream arrives at the other as
// the network side hands it over: routing parameters stripped, the sender's participant in 248,
// the stream in 246. Stream registrations are answered with stream IDs. Deliveries and answers
// run in order on one thread of the pair's own, never inside the sender's call, as they would
// arrive over IPC. A test can drop, hold back or reorder chosen packets.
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
    enum Side : std::size_t { A = 0, B = 1 };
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
    // Held until the next packet from the same side has been delivered, then delivered.
    void Reorder(Side from, Match match = {}, uint32_t occurrence = 1);

    void SetRegistration(Side side, Registration answer);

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
    };
    struct Delivery {
        Side to;
        std::shared_ptr<rdhelper::BCommand> command;
        rdinterprocessbase::InterProcessBase::ReplyCallback reply;
        uint32_t replyResult = 0;
        std::shared_ptr<rdhelper::BCommand> replyCommand;
    };

    uint32_t Route(rdhelper::BCommand& command, rdinterprocessbase::InterProcessBase::ReplyCallback reply);
    void RouteMeetingCommand(Side from, rdhelper::BCommand& command,
                             rdinterprocessbase::InterProcessBase::ReplyCallback reply);
    void RoutePacket(Side from, const rdhelper::BCommand& command,
                     rdinterprocessbase::InterProcessBase::ReplyCallback reply);
    // The stream the packet travels on, 0 for none; m_Lock held.
    uint32_t StreamOfPacket(Side from, const rdhelper::BCommand& command);
    uint32_t NewStream(Side owner, uint32_t type, const rdhelper::ParticipantIdentifier& target);
    void Queue(Delivery delivery);
    void Run();

    std::array<End, 2> m_Ends;
    std::shared_ptr<Link> m_Link;
    std::shared_ptr<rdinterprocessbase::InterProcessBase> m_PreviousLink;

    mutable std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::deque<Delivery> m_Queue;
    bool m_Running = false;
    bool m_Stopping = false;
    std::vector<Rule> m_Rules;
    std::map<uint64_t, Delivery> m_Held;
    std::array<std::vector<Delivery>, 2> m_Reordered;
    uint64_t m_NextHeld = 1;
    std::map<uint32_t, Stream> m_Streams;
    // The private and standard streams the network side keeps for a side on its own.
    // Keyed by side, selector and (for a private stream) the target.
    std::map<std::tuple<std::size_t, uint32_t, uint64_t>, uint32_t> m_ImplicitStreams;
    uint32_t m_NextStreamId = 1000;
    std::array<Registration, 2> m_Registration{Registration::Answer, Registration::Answer};
    std::array<uint64_t, 2> m_Sent{};
    std::array<uint64_t, 2> m_Delivered{};
    std::array<uint64_t, 2> m_Dropped{};
    std::array<std::vector<rdhelper::BCommand>, 2> m_Unroutable;
    std::array<std::vector<rdhelper::BCommand>, 2> m_MeetingCommands;
    std::thread m_Thread;
};

} // namespace rdtest
