// The fake router's UDP side: the router's half of a client's UDP link to its router. A client's
// request on its session (CMD_REQUEST_UDP_TO_ROUTER, state 1) gets a UDP endpoint of its own here
// and the answer (state 2: the port, 127.0.0.1, the connection number the router's datagrams
// carry, packet size 1008 and a random token); told to, the router asks a client to start a link
// itself (state 5). The client's UDP requests (state 3) are taken when they carry the token, each
// one's body size recorded, and each is acknowledged (state 4) over UDP; the first one builds the
// router's UDP carrier from the product's own connection and carrier on that endpoint. Once the
// client's acknowledgement (state 6) came on the session, the link carries the session: what the
// client sends over UDP goes to the router, which relays it, and the router sends over UDP what
// it relays to the client. The router's connection runs the packet-loss control unless told
// not to (it must match the client's); its carrier runs the heartbeat once the client's does. Its
// carrier's congestion notices go to the client on the session link, since the carrier's own
// session has no active carrier to carry them.
//
// Every link's datagrams pass an impairment relay of its own (the client talks to the relay's
// port, which the answer names), so that a test can impair each direction (loss, duplication,
// reordering, delay with jitter, from a seed), delay everything by a fixed 500 ms for a while, or
// have the router stop answering (nothing it sends over UDP arrives). Told to answer from another
// port, a link made then has no relay and its acknowledgements come from a socket of another port.
// Loopback only. The carriers run on the process-wide I/O service; the calls are safe from any
// thread.
#pragma once

#include "support/UdpImpairmentRelay.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rdhelper {
class CCommand;
}

namespace rdtest {

struct FakeRouterUdpNotes;

class FakeRouterUdp {
public:
    using Impairment = UdpImpairmentRelay::Impairment;
    using Fate = UdpImpairmentRelay::Fate;
    enum Direction { kToRouter = UdpImpairmentRelay::kAToB, kToClient = UdpImpairmentRelay::kBToA };

    // A command on the session link (its TCP carrier).
    using SessionSend = std::function<void(const rdhelper::CCommand& command)>;
    // A command the client sent over its UDP carrier, on the carrier's strand.
    using CommandHandler = std::function<void(std::size_t link, const rdhelper::CCommand& command)>;
    using Note = std::function<void(const std::string& note)>;

    static constexpr uint16_t kPacketSize = 1008;
    static constexpr uint32_t kFixedDelayMs = 500;
    static constexpr uint32_t kLoopback = 0x7F000001;

    struct LinkReport {
        uint16_t udpPort = 0;           // as the router's answer named it
        std::vector<uint32_t> requestSizes; // body sizes of the UDP requests that carried the token
        uint32_t refusedRequests = 0;   // UDP requests with another token
        uint32_t acksSent = 0;
        uint16_t ackPort = 0;           // the port the acknowledgements came from
        bool carrierBuilt = false;
        bool clientAcknowledged = false;
        bool carrierEnded = false;
        bool lossControl = false;       // the client numbered a datagram
        bool heartbeat = false;
        uint64_t commandsIn = 0;        // over the UDP carrier, from the client
        uint64_t commandsOut = 0;       // over the UDP carrier, to the client
        uint64_t streamPacketsOut = 0;  // of those, stream packets
    };

    FakeRouterUdp(CommandHandler received, uint64_t seed);
    ~FakeRouterUdp();
    FakeRouterUdp(const FakeRouterUdp&) = delete;
    FakeRouterUdp& operator=(const FakeRouterUdp&) = delete;

    // Ends every link's UDP side; once it returns no callback runs any more. Not from the I/O
    // worker (it waits for the strands).
    void Close();

    // A CMD_REQUEST_UDP_TO_ROUTER the client sent on session link `link`; answers go through `send`.
    void HandleSessionRecord(std::size_t link, const rdhelper::CCommand& command, SessionSend send);
    // Asks the client of the link to start a UDP link (state 5).
    void InitLink(std::size_t link, const SessionSend& send);
    // Over the link's UDP carrier, once the client acknowledged it and while it lasts; false when
    // the link has none or the router does not answer over UDP.
    bool Send(std::size_t link, const rdhelper::CCommand& command);
    bool IsCarrying(std::size_t link) const;
    // The session link ended: its UDP side goes.
    void Forget(std::size_t link);

    // For the links made from now on and those there are.
    void SetImpairment(Direction direction, const Impairment& impairment);
    void DelayEverything(bool delayed);
    void StopAnswering(bool stopped);
    // For the links made from now on.
    void AnswerFromOtherPort(bool other);
    // For the links made from now on; on at first.
    void UseLossControl(bool used);
    void ObserveNotes(Note note);

    LinkReport Report(std::size_t link) const;
    std::vector<std::size_t> Links() const;
    // Waits until the report of the link satisfies the condition (or the limit passed).
    bool WaitForReport(std::size_t link, const std::function<bool(const LinkReport&)>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
    // What the relays did, over every link.
    uint64_t Count(Direction direction, Fate fate) const;
    uint64_t Duplicated(Direction direction) const;
    uint64_t Reordered(Direction direction) const;
    // What the relay of the link did to each datagram.
    std::vector<UdpImpairmentRelay::Record> Records(std::size_t link) const;

private:
    class Side;
    class Carrier;

    std::shared_ptr<Side> SideOf(std::size_t link) const;
    // Under m_Lock.
    Impairment Effective(Direction direction) const;
    void Apply(UdpImpairmentRelay& relay) const;
    // The impairments again, on every relay.
    void Reapply();
    void Tell(const std::string& note) const;
    uint64_t Counted(const std::function<bool(const UdpImpairmentRelay::Record&)>& each) const;

    const CommandHandler m_Received;
    const uint64_t m_Seed;
    mutable std::mutex m_Lock;
    std::map<std::size_t, std::shared_ptr<Side>> m_Sides;
    // Sides that went, kept for their reports and relay counts.
    std::vector<std::shared_ptr<Side>> m_Gone;
    Impairment m_Impairments[2]{};
    bool m_Delayed = false;
    bool m_Stopped = false;
    bool m_OtherPort = false;
    bool m_LossControl = true;
    uint64_t m_Made = 0;
    const std::shared_ptr<FakeRouterUdpNotes> m_NotesHolder;
};

} // namespace rdtest
