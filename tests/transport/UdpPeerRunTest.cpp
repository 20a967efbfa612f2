// Two UDP peer programs in one routed session through the fake router program, their UDP carriers
// on a path through the impairment relay's program: what one sends arrives at the other once, in
// order and unchanged, through loss, duplication, reordering and delay, through a path slowed
// down until the send window is full, and across a cut path and the fall back to the router.
#if defined(RD_UDP_PEER_PATH) && defined(RD_FAKE_ROUTER_PATH) && defined(RD_UDP_RELAY_PATH)

#include "support/FakeRouterProcess.h"
#include "support/PortFileProcess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kActiveId = 613000111;
constexpr uint32_t kPassiveId = 613000222;
// Generous: CI has two cores and runs tests side by side.
constexpr auto kStartLimit = std::chrono::seconds(120);

std::vector<std::string> FileLines(const std::filesystem::path& path)
{
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

// The name=value fields of a line.
std::map<std::string, std::string> Fields(const std::string& line)
{
    std::map<std::string, std::string> fields;
    std::istringstream words(line);
    std::string word;
    std::string last;
    while (words >> word) {
        const auto equals = word.find('=');
        if (equals == std::string::npos)
            continue;
        std::string name = word.substr(0, equals);
        // The summary names its byte counts after the count before them.
        if (name == "bytes")
            name = last + "_bytes";
        fields[name] = word.substr(equals + 1);
        last = name;
    }
    return fields;
}

uint64_t Field(const std::string& line, const std::string& name)
{
    const auto fields = Fields(line);
    const auto found = fields.find(name);
    return found == fields.end() ? 0 : std::stoull(found->second);
}

// Polls a condition that a file shows, every 50 ms up to the limit; false when it never held.
template <class Condition>
bool Within(std::chrono::seconds limit, Condition condition)
{
    const auto end = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The relay's program, told what to change through a FIFO the test keeps open.
class RelayProcess : public rdtest::PortFileProcess {
public:
    RelayProcess(uint64_t seed, const std::string& settings)
    {
        const std::string control = (Folder() / "control").string();
        if (::mkfifo(control.c_str(), 0600) != 0)
            throw std::runtime_error("cannot make the relay's FIFO");
        Start(RD_UDP_RELAY_PATH, {"--seed", std::to_string(seed), "--ab", settings, "--ba", settings, "--control", control},
              "UDP relay");
        std::ifstream ports(Folder() / "port");
        ports >> m_PortForA >> m_PortForB;
        // The relay opens its end on a thread of its own; this waits for it.
        m_Control = ::open(control.c_str(), O_WRONLY | O_CLOEXEC);
    }
    ~RelayProcess()
    {
        if (m_Control >= 0)
            ::close(m_Control);
    }
    uint16_t PortForA() const { return m_PortForA; }
    uint16_t PortForB() const { return m_PortForB; }
    void Tell(const std::string& line)
    {
        const std::string text = line + "\n";
        ASSERT_EQ(::write(m_Control, text.data(), text.size()), ssize_t(text.size()));
    }

private:
    uint16_t m_PortForA = 0;
    uint16_t m_PortForB = 0;
    int m_Control = -1;
};

class PeerProcess : public rdtest::PortFileProcess {
public:
    PeerProcess(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.end(), {"--record", Record().string()});
        Start(RD_UDP_PEER_PATH, std::move(arguments), "UDP peer");
    }
    std::filesystem::path Record() const { return Folder() / "record"; }
    std::vector<std::string> Lines() const { return FileLines(Record()); }
    // The first line at or after `from` that begins with the text; none when there is none.
    std::optional<std::size_t> Find(const std::string& text, std::size_t from = 0) const
    {
        const std::vector<std::string> lines = Lines();
        for (std::size_t i = from; i < lines.size(); ++i)
            if (lines[i].rfind(text, 0) == 0)
                return i;
        return std::nullopt;
    }
    bool Shows(const std::string& text, std::chrono::seconds limit, std::size_t from = 0) const
    {
        return Within(limit, [&] { return Find(text, from).has_value() || Find("failed").has_value(); }) &&
               Find(text, from).has_value();
    }
    std::string Line(std::size_t index) const { return Lines().at(index); }
    std::size_t Count() const { return Lines().size(); }
};

struct RunSettings {
    std::string impairment = "0,0,0,8,0,0";
    uint64_t count = 1000;
    uint64_t rate = 0;
};

// The router, the relay and the two peers, the passive one started first.
struct PeerRun {
    explicit PeerRun(const RunSettings& settings, uint64_t seed = 7)
        : router(RD_FAKE_ROUTER_PATH, {}), relay(seed, settings.impairment),
          passive(Arguments(settings, "passive", kPassiveId, kActiveId, relay.PortForB(), seed + 1)),
          active((WaitForKeepAlive(), Arguments(settings, "active", kActiveId, kPassiveId, relay.PortForA(), seed + 2)))
    {
    }
    ~PeerRun()
    {
        for (const PeerProcess* peer : {&active, &passive})
            if (::testing::Test::HasFailure())
                for (const std::string& line : peer->Lines())
                    if (line.rfind("second", 0) != 0)
                        std::cerr << (peer == &active ? "active: " : "passive: ") << line << "\n";
    }

    std::vector<std::string> Arguments(const RunSettings& settings, const char* role, uint32_t own, uint32_t partner,
                                       uint16_t udpTo, uint64_t seed) const
    {
        std::vector<std::string> arguments{"--router-port", std::to_string(router.Port()), "--own-id", std::to_string(own),
                                           "--partner-id", std::to_string(partner), "--role", role, "--udp-to",
                                           std::to_string(udpTo), "--count", std::to_string(settings.count),
                                           "--seed", std::to_string(seed), "--log-level", "200"};
        if (settings.rate)
            arguments.insert(arguments.end(), {"--rate", std::to_string(settings.rate)});
        return arguments;
    }
    void WaitForKeepAlive() const
    {
        const std::string identified = "client " + std::to_string(kPassiveId) + " identified";
        Within(kStartLimit, [&] {
            for (const std::string& line : FileLines(router.Log()))
                if (line.find(identified) != std::string::npos)
                    return true;
            return false;
        });
    }
    bool BothOnUdp() const
    {
        return active.Shows("carrier udp", kStartLimit) && passive.Shows("carrier udp", kStartLimit);
    }
    // Each side's summary, once both are done.
    std::pair<std::string, std::string> Summaries(std::chrono::seconds limit) const
    {
        if (!active.Shows("summary", limit) || !passive.Shows("summary", limit))
            return {};
        return {active.Line(*active.Find("summary")), passive.Line(*passive.Find("summary"))};
    }

    // Both peers end cleanly when told to (a sanitizer's report ends one with an error).
    void ExpectCleanEnds()
    {
        EXPECT_EQ(active.Stop(), 0);
        EXPECT_EQ(passive.Stop(), 0);
    }

    rdtest::FakeRouterProcess router;
    RelayProcess relay;
    PeerProcess passive;
    PeerProcess active;
};

// What each side sent arrived at the other, every message once, in order and unchanged, and
// every message's acknowledgement came.
void ExpectCountsAgree(const std::string& active, const std::string& passive, uint64_t count)
{
    ASSERT_FALSE(active.empty() || passive.empty()) << "no summary";
    for (const std::string* summary : {&active, &passive}) {
        EXPECT_EQ(Field(*summary, "sent"), count) << *summary;
        EXPECT_EQ(Field(*summary, "acknowledged"), count) << *summary;
        EXPECT_EQ(Field(*summary, "lost"), 0u) << *summary;
        EXPECT_EQ(Field(*summary, "repeated"), 0u) << *summary;
        EXPECT_EQ(Field(*summary, "changed"), 0u) << *summary;
    }
    EXPECT_EQ(Field(active, "sent"), Field(passive, "received"));
    EXPECT_EQ(Field(passive, "sent"), Field(active, "received"));
    EXPECT_EQ(Field(active, "sent_bytes"), Field(passive, "received_bytes"));
    EXPECT_EQ(Field(passive, "sent_bytes"), Field(active, "received_bytes"));
}

class UdpPeerLossTest : public ::testing::TestWithParam<double> {};

// 10^4 messages in all, half each way, with 2% duplication, reordering within 8 datagrams and a
// delay of 20 +- 15 ms each way. The wall time goes to the test's output, not into a check: the
// carrier's rate is measured by its benchmark.
TEST_P(UdpPeerLossTest, EveryMessageArrivesOnceInOrderAndUnchanged)
{
    RunSettings settings;
    settings.impairment = std::to_string(GetParam()) + ",0.02,0.05,8,5,30";
    settings.count = 5000;
    const auto start = Clock::now();
    PeerRun run(settings);
    ASSERT_TRUE(run.BothOnUdp());
    const auto [active, passive] = run.Summaries(std::chrono::seconds(1800));
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
    std::cout << "loss " << GetParam() << ": " << seconds << " s\n" << active << "\n" << passive << "\n";
    RecordProperty("wall_seconds", std::to_string(seconds));
    ExpectCountsAgree(active, passive, settings.count);
    for (const std::string* summary : {&active, &passive}) {
        EXPECT_EQ(Field(*summary, "ack_errors"), 0u) << "acknowledged over UDP: " << *summary;
        EXPECT_EQ(Field(*summary, "heartbeat_losses"), 0u) << *summary;
    }
    run.ExpectCleanEnds();
}

INSTANTIATE_TEST_SUITE_P(Loss, UdpPeerLossTest, ::testing::Values(0.0, 0.02, 0.10),
                         [](const ::testing::TestParamInfo<double>& info) {
                             return "Percent" + std::to_string(int(info.param * 100 + 0.5));
                         });

// The per-second lines of a record from line `from` on.
std::vector<std::string> Seconds(const PeerProcess& peer, std::size_t from)
{
    std::vector<std::string> seconds;
    const std::vector<std::string> lines = peer.Lines();
    for (std::size_t i = from; i < lines.size(); ++i)
        if (lines[i].rfind("second", 0) == 0 && lines[i].find("carrier=udp") != std::string::npos)
            seconds.push_back(lines[i]);
    return seconds;
}

// A path of 300 ms each way holds a sender whose rate the window allows on a short path: the
// window fills and the sender waits, its rate falls, the carrier's backlog passes the upper
// threshold; once the delay goes, the backlog drains below the lower one and the rate is back.
TEST(UdpPeerDelayTest, ALongPathFillsTheSendWindowAndTheRateFallsAndRecovers)
{
    RunSettings settings;
    settings.count = 1000000;
    settings.rate = 300000;
    PeerRun run(settings);
    ASSERT_TRUE(run.BothOnUdp());
    PeerProcess& sender = run.active;
    // A steady rate first: three full seconds on UDP.
    ASSERT_TRUE(Within(kStartLimit, [&] { return Seconds(sender, 0).size() >= 5; }));
    std::vector<std::string> before = Seconds(sender, 0);
    before.erase(before.begin(), before.begin() + 2);
    uint64_t steady = 0;
    for (const std::string& second : before)
        steady = std::max(steady, Field(second, "rate"));
    ASSERT_GT(steady, 0u);
    const uint64_t waitsBefore = Field(before.back(), "waits");

    const std::size_t slowed = sender.Count();
    run.relay.Tell("ab 0,0,0,8,300,0");
    run.relay.Tell("ba 0,0,0,8,300,0");
    ASSERT_TRUE(sender.Shows("congestion on", kStartLimit, slowed));
    EXPECT_TRUE(Within(kStartLimit, [&] {
        const std::vector<std::string> seconds = Seconds(sender, slowed);
        return std::any_of(seconds.begin(), seconds.end(), [&](const std::string& second) {
            return Field(second, "rate") < steady / 2 && Field(second, "waits") > waitsBefore;
        });
    })) << "the rate falls while the sender waits at the full window";

    const std::size_t restored = sender.Count();
    run.relay.Tell("ab 0,0,0,8,0,0");
    run.relay.Tell("ba 0,0,0,8,0,0");
    EXPECT_TRUE(sender.Shows("congestion off", kStartLimit, restored));
    EXPECT_TRUE(Within(kStartLimit, [&] {
        const std::vector<std::string> seconds = Seconds(sender, restored);
        return std::any_of(seconds.begin(), seconds.end(),
                           [&](const std::string& second) { return Field(second, "rate") > steady * 3 / 4; });
    })) << "the rate recovers";

    for (const PeerProcess* peer : {&run.active, &run.passive}) {
        const std::string last = Seconds(*peer, 0).back();
        EXPECT_EQ(Field(last, "lost") + Field(last, "repeated") + Field(last, "changed"), 0u) << last;
    }
    // The sender's course, for the output: its rate and window waits each second, and the
    // congestion changes, with where the delay came and went.
    const std::vector<std::string> lines = sender.Lines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i == slowed || i == restored)
            std::cout << (i == slowed ? "-- 300 ms each way\n" : "-- delay gone\n");
        if (lines[i].rfind("congestion", 0) == 0)
            std::cout << lines[i] << "\n";
        else if (lines[i].rfind("second", 0) == 0)
            std::cout << "rate=" << Field(lines[i], "rate") << " waits=" << Field(lines[i], "waits")
                      << " outstanding=" << Field(lines[i], "outstanding") << "\n";
    }
    run.ExpectCleanEnds();
}

// The path is cut while both send: the heartbeat is lost, both sides fall back to the router
// carrier, and the flush of what the partner had not acknowledged delivers each message once. A
// side declares the loss itself unless the partner, whose loss came first, has it switch before
// (both heartbeats run 17 s from their last datagram, a few milliseconds apart); none declares it
// twice. Over the router, whose link is unnumbered, acknowledgements come as its error.
TEST(UdpPeerCutTest, TheHeartbeatIsLostBothSidesFallBackToTheRouterAndEveryMessageArrivesOnce)
{
    RunSettings settings;
    settings.count = 4000;
    settings.rate = 100000;
    PeerRun run(settings);
    ASSERT_TRUE(run.BothOnUdp());
    ASSERT_TRUE(Within(kStartLimit, [&] {
        const auto a = Seconds(run.active, 0);
        const auto b = Seconds(run.passive, 0);
        return !a.empty() && !b.empty() && Field(a.back(), "received") > 0 && Field(b.back(), "received") > 0;
    }));
    const std::size_t cutActive = run.active.Count();
    const std::size_t cutPassive = run.passive.Count();
    run.relay.Tell("cut 1");

    // The loss is declared 17 s after the last heartbeat, on the real clock.
    EXPECT_TRUE(Within(kStartLimit, [&] {
        return run.active.Find("heartbeat lost", cutActive) || run.passive.Find("heartbeat lost", cutPassive);
    }));
    EXPECT_TRUE(run.active.Shows("carrier router", kStartLimit, cutActive));
    EXPECT_TRUE(run.passive.Shows("carrier router", kStartLimit, cutPassive));
    const auto [active, passive] = run.Summaries(std::chrono::seconds(600));
    ExpectCountsAgree(active, passive, settings.count);
    EXPECT_GE(Field(active, "heartbeat_losses") + Field(passive, "heartbeat_losses"), 1u);
    EXPECT_LE(Field(active, "heartbeat_losses"), 1u);
    EXPECT_LE(Field(passive, "heartbeat_losses"), 1u);
    std::cout << active << "\n" << passive << "\n";
    run.ExpectCleanEnds();
}

} // namespace

#endif
