// The impairment relay that gives the UDP tests loss, duplication, reordering, delay and a cut
// path on loopback: what it does to each datagram follows its settings and its seed, and what it
// records is what the far side saw.
#include "support/UdpImpairmentRelay.h"

#include "support/Eventually.h"
#include "support/ScriptedUdpPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

using rdtest::DatagramBytes;
using rdtest::ScriptedUdpPeer;
using rdtest::UdpImpairmentRelay;
using Fate = UdpImpairmentRelay::Fate;

// Ends a receive loop and proves silence, so each check that nothing arrives costs this long. A
// delay set on the relay has to stay well below it, or a late datagram is taken for a missing one.
constexpr auto kRelayQuiet = std::chrono::milliseconds(300);
constexpr auto kRelayWait = std::chrono::milliseconds(5000);

// The constructor body runs once both peers and the relay exist, so the ports it hands over are
// already known.
struct RelayFixture {
    explicit RelayFixture(uint64_t seed = 1) : relay(seed) { relay.SetPeers(a.GetPort(), b.GetPort()); }

    // Numbered datagrams from A; the numbers B got, until a quiet spell.
    std::vector<int> SendFromA(int count)
    {
        // The number travels in one byte, so counts above 256 would repeat numbers.
        for (int i = 0; i < count; ++i)
            a.SendTo(relay.GetPortForA(), DatagramBytes{static_cast<uint8_t>(i), 0xEE});
        std::vector<int> received;
        // The first datagram gets the long wait, because the relay may be slow to start on a
        // loaded machine; after it, 300 ms without another ends the loop. With a count of 0
        // nothing is expected and the short wait is enough.
        while (auto datagram = b.Receive(received.empty() && count > 0 ? kRelayWait : kRelayQuiet))
            received.push_back(datagram->bytes.at(0));
        return received;
    }

    ScriptedUdpPeer a;
    ScriptedUdpPeer b;
    // Declared last, so it is destroyed first, while the sockets of both peers still exist.
    UdpImpairmentRelay relay;
};

TEST(UdpImpairmentRelay, AClearPathCarriesEachDatagramOnceBothWays)
{
    RelayFixture f;
    EXPECT_EQ(f.SendFromA(3), (std::vector<int>{0, 1, 2}));
    f.b.SendTo(f.relay.GetPortForB(), DatagramBytes{9});
    const auto back = f.a.Receive(kRelayWait);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->bytes, DatagramBytes{9});
    // A sees the relay's own port as the sender, the same one it sends to, never B's.
    EXPECT_EQ(back->senderPort, f.relay.GetPortForA());
    EXPECT_EQ(f.relay.Count(UdpImpairmentRelay::kAToB, Fate::Forwarded), 3u);
    EXPECT_EQ(f.relay.Count(UdpImpairmentRelay::kBToA, Fate::Forwarded), 1u);
}

TEST(UdpImpairmentRelay, DropsDuplicatesAndCutsAsSetPerDirectionWhileItRuns)
{
    RelayFixture f;
    f.relay.SetImpairment(UdpImpairmentRelay::kAToB, {.drop = 1});
    f.a.SendTo(f.relay.GetPortForA(), DatagramBytes{1});
    // Waiting for the count first shows that the relay has handled the datagram; silence at B
    // alone could also mean it had not been read yet.
    EXPECT_TRUE(rdtest::Eventually([&] { return f.relay.Count(UdpImpairmentRelay::kAToB, Fate::Dropped) == 1; }));
    EXPECT_FALSE(f.b.Receive(kRelayQuiet));

    // The other direction is untouched.
    f.b.SendTo(f.relay.GetPortForB(), DatagramBytes{2});
    EXPECT_TRUE(f.a.Receive(kRelayWait));

    // Each call replaces the whole setting: drop is back at its default here, so both datagrams
    // come through, each twice.
    f.relay.SetImpairment(UdpImpairmentRelay::kAToB, {.duplicate = 1});
    EXPECT_EQ(f.SendFromA(2), (std::vector<int>{0, 0, 1, 1}));

    f.relay.SetImpairment(UdpImpairmentRelay::kAToB, {});
    f.relay.Cut(true);
    f.a.SendTo(f.relay.GetPortForA(), DatagramBytes{3});
    f.b.SendTo(f.relay.GetPortForB(), DatagramBytes{4});
    // Both must be counted before the path is restored, or one still unread could be forwarded
    // afterwards.
    EXPECT_TRUE(rdtest::Eventually([&] {
        return f.relay.Count(UdpImpairmentRelay::kAToB, Fate::Cut) == 1 && f.relay.Count(UdpImpairmentRelay::kBToA, Fate::Cut) == 1;
    }));
    EXPECT_FALSE(f.b.Receive(kRelayQuiet));
    EXPECT_FALSE(f.a.Receive(kRelayQuiet));
    f.relay.Cut(false);
    // Only the new 0 arrives: the 3 sent during the cut was discarded, not kept for later.
    EXPECT_EQ(f.SendFromA(1), (std::vector<int>{0}));
}

TEST(UdpImpairmentRelay, ReordersWithinItsDepthAndDelaysWithoutLosingAnything)
{
    // The seed is fixed because the checks below need at least one datagram of the 40 to be
    // reordered.
    RelayFixture f(7);
    f.relay.SetImpairment(UdpImpairmentRelay::kAToB, {.reorder = 0.3, .reorderDepth = 4, .delayMs = 2, .jitterMs = 3});
    std::vector<int> received = f.SendFromA(40);
    ASSERT_EQ(received.size(), 40u);
    EXPECT_FALSE(std::is_sorted(received.begin(), received.end()));
    // Once sorted, 40 values equal to their indexes mean none was lost and none came twice.
    std::sort(received.begin(), received.end());
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(received[static_cast<std::size_t>(i)], i);

    int held = 0;
    for (const auto& record : f.relay.GetRecords()) {
        held += record.held;
        EXPECT_LE(record.passedWhileHeld, 4u);
        EXPECT_GE(record.delayMs, 2u);
        // Jitter only adds to the delay: 2 ms plus at most 3 ms gives 2 to 5 ms.
        EXPECT_LE(record.delayMs, 5u);
    }
    // Without a held datagram the depth check above would pass without testing anything.
    EXPECT_GT(held, 0);
}

TEST(UdpImpairmentRelay, TheSameSeedDealsTheSameFates)
{
    const auto fates = [](uint64_t seed) {
        RelayFixture f(seed);
        f.relay.SetImpairment(UdpImpairmentRelay::kAToB, {.drop = 0.3, .duplicate = 0.2});
        // The received numbers are not needed, but the quiet spell at the end gives the relay time
        // to deal with all 50 before its records are read.
        f.SendFromA(50);
        std::vector<std::pair<int, int>> result;
        for (const auto& record : f.relay.GetRecords())
            result.emplace_back(static_cast<int>(record.fate), record.copies);
        return result;
    };
    const auto first = fates(11);
    // Dropped datagrams leave a record too, so the count is that of the datagrams sent.
    EXPECT_EQ(first.size(), 50u);
    EXPECT_EQ(fates(11), first);
    EXPECT_NE(fates(12), first);
}

} // namespace

#ifdef RD_UDP_RELAY_PATH

#include "support/PortFileProcess.h"

#include <fstream>
#include <string>

namespace {

// The relay's program; its port file holds the port for A, then the one for B.
class UdpRelayProcess : public rdtest::PortFileProcess {
public:
    explicit UdpRelayProcess(std::vector<std::string> arguments)
    {
        // The base class is already constructed here, so its folder can be used for the log's
        // path.
        arguments.insert(arguments.end(), {"--log", LogPath()});
        Start(RD_UDP_RELAY_PATH, std::move(arguments), "UDP relay");
        std::ifstream ports(Folder() / "port");
        ports >> m_PortForA >> m_PortForB;
    }
    uint16_t PortForA() const { return m_PortForA; }
    uint16_t PortForB() const { return m_PortForB; }
    std::string LogPath() const { return (Folder() / "relay.log").string(); }

private:
    uint16_t m_PortForA = 0;
    uint16_t m_PortForB = 0;
};

TEST(UdpRelayProgram, ImpairsEachDirectionAsToldAndLogsEveryDatagramAtTheEnd)
{
    ScriptedUdpPeer a;
    ScriptedUdpPeer b;
    // The first field is the drop probability and the second the duplicate probability: A to B
    // loses everything, B to A doubles everything.
    UdpRelayProcess relay({"--peer-a", std::to_string(a.GetPort()), "--peer-b", std::to_string(b.GetPort()), "--seed", "5",
                           "--ab", "1,0,0,0,0,0", "--ba", "0,1,0,8,0,0"});
    a.SendTo(relay.PortForA(), DatagramBytes{1, 2});
    b.SendTo(relay.PortForB(), DatagramBytes{3});
    ASSERT_TRUE(a.Receive(kRelayWait));
    EXPECT_TRUE(a.Receive(kRelayWait));  // duplicated
    EXPECT_FALSE(b.Receive(kRelayQuiet));
    // The log is read only after the program has ended, since it is written at the end.
    EXPECT_EQ(relay.Stop(), 0);

    std::ifstream log(relay.LogPath());
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);)
        lines.push_back(line);
    // The two directions are independent, so the order of their lines is not fixed; sorting puts
    // a>b first.
    std::sort(lines.begin(), lines.end());
    // The number before the fate is the payload's length: 2 bytes from A, 1 from B.
    EXPECT_EQ(lines, (std::vector<std::string>{"a>b 0 2 dropped copies=0 held=0 passed=0 delay=0",
                                               "b>a 0 1 forwarded copies=2 held=0 passed=0 delay=0"}));
}

} // namespace

#endif
