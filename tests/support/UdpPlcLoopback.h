// Two PLC transmission controls that talk over real UDP sockets on loopback, for runs through the
// impairment relay: each end stands in for the UDP connection (which is not built yet) with the
// least that its controls need. An end owns a socket, a buffer factory, a send path and its
// transmission control; everything of an end runs on its strand, on a thread of its own. One end
// sends numbered data-stream commands that its partner checks on delivery.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rdtest {

// The numbered commands of a run: command i goes on stream 1 + i % kStreams with the stream's own
// sequence number, a size between 21 and 1008 bytes (version 1 frame) and bytes made from i.
struct UdpRunCommands {
    static constexpr uint32_t kStreams = 3;
    static constexpr std::size_t kMaxFrame = 1008;

    explicit UdpRunCommands(uint32_t count);
    // The version 1 frame of command i.
    std::vector<uint8_t> Frame(uint32_t index) const;

    uint32_t count;
    std::vector<uint32_t> crc;  // CRC-32 of each command's frame
};

// What the receiving end saw, counted on its strand and read from the test's thread.
struct UdpRunReport {
    uint64_t delivered = 0;
    uint64_t duplicates = 0;
    uint64_t outOfOrder = 0;
    uint64_t corrupt = 0;
    uint64_t foreign = 0;  // delivered commands that are not commands of the run
};

class UdpPlcLoopbackEnd {
public:
    // Bound to a port of the system's choice; Start sends to `remotePort` on 127.0.0.1.
    explicit UdpPlcLoopbackEnd(uint64_t connectionId);
    ~UdpPlcLoopbackEnd();
    UdpPlcLoopbackEnd(const UdpPlcLoopbackEnd&) = delete;
    UdpPlcLoopbackEnd& operator=(const UdpPlcLoopbackEnd&) = delete;

    uint16_t GetLocalPort() const;
    // Checks every delivered command against the run's commands.
    void ExpectCommands(const UdpRunCommands& commands);
    // The tag this end's datagrams carry and the one it accepts, as the connection's tags; a
    // datagram without the partner tag is counted "wa" and dropped. Before Start.
    void SetTags(uint16_t own, uint16_t partner);
    void Start(uint16_t remotePort);
    // Sends the run's commands up to `upTo` (exclusive) in order, after those already sent.
    void SendUpTo(const UdpRunCommands& commands, uint32_t upTo);
    // Shuts the controls and the socket down on the strand and waits for it.
    void Stop();

    UdpRunReport GetReport() const;
    // The most bytes the send cache held at any time, and the most it held when a numbered
    // packet was let through.
    uint32_t GetPeakCachedBytes() const { return m_PeakCached.load(); }
    uint32_t GetPeakCachedBytesBeforeAdmission() const { return m_PeakBeforeAdmission.load(); }
    uint64_t GetSentCount() const { return m_Sent.load(); }
    // A counter of the connection's statistics, as the controls counted it.
    int64_t GetCounter(int counter) const;
    bool WasClosed() const { return m_Closed.load(); }

private:
    struct State;
    std::shared_ptr<State> m_State;
    std::atomic<uint32_t> m_PeakCached{0};
    std::atomic<uint32_t> m_PeakBeforeAdmission{0};
    std::atomic<uint64_t> m_Sent{0};
    std::atomic<bool> m_Closed{false};
};

} // namespace rdtest
