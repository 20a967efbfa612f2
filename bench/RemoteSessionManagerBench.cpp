// The session register's lookups with 10,000 and 100,000 registered sessions, beside a locked
// std::unordered_map from key to session as the yardstick, in rounds. Lookups by session ID and
// client ID should stay within a small factor of the hash map; the peer-address question walks
// every session, so it grows with n and is shown against the same walk over the hash map.
#include "transport/RemoteSession.h"
#include "transport/RemoteSessionManager.h"
#include "../tests/support/FakeRemoteSession.h"

#include "support/RoundRates.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>

#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using rdasiolib::RemoteSession;
using rdasiolib::RemoteSessionManager;

class Session : public rdtest::FakeRemoteSession {
public:
    explicit Session(uint32_t address)
        : FakeRemoteSession(Dir_Incoming, SessionType_KeepAliveConnection), m_Address(address)
    {
    }

    uint32_t GetRouterCarrierType() const override { return 1; }
    uint32_t GetRemoteAddress(uint32_t selector) const override { return selector == kRouterSlot ? m_Address : 0; }

private:
    const uint32_t m_Address;
};

// Sessions registered with a session ID and a client ID each, the same sessions in hash maps by
// those keys, and an order of lookups that hops between them.
struct Fixture {
    explicit Fixture(size_t count)
    {
        std::mt19937 random(11);
        for (size_t i = 0; i < count; ++i) {
            auto session = std::make_shared<Session>(uint32_t(0x0a000000 + i));
            RemoteSessionManager::AddRemoteSession(session);
            session->setClientID(uint32_t(100000000 + i));
            sessionIds.push_back(session->GetSessionID());
            clientIds.push_back(session->GetClientID());
            bySessionId.emplace(sessionIds.back(), session);
            byClientId.emplace(clientIds.back(), session);
            sessions.push_back(std::move(session));
        }
        order.resize(4096);
        for (size_t& index : order)
            index = random() % count;
    }
    ~Fixture()
    {
        for (const auto& session : sessions)
            RemoteSessionManager::RemoveRemoteSession(session);
    }

    std::vector<std::shared_ptr<Session>> sessions;
    std::vector<uint32_t> sessionIds;
    std::vector<uint32_t> clientIds;
    std::vector<size_t> order;
    std::mutex lock;
    std::unordered_map<uint32_t, std::shared_ptr<RemoteSession>> bySessionId;
    std::unordered_map<uint32_t, std::shared_ptr<RemoteSession>> byClientId;
};

// One register per size, built once: every round and both sides look up the same sessions.
Fixture& SharedFixture(size_t count)
{
    static std::map<size_t, std::unique_ptr<Fixture>> fixtures;
    std::unique_ptr<Fixture>& fixture = fixtures[count];
    if (!fixture) {
        fixtures.clear();  // one size registered at a time
        fixtures[count] = std::make_unique<Fixture>(count);
        return *fixtures[count];
    }
    return *fixture;
}

template <class Lookup>
void RunLookups(benchmark::State& state, Lookup lookup)
{
    Fixture& fixture = SharedFixture(static_cast<size_t>(state.range(0)));
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(lookup(fixture, fixture.order[i++ % fixture.order.size()]));
    state.SetItemsProcessed(int64_t(state.iterations()));
}

std::shared_ptr<RemoteSession> Find(Fixture& fixture, const std::unordered_map<uint32_t, std::shared_ptr<RemoteSession>>& map,
                                    uint32_t key)
{
    std::lock_guard held(fixture.lock);
    const auto found = map.find(key);
    return found != map.end() ? found->second : nullptr;
}

void BM_FindBySessionID(benchmark::State& state)
{
    RunLookups(state, [](Fixture& fixture, size_t index) {
        return RemoteSessionManager::FindBySessionID(fixture.sessionIds[index]);
    });
}

void BM_UnorderedMapBySessionID(benchmark::State& state)
{
    RunLookups(state, [](Fixture& fixture, size_t index) {
        return Find(fixture, fixture.bySessionId, fixture.sessionIds[index]);
    });
}

void BM_FindIncomingByClientID(benchmark::State& state)
{
    RunLookups(state, [](Fixture& fixture, size_t index) {
        return RemoteSessionManager::FindIncomingByClientID(fixture.clientIds[index],
                                                            RemoteSession::SessionType_KeepAliveConnection, nullptr);
    });
}

void BM_UnorderedMapByClientID(benchmark::State& state)
{
    RunLookups(state, [](Fixture& fixture, size_t index) {
        return Find(fixture, fixture.byClientId, fixture.clientIds[index]);
    });
}

// An address no session has: the whole register is walked, as for a newcomer during overload.
void BM_HasSessionFromUnknownAddress(benchmark::State& state)
{
    RunLookups(state, [](Fixture&, size_t) { return RemoteSessionManager::HasSessionFrom(0x7f000001, 1); });
}

void BM_UnorderedMapWalkForAddress(benchmark::State& state)
{
    RunLookups(state, [](Fixture& fixture, size_t) {
        std::lock_guard held(fixture.lock);
        for (const auto& [id, session] : fixture.bySessionId)
            if (session->GetRouterCarrierType() == 1 && session->GetRemoteAddress(RemoteSession::kRouterSlot) == 0x7f000001)
                return true;
        return false;
    });
}

constexpr int kCounts[] = {10000, 100000};

struct Pair {
    const char* what;
    void (*ours)(benchmark::State&);
    void (*yardstick)(benchmark::State&);
};
constexpr Pair kPairs[] = {
    {"by session ID", BM_FindBySessionID, BM_UnorderedMapBySessionID},
    {"by client ID", BM_FindIncomingByClientID, BM_UnorderedMapByClientID},
    {"unknown address walk", BM_HasSessionFromUnknownAddress, BM_UnorderedMapWalkForAddress},
};

std::string EntryName(const char* side, size_t pair, int count)
{
    return std::string(side) + "/" + std::to_string(pair) + "/" + std::to_string(count);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // The sizes run one after the other, so that a single register is built per size.
    rdbench::RateReporter reporter("items_per_second");
    for (int count : kCounts) {
        benchmark::ClearRegisteredBenchmarks();
        std::vector<rdbench::RoundEntry> entries;
        for (size_t pair = 0; pair < std::size(kPairs); ++pair) {
            entries.push_back({EntryName("ours", pair, count), kPairs[pair].ours});
            entries.push_back({EntryName("unordered_map", pair, count), kPairs[pair].yardstick});
        }
        rdbench::RegisterRounds(entries, [count](benchmark::internal::Benchmark& run, const rdbench::RoundEntry&) {
            run.Arg(count)->MinTime(0.2);
        });
        benchmark::RunSpecifiedBenchmarks(&reporter);
    }
    std::printf("Register lookups beside a locked unordered_map (medians of %d rounds, ns per lookup)\n",
                rdbench::kRounds);
    for (int count : kCounts)
        for (size_t pair = 0; pair < std::size(kPairs); ++pair) {
            const double ours = rdbench::NanosecondsPer(reporter.Median(EntryName("ours", pair, count)));
            const double yardstick = rdbench::NanosecondsPer(reporter.Median(EntryName("unordered_map", pair, count)));
            std::printf("  %6d sessions, %-20s: ours %.1f ns, unordered_map %.1f ns; ratio ours/unordered_map %.2f\n",
                        count, kPairs[pair].what, ours, yardstick, rdbench::Ratio(ours, yardstick));
        }
    benchmark::Shutdown();
    return 0;
}
