// The connection map's lookups with many partners, beside a locked std::map from ID to connection
// as the yardstick, alone and with the same activity bookkeeping in std containers. A send costs one
// ID lookup and one activity update; a received packet one ID lookup with the number check and one
// activity update. Both should grow with log n, as the yardsticks do.
#include "crypto/SecureNetworkConnection.h"
#include "crypto/SecureNetworkConnectionMap.h"
#include "crypto/SecureNetworkConnectionMapTables.h"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <vector>

namespace {

using rdencrypt::SecureNetworkConnection;
using rdencrypt::SecureNetworkConnectionMap;

// Partner IDs spread over the range, and an order of lookups that hops between them.
struct Peers {
    explicit Peers(size_t count)
    {
        std::mt19937 random(7);
        std::set<uint32_t> seen;
        while (ids.size() < count) {
            const uint32_t id = random();
            if (seen.insert(id).second)
                ids.push_back(id);
        }
        order.resize(4096);
        for (size_t& index : order)
            index = random() % count;
    }
    std::vector<uint32_t> ids;
    std::vector<size_t> order;
};

// One incoming connection per partner, as after that many received hellos.
struct Fixture {
    explicit Fixture(size_t count) : peers(count), map(std::make_shared<SecureNetworkConnectionMap>())
    {
        for (uint32_t id : peers.ids) {
            auto connection = map->CreateIncomingConnection(id);
            numbers.push_back(connection->GetConnectionNumber());
            yardstick.emplace(id, std::move(connection));
        }
    }
    Peers peers;
    // Not started: the benchmark needs no clean-up timer.
    std::shared_ptr<SecureNetworkConnectionMap> map;
    std::vector<uint32_t> numbers;
    std::map<uint32_t, std::shared_ptr<SecureNetworkConnection>> yardstick;
    std::mutex yardstickMutex;
};

// Runs one lookup per iteration, hopping between the partners.
template <class Lookup>
void RunLookups(benchmark::State& state, Lookup lookup)
{
    Fixture fixture(static_cast<size_t>(state.range(0)));
    size_t i = 0;
    for (auto _ : state) {
        const size_t index = fixture.peers.order[i++ % fixture.peers.order.size()];
        benchmark::DoNotOptimize(lookup(fixture, fixture.peers.ids[index], fixture.numbers[index]));
    }
}

void BM_StdMapLookup(benchmark::State& state)
{
    RunLookups(state, [](Fixture& fixture, uint32_t id, uint32_t number) {
        std::lock_guard lock(fixture.yardstickMutex);
        auto found = fixture.yardstick.find(id);
        return found->second->GetConnectionNumber() == number ? found->second : nullptr;
    });
}
BENCHMARK(BM_StdMapLookup)->Arg(1000)->Arg(10000)->Arg(100000);

// The same work in std containers: the ID lookup, then the connection's activity time moved in a
// map by connection and a multimap by time, all under two locks.
void BM_StdMapLookupAndActivity(benchmark::State& state)
{
    using Connection = std::shared_ptr<SecureNetworkConnection>;
    std::map<Connection, std::multimap<uint64_t, Connection>::iterator, std::owner_less<Connection>> byConnection;
    std::multimap<uint64_t, Connection> byTime;
    std::mutex activityMutex;
    uint64_t now = 0;
    RunLookups(state, [&](Fixture& fixture, uint32_t id, uint32_t number) {
        Connection connection;
        {
            std::lock_guard lock(fixture.yardstickMutex);
            auto found = fixture.yardstick.find(id);
            if (found->second->GetConnectionNumber() == number)
                connection = found->second;
        }
        std::lock_guard lock(activityMutex);
        auto entry = byConnection.find(connection);
        if (entry == byConnection.end()) {
            byConnection.emplace(connection, byTime.emplace(++now, connection));
        } else {
            byTime.erase(entry->second);
            entry->second = byTime.emplace(++now, connection);
        }
        return connection;
    });
}
BENCHMARK(BM_StdMapLookupAndActivity)->Arg(1000)->Arg(10000)->Arg(100000);

// A received packet: sender ID and connection number.
void BM_FindConnection(benchmark::State& state)
{
    RunLookups(state,
               [](Fixture& fixture, uint32_t id, uint32_t number) { return fixture.map->FindConnection(id, number); });
}
BENCHMARK(BM_FindConnection)->Arg(1000)->Arg(10000)->Arg(100000);

// A send to a partner that has a connection.
void BM_GetOrCreateExisting(benchmark::State& state)
{
    RunLookups(state,
               [](Fixture& fixture, uint32_t id, uint32_t) { return fixture.map->GetOrCreateConnection(id, nullptr); });
}
BENCHMARK(BM_GetOrCreateExisting)->Arg(1000)->Arg(10000)->Arg(100000);

// The ID table alone, without locks and the activity update.
struct Plain {
    uint32_t number = 0;
    uint32_t GetConnectionNumber() const { return number; }
};

void BM_RouteTableForSending(benchmark::State& state)
{
    Peers peers(static_cast<size_t>(state.range(0)));
    rdencrypt::RouteTable<Plain> routes;
    for (uint32_t id : peers.ids)
        routes.Add(id, std::make_shared<Plain>(Plain{id}), rdencrypt::RouteTable<Plain>::Field::Incoming);
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(routes.ForSending(peers.ids[peers.order[i++ % peers.order.size()]]));
}
BENCHMARK(BM_RouteTableForSending)->Arg(1000)->Arg(10000)->Arg(100000);

// The idle scan of one clean-up tick when nothing is idle.
void BM_IdleScanNothingDue(benchmark::State& state)
{
    Peers peers(static_cast<size_t>(state.range(0)));
    rdencrypt::ActivityTable<Plain> activity;
    std::vector<std::shared_ptr<Plain>> connections;
    for (uint32_t id : peers.ids) {
        connections.push_back(std::make_shared<Plain>(Plain{id}));
        activity.Touch(connections.back(), 1000000 + id % 1000);
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(activity.TakeIdleBefore(1000000));
}
BENCHMARK(BM_IdleScanNothingDue)->Arg(1000)->Arg(10000)->Arg(100000);

} // namespace

BENCHMARK_MAIN();
