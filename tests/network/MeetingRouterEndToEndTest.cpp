// The meeting host program and eight meeting peer programs on 127.0.0.1, each a process of its
// own: an organizer, a presenter with a cached and an uncached stream, three spectators, one that
// stops reading, one that joins late and one that forges commands; the organizer's leave ends it.
#if defined(RD_MEETING_HOST_PATH) && defined(RD_MEETING_PEER_PATH)

#include "platform/ProcessSpawn.h"
#include "support/PortFileProcess.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csignal>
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

// Generous: CI has two cores, runs tests side by side, and these are sanitizer builds.
constexpr auto kLimit = std::chrono::seconds(60);

std::vector<std::string> FileLines(const std::filesystem::path& path)
{
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

std::map<std::string, std::string> Fields(const std::string& line)
{
    std::map<std::string, std::string> fields;
    std::istringstream words(line);
    for (std::string word; words >> word;)
        if (const auto equals = word.find('='); equals != std::string::npos)
            fields[word.substr(0, equals)] = word.substr(equals + 1);
    return fields;
}

uint64_t Field(const std::string& line, const std::string& name)
{
    const auto fields = Fields(line);
    const auto found = fields.find(name);
    return found == fields.end() ? 0 : std::stoull(found->second);
}

// Polls every 20 ms up to the limit; false when the condition never held.
template <class Condition>
bool Within(std::chrono::seconds limit, Condition condition)
{
    const auto end = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// What a program's record says, read again on every question.
class Record {
public:
    explicit Record(std::filesystem::path path) : m_Path(std::move(path)) {}
    const std::filesystem::path& Path() const { return m_Path; }
    std::vector<std::string> Lines() const { return FileLines(m_Path); }
    // The lines that begin with the text.
    std::vector<std::string> Starting(const std::string& text) const
    {
        std::vector<std::string> found;
        for (const std::string& line : Lines())
            if (line.rfind(text, 0) == 0)
                found.push_back(line);
        return found;
    }
    // The index of the first line from `from` on that begins with the text.
    std::optional<std::size_t> Find(const std::string& text, std::size_t from = 0) const
    {
        const auto lines = Lines();
        for (std::size_t i = from; i < lines.size(); ++i)
            if (lines[i].rfind(text, 0) == 0)
                return i;
        return std::nullopt;
    }
    std::optional<std::string> First(const std::string& text) const
    {
        const auto found = Starting(text);
        return found.empty() ? std::nullopt : std::optional<std::string>(found.front());
    }
    bool Shows(const std::string& text, std::chrono::seconds limit = kLimit) const
    {
        return Within(limit, [&] { return First(text).has_value(); });
    }
    // The record's stamps never go back.
    bool Ordered() const
    {
        uint64_t last = 0;
        for (const std::string& line : Lines()) {
            const uint64_t stamp = Field(line, "t");
            if (stamp < last)
                return false;
            last = stamp;
        }
        return true;
    }

private:
    std::filesystem::path m_Path;
};

class HostProcess : public rdtest::PortFileProcess {
public:
    HostProcess() : m_Record(Folder() / "record")
    {
        Start(RD_MEETING_HOST_PATH, {"--record", m_Record.Path().string(), "--log-level", "200"}, "meeting host");
    }
    const Record& Events() const { return m_Record; }
    // The product's log, as the host's record names it.
    std::vector<std::string> ProductLog() const
    {
        const auto line = m_Record.First("log ");
        if (!line)
            return {};
        const std::string path = line->substr(4, line->rfind(" t=") - 4);
        return FileLines(path);
    }
    // Asks for the table sizes and waits for their line.
    std::string Tables()
    {
        const std::size_t before = m_Record.Starting("tables ").size();
        Signal(SIGUSR1);
        Within(kLimit, [&] { return m_Record.Starting("tables ").size() > before; });
        const auto lines = m_Record.Starting("tables ");
        if (lines.size() <= before)
            return {};
        const std::string& line = lines[before];
        return line.substr(0, line.rfind(" t="));
    }

private:
    Record m_Record;
};

class PeerProcess {
public:
    PeerProcess(const std::string& name, uint16_t port, int32_t participant, uint32_t roles,
                std::vector<std::string> arguments)
        : m_Name(name), m_Record(m_Folder.Path() / "record")
    {
        std::vector<std::string> all{"--port", std::to_string(port), "--record", m_Record.Path().string(),
                                     "--participant", std::to_string(participant), "--roles", std::to_string(roles)};
        all.insert(all.end(), arguments.begin(), arguments.end());
        m_Pid = rdplatform::SpawnProcess(RD_MEETING_PEER_PATH, all, rdplatform::CurrentEnvironment()).processId;
        if (m_Pid < 0)
            throw std::runtime_error("cannot start the peer " + name);
    }
    ~PeerProcess()
    {
        if (m_Pid > 0) {
            ::kill(m_Pid, SIGKILL);
            ::waitpid(m_Pid, nullptr, 0);
        }
    }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    const std::string& Name() const { return m_Name; }
    const Record& Events() const { return m_Record; }
    void Signal(int number) const
    {
        if (m_Pid > 0)
            ::kill(m_Pid, number);
    }
    // SIGTERM, then its exit code (again when asked again); -1 when it was ended by a signal or did
    // not end in time.
    int Stop()
    {
        if (m_Pid <= 0)
            return m_Exit;
        ::kill(m_Pid, SIGTERM);
        int status = 0;
        const bool ended = Within(kLimit, [&] { return ::waitpid(m_Pid, &status, WNOHANG) == m_Pid; });
        if (!ended) {
            ::kill(m_Pid, SIGKILL);
            ::waitpid(m_Pid, &status, 0);
        }
        m_Pid = -1;
        m_Exit = ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return m_Exit;
    }
    // The number the stream's next packet should have, as the latest progress line says.
    uint64_t Next(uint32_t stream) const
    {
        const auto lines = m_Record.Starting("progress");
        return lines.empty() ? 0 : Field(lines.back(), "n" + std::to_string(stream));
    }
    // The stream's count at that time, between the progress lines written before and after it.
    double ReceivedAt(uint32_t stream, uint64_t when) const
    {
        double lastTime = 0, lastCount = 0;
        for (const std::string& line : m_Record.Starting("progress")) {
            const double time = double(Field(line, "t"));
            const double count = double(Field(line, "s" + std::to_string(stream)));
            if (time >= double(when))
                return time == lastTime || lastTime == 0
                           ? count
                           : lastCount + (count - lastCount) * (double(when) - lastTime) / (time - lastTime);
            lastTime = time;
            lastCount = count;
        }
        return lastCount;
    }
    std::map<std::string, std::string> Summary(uint32_t stream) const
    {
        const auto line = m_Record.First("summary stream=" + std::to_string(stream) + " ");
        return line ? Fields(*line) : std::map<std::string, std::string>{};
    }

private:
    rdtest::ScratchFolder m_Folder;
    const std::string m_Name;
    Record m_Record;
    int32_t m_Pid = -1;
    int m_Exit = -1;
};

constexpr uint32_t kPresenter = 1;
constexpr uint32_t kSpectator = 2;
constexpr uint32_t kOrganizer = 4;
constexpr int32_t kO = 1, kP = 2, kS1 = 3, kS2 = 4, kS3 = 5, kR = 6, kL = 7, kF = 8;
constexpr uint32_t kCachedCount = 5000, kLiveCount = 10000;
// Packets per second of each stream: both streams take as long (50 s in a sanitizer build). The
// host routes at the pace it is given as long as it keeps up, and a sanitizer build keeps up with
// less, the more so when other tests share the cores.
#if defined(__SANITIZE_THREAD__) || !defined(NDEBUG)
constexpr uint32_t kLiveRate = 200;
#else
constexpr uint32_t kLiveRate = 1000;
#endif
constexpr uint32_t kCachedRate = kLiveRate * kCachedCount / kLiveCount;

std::string Id(int32_t participant) { return std::to_string(participant); }

TEST(MeetingRouterEndToEndTest, EightPeersThroughTheMeetingHost)
{
    const auto start = Clock::now();
    HostProcess host;
    const uint16_t port = host.Port();
    std::vector<std::unique_ptr<PeerProcess>> peers;
    auto add = [&](const std::string& name, int32_t participant, uint32_t roles, std::vector<std::string> arguments = {})
        -> PeerProcess& {
        peers.push_back(std::make_unique<PeerProcess>(name, port, participant, roles, std::move(arguments)));
        return *peers.back();
    };
    // On a failure, what every program wrote but its progress.
    struct Dump {
        const HostProcess& host;
        const std::vector<std::unique_ptr<PeerProcess>>& peers;
        ~Dump()
        {
            if (!::testing::Test::HasFailure())
                return;
            for (const std::string& line : host.Events().Lines())
                std::cerr << "host: " << line << "\n";
            for (const auto& peer : peers)
                for (const std::string& line : peer->Events().Lines())
                    if (line.rfind("progress", 0) != 0)
                        std::cerr << peer->Name() << ": " << line << "\n";
        }
    } dump{host, peers};
    PeerProcess& o = add("O", kO, kOrganizer);
    PeerProcess& s1 = add("S1", kS1, kSpectator);
    PeerProcess& s2 = add("S2", kS2, kSpectator);
    // S3 leaves the live stream for a second and comes back.
    PeerProcess& s3 = add("S3", kS3, kSpectator, {"--schedule", "8000:2:off,9000:2:on"});
    // R stops reading a third of the way into the streams.
    PeerProcess& r = add("R", kR, kSpectator, {"--stop-reading-after", std::to_string((kCachedCount + kLiveCount) / 3)});
    ASSERT_TRUE(Within(kLimit, [&] { return host.Events().Starting("join ").size() == 5; }));

    // The streams are paced, so that the late join and the two seconds either side of R's removal
    // fall inside them.
    PeerProcess& p = add("P", kP, kPresenter,
                         {"--wait-participants", "5", "--stream",
                          "1:128:1:" + std::to_string(kCachedCount) + ":1024:" + std::to_string(kCachedRate), "--stream",
                          "0:200:1:" + std::to_string(kLiveCount) + ":16384:" + std::to_string(kLiveRate)});
    ASSERT_TRUE(p.Events().Shows("stream id=2 owner=" + Id(kP) + " result=0"));
    ASSERT_TRUE(p.Events().First("stream id=1 owner=" + Id(kP) + " result=0 request=1"));
    const uint32_t cached = 1, live = 2;
    const std::string tablesBefore = host.Tables();
    EXPECT_EQ(tablesBefore, "tables participants=6 streams=2 subscriptions=10");

    // F's forgeries are refused and change nothing; its relay goes out in its own name, and its
    // removal that asks to end the meeting removes F only.
    PeerProcess& f = add("F", kF, kSpectator,
                         {"--forge", "act-as:" + Id(kO) + ",close,unsubscribe:" + Id(kS1) + ",remove:" + Id(kO) +
                                         ",organizer,packets,relay:" + Id(kO) + ",leave-end"});
    ASSERT_TRUE(f.Events().Shows("forged all"));
    ASSERT_TRUE(host.Events().Shows("disconnect participant=" + Id(kF) + " reason=1"));
    ASSERT_TRUE(Within(kLimit, [&] { return s1.Events().First("removed id=" + Id(kF)).has_value(); }));
    EXPECT_EQ(host.Tables(), tablesBefore);
    for (const PeerProcess* peer : {&o, &p, &s1, &s2, &s3}) {
        // Each hears of F's removal after its relay.
        EXPECT_TRUE(peer->Events().Shows("removed id=" + Id(kF)));
        EXPECT_TRUE(peer->Events().First("meeting type=60 source=" + Id(kF))) << peer->Name();
        EXPECT_FALSE(peer->Events().First("meeting type=60 source=" + Id(kO))) << peer->Name();
        EXPECT_FALSE(peer->Events().First("closed stream=")) << peer->Name();
        EXPECT_FALSE(peer->Events().First("removed id=" + Id(kO))) << peer->Name();
    }
    EXPECT_FALSE(host.Events().First("disconnect participant=" + Id(kO)));
    EXPECT_FALSE(s1.Events().First("subscription stream=" + std::to_string(cached) + " first=" + Id(kF)));
    const std::vector<std::string> productLog = host.ProductLog();
    for (const char* refusal :
         {"acts for another", "neither owns stream", "may not change the subscriptions of", "may not remove",
          "may not change the roles of", "not its owner's", "may not end the meeting; removed only"}) {
        EXPECT_TRUE(std::any_of(productLog.begin(), productLog.end(),
                                [&](const std::string& line) { return line.find(refusal) != std::string::npos; }))
            << refusal;
    }

    // L joins after the 3000th cached packet, past R's removal: the cache, then the live packets.
    ASSERT_TRUE(p.Events().Shows("sent stream=" + std::to_string(cached) + " count=3000"));
    PeerProcess& l = add("L", kL, kSpectator);

    // R's queue passes its limit: R is disconnected once, and the others go on at their pace.
    ASSERT_TRUE(host.Events().Shows("disconnect participant=" + Id(kR) + " reason=22"));
    const uint64_t removedAt = Field(*host.Events().First("disconnect participant=" + Id(kR)), "t");
    ASSERT_TRUE(p.Events().Shows("sent stream=" + std::to_string(live) + " count=" + std::to_string(kLiveCount)));
    ASSERT_TRUE(p.Events().Shows("sent stream=" + std::to_string(cached) + " count=" + std::to_string(kCachedCount)));
    const std::vector<PeerProcess*> receivers{&o, &s1, &s2, &s3, &l};
    for (PeerProcess* peer : receivers)
        EXPECT_TRUE(Within(kLimit, [&] { return peer->Next(cached) >= kCachedCount && peer->Next(live) >= kLiveCount; }))
            << peer->Name();
    // S3 was away from the live stream once, and came back.
    const std::string s3Notice = "subscription stream=" + std::to_string(live) + " first=" + Id(kS3) + " second=0 ";
    const auto away = s3.Events().Find(s3Notice + "on=0 result=0");
    ASSERT_TRUE(away);
    EXPECT_TRUE(s3.Events().Find(s3Notice + "on=1 result=0", *away));
    for (PeerProcess* peer : {&o, &s1, &s2}) {
        const double before = peer->ReceivedAt(live, removedAt) - peer->ReceivedAt(live, removedAt - 2000);
        const double after = peer->ReceivedAt(live, removedAt + 2000) - peer->ReceivedAt(live, removedAt);
        std::cout << peer->Name() << ": " << before / 2 << " packets/s before R's removal, " << after / 2 << " after\n";
        EXPECT_GE(after, 0.9 * before) << peer->Name();
    }
    EXPECT_EQ(host.Events().Starting("disconnect participant=" + Id(kR)).size(), 1u);
    EXPECT_EQ(r.Stop(), 0);
    ASSERT_TRUE(host.Events().Shows("removal participant=" + Id(kR) + " reason=0"));
    for (const PeerProcess* peer : {&o, &p, &s1, &s2, &s3})
        EXPECT_TRUE(peer->Events().Shows("removed id=" + Id(kR))) << peer->Name();
    const auto queueOfR = host.Events().First("queue participant=" + Id(kR));
    ASSERT_TRUE(queueOfR);
    std::cout << *queueOfR << "\n";
    EXPECT_GT(Field(*queueOfR, "highwater"), 10u << 20);
    EXPECT_GT(Field(*queueOfR, "discarded"), 0u);

    // O leaves: the meeting ends at once for everybody left.
    o.Signal(SIGUSR1);
    const std::vector<std::pair<PeerProcess*, int32_t>> remaining{{&p, kP}, {&s1, kS1}, {&s2, kS2}, {&s3, kS3}, {&l, kL}};
    for (const auto& [peer, participant] : remaining) {
        EXPECT_TRUE(peer->Events().Shows("meeting-end value=1")) << peer->Name();
        EXPECT_TRUE(host.Events().Shows("disconnect participant=" + Id(participant) + " reason=20")) << peer->Name();
    }
    EXPECT_TRUE(host.Events().First("disconnect participant=" + Id(kO) + " reason=1"));

    for (auto& peer : peers)
        EXPECT_EQ(peer->Stop(), 0) << peer->Name();
    // Every packet once, in order and unchanged; L from the start of the cached stream.
    for (PeerProcess* peer : receivers) {
        SCOPED_TRACE(peer->Name());
        const auto first = peer->Summary(cached);
        EXPECT_EQ(first.at("first"), "0");
        EXPECT_EQ(first.at("received"), std::to_string(kCachedCount));
        const auto second = peer->Summary(live);
        EXPECT_EQ(second.at("next"), std::to_string(kLiveCount));
        EXPECT_EQ(std::stoul(second.at("received")) + std::stoul(second.at("first")) + std::stoul(second.at("missing")),
                  kLiveCount);
        if (peer != &l)
            EXPECT_EQ(second.at("first"), "0");
        // What S3 missed is what was sent while it was away.
        if (peer == &s3)
            EXPECT_GT(std::stoul(second.at("missing")), 0u);
        else
            EXPECT_EQ(second.at("missing"), "0");
        for (const auto* summary : {&first, &second})
            for (const char* count : {"repeated", "changed"})
                EXPECT_EQ(summary->at(count), "0") << count;
        EXPECT_EQ(first.at("missing"), "0");
    }
    EXPECT_EQ(host.Stop(), 0);
    const auto peak = host.Events().First("peak_rss_kib=");
    ASSERT_TRUE(peak);
    const uint64_t peakKib = Field(*peak, "peak_rss_kib");
    std::cout << "meeting host peak resident memory: " << peakKib / 1024 << " MiB\n";
#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LT(peakKib, 96u * 1024);
#endif
    EXPECT_TRUE(host.Events().Ordered());
    for (auto& peer : peers)
        EXPECT_TRUE(peer->Events().Ordered()) << peer->Name();
    std::cout << "wall time " << std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count()
              << " s\n";
}

} // namespace

#endif
