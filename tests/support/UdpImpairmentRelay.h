// A UDP relay between two loopback endpoints that impairs the path the way a real network does,
// since the kernel here has no netem: driven by a seed, it drops, duplicates, reorders (holds a
// datagram while up to `reorderDepth` later ones pass) and delays (fixed plus jitter) datagrams,
// at rates set per direction and changeable while it runs, and it can cut the path. It records
// what it did to each datagram. Side A sends to GetPortForA() and receives from it; side B the
// same with GetPortForB(). It runs on a thread of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rdtest {

class UdpImpairmentRelay {
public:
    enum Direction { kAToB = 0, kBToA = 1 };

    struct Impairment {
        double drop = 0;
        double duplicate = 0;
        double reorder = 0;
        uint32_t reorderDepth = 8;
        uint32_t delayMs = 0;
        uint32_t jitterMs = 0;
    };

    enum class Fate { Forwarded, Dropped, Cut, NoPeer };

    struct Record {
        Direction direction;
        uint64_t index;  // per direction, in order of arrival
        std::size_t size;
        Fate fate;
        int copies;          // sent copies: 2 when duplicated
        bool held;           // held back for reordering
        uint32_t passedWhileHeld;
        uint32_t delayMs;
    };

    explicit UdpImpairmentRelay(uint64_t seed);
    ~UdpImpairmentRelay();
    UdpImpairmentRelay(const UdpImpairmentRelay&) = delete;
    UdpImpairmentRelay& operator=(const UdpImpairmentRelay&) = delete;

    uint16_t GetPortForA() const;
    uint16_t GetPortForB() const;
    // The peers' ports on 127.0.0.1; a side not set (or set to 0) is learnt from its first datagram.
    void SetPeers(uint16_t portA, uint16_t portB);
    void SetImpairment(Direction direction, const Impairment& impairment);
    void Cut(bool cut);

    std::vector<Record> GetRecords() const;
    uint64_t Count(Direction direction, Fate fate) const;
    // One line per record: direction, index, size, fate, copies, held, passed, delay.
    static std::string Describe(const Record& record);

private:
    struct State;
    std::shared_ptr<State> m_State;
};

} // namespace rdtest
