#include "crypto/SecureNetworkConnectionMap.h"

#include "core/RecurringTimer.h"
#include "crypto/SecureNetworkConnection.h"
#include "crypto/SecureNetworkConnectionMapTables.h"
#include "ipc/CIOService.h"
#include "platform/MonotonicClock.h"
#include "support/DueTimers.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/LoopbackSecureNetwork.h"
#include "support/StubSecureNetwork.h"
#include "support/ThreadRuns.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <random>
#include <thread>
#include <vector>

namespace {

using rdencrypt::SecureNetworkConnection;
using rdencrypt::SecureNetworkConnectionMap;

// The tables need nothing of a connection but its number.
struct FakeConnection {
    uint32_t number = 0;
    uint32_t GetConnectionNumber() const { return number; }
};
using FakePtr = std::shared_ptr<FakeConnection>;
using Routes = rdencrypt::RouteTable<FakeConnection>;
using Field = Routes::Field;

FakePtr Fake(uint32_t number)
{
    return std::make_shared<FakeConnection>(FakeConnection{number});
}

// The fields of an ID's entry as connection numbers (0 for an empty field), or nothing.
struct Fields {
    uint32_t incoming = 0, established = 0, pending = 0;
    bool operator==(const Fields&) const = default;
};
std::optional<Fields> EntryOf(const Routes& routes, uint32_t id)
{
    const auto* entry = routes.Get(id);
    if (!entry)
        return std::nullopt;
    auto number = [](const FakePtr& c) { return c ? c->number : 0u; };
    return Fields{number(entry->incoming), number(entry->established), number(entry->pending)};
}

void PrintTo(const Fields& f, std::ostream* out)
{
    *out << "{in " << f.incoming << ", est " << f.established << ", pend " << f.pending << "}";
}

TEST(ConnectionRouteTableTest, SendingPrefersPendingThenIncomingThenEstablished)
{
    Routes routes;
    const FakePtr incoming = Fake(1), established = Fake(2), pending = Fake(3);
    EXPECT_EQ(routes.ForSending(7), nullptr);
    routes.Add(7, established, Field::Established);
    EXPECT_EQ(routes.ForSending(7), established);
    routes.Add(7, incoming, Field::Incoming);
    EXPECT_EQ(routes.ForSending(7), incoming);
    routes.Add(7, pending, Field::Pending);
    EXPECT_EQ(routes.ForSending(7), pending);
    EXPECT_EQ(routes.Size(), 1u);
    EXPECT_EQ(routes.ForSending(8), nullptr);
}

TEST(ConnectionRouteTableTest, FindsEstablishedOrIncomingByNumberButNeverPending)
{
    Routes routes;
    routes.Add(7, Fake(1), Field::Incoming);
    routes.Add(7, Fake(2), Field::Established);
    routes.Add(7, Fake(3), Field::Pending);
    routes.Add(9, Fake(2), Field::Incoming);
    const std::pair<std::pair<uint32_t, uint32_t>, uint32_t> table[] = {
        {{7, 1}, 1}, {{7, 2}, 2}, {{7, 3}, 0}, {{7, 4}, 0}, {{9, 2}, 2}, {{8, 1}, 0},
    };
    for (const auto& [query, expected] : table) {
        const FakePtr found = routes.Find(query.first, query.second);
        EXPECT_EQ(found ? found->number : 0u, expected) << query.first << "/" << query.second;
    }
}

TEST(ConnectionRouteTableTest, AddReplacesOneFieldAndHandsBackTheOldConnection)
{
    Routes routes;
    const FakePtr first = Fake(1), second = Fake(2), pending = Fake(3);
    EXPECT_EQ(routes.Add(7, first, Field::Incoming), nullptr);
    EXPECT_EQ(routes.Add(7, pending, Field::Pending), nullptr);
    EXPECT_EQ(routes.Add(7, second, Field::Incoming), first);
    EXPECT_EQ(EntryOf(routes, 7), (Fields{2, 0, 3}));
    EXPECT_EQ(routes.Count(Field::Incoming, first), 0u);
    EXPECT_EQ(Routes::FieldFor(true, true), Field::Incoming);
    EXPECT_EQ(Routes::FieldFor(false, true), Field::Pending);
    EXPECT_EQ(Routes::FieldFor(false, false), Field::Established);
}

// An outgoing connection opened for A whose handshake proves A and B moves from pending to
// established for both; when B drops out of its reach, B's entry loses it.
TEST(ConnectionRouteTableTest, HandshakeMovesAnOutgoingConnectionFromPendingToEveryProvedID)
{
    Routes routes;
    const FakePtr outgoing = Fake(5), otherIncoming = Fake(6);
    routes.Add(10, outgoing, Field::Pending);
    routes.Add(11, otherIncoming, Field::Incoming);

    EXPECT_TRUE(routes.Update(outgoing, false, {10, 11, 12}).empty());
    EXPECT_EQ(EntryOf(routes, 10), (Fields{0, 5, 0}));
    EXPECT_EQ(EntryOf(routes, 11), (Fields{6, 5, 0}));
    EXPECT_EQ(EntryOf(routes, 12), (Fields{0, 5, 0}));
    EXPECT_EQ(routes.Count(Field::Pending, outgoing), 0u);
    EXPECT_EQ(routes.Count(Field::Established, outgoing), 3u);

    // A later change narrows it to 10: 12 had nothing else and goes, 11 keeps its incoming one.
    routes.Update(outgoing, false, {10});
    EXPECT_EQ(EntryOf(routes, 10), (Fields{0, 5, 0}));
    EXPECT_EQ(EntryOf(routes, 11), (Fields{6, 0, 0}));
    EXPECT_EQ(EntryOf(routes, 12), std::nullopt);

    // Reset: no IDs.
    routes.Update(outgoing, false, {});
    EXPECT_EQ(EntryOf(routes, 10), std::nullopt);
    EXPECT_EQ(routes.Size(), 1u);
}

TEST(ConnectionRouteTableTest, ResetConnectionsLeaveEntriesThatHoldOthers)
{
    Routes routes;
    const FakePtr outgoing = Fake(1), incoming = Fake(2), established = Fake(3);
    // A pending connection that fails: its entry goes unless another field is set.
    routes.Add(20, outgoing, Field::Pending);
    routes.Add(21, outgoing, Field::Pending);
    routes.Add(21, incoming, Field::Incoming);
    routes.Update(outgoing, false, {});
    EXPECT_EQ(EntryOf(routes, 20), std::nullopt);
    EXPECT_EQ(EntryOf(routes, 21), (Fields{2, 0, 0}));

    // An incoming connection reset while the ID also has an established one.
    routes.Add(21, established, Field::Established);
    routes.Update(incoming, true, {});
    EXPECT_EQ(EntryOf(routes, 21), (Fields{0, 3, 0}));
    routes.Update(established, false, {});
    EXPECT_EQ(routes.Size(), 0u);
}

TEST(ConnectionRouteTableTest, IncomingConnectionGainsItsProvedIDsAndPushesOutItsPredecessor)
{
    Routes routes;
    const FakePtr older = Fake(1), newer = Fake(2), pending = Fake(3);
    routes.Add(30, older, Field::Incoming);
    routes.Add(31, older, Field::Incoming);
    routes.Add(31, pending, Field::Pending);
    routes.Add(30, newer, Field::Incoming);

    const std::vector<FakePtr> replaced = routes.Update(newer, true, {30, 31});
    EXPECT_EQ(replaced, std::vector<FakePtr>{older});
    EXPECT_EQ(EntryOf(routes, 30), (Fields{2, 0, 0}));
    EXPECT_EQ(EntryOf(routes, 31), (Fields{2, 0, 3})) << "an incoming connection leaves pending fields alone";
    EXPECT_EQ(routes.Count(Field::Incoming, older), 0u);
    // A null connection holds nothing, although empty fields compare equal under owner order.
    EXPECT_EQ(routes.Count(Field::Established, nullptr), 0u);
}

// Partner IDs are chosen outside: a peer (or a local process sending to IDs of its choice) that
// picks multiples of a bucket count must not get them all into one bucket, where each lookup of
// them would walk all the others under the map's lock.
TEST(ConnectionRouteTableTest, IDsChosenAsMultiplesOfABucketCountSpreadOverTheBuckets)
{
    constexpr uint32_t kIDs = 1200;
    // Prime bucket counts near that many entries.
    for (const uint32_t step : {769u, 1543u, 3079u}) {
        SCOPED_TRACE(step);
        Routes routes;
        const FakePtr connection = Fake(1);
        for (uint32_t i = 1; i <= kIDs; ++i)
            routes.Add(i * step, connection, Field::Incoming);
        ASSERT_EQ(routes.Size(), kIDs);
        EXPECT_LE(routes.LargestBucket(), 16u);
        EXPECT_EQ(routes.ForSending(kIDs * step), connection);
    }
}

TEST(ConnectionActivityTableTest, TouchMovesTheTimeAndIdleOnesLeaveOldestFirst)
{
    rdencrypt::ActivityTable<FakeConnection> activity;
    const FakePtr a = Fake(1), b = Fake(2), c = Fake(3);
    activity.Touch(a, 100);
    activity.Touch(b, 50);
    activity.Touch(c, 300);
    activity.Touch(a, 200);
    activity.Touch(nullptr, 0);
    EXPECT_EQ(activity.Size(), 3u);
    EXPECT_TRUE(activity.TakeIdleBefore(50).empty()) << "strictly before";
    EXPECT_EQ(activity.TakeIdleBefore(201), (std::vector<FakePtr>{b, a}));
    EXPECT_FALSE(activity.Contains(a));
    activity.Remove(c);
    EXPECT_EQ(activity.Size(), 0u);
}

TEST(ConnectionActivityTableTest, IdleOnesLeaveInTheOrderOfTheirLastUseWhicheverWayTheirTimeMoved)
{
    rdencrypt::ActivityTable<FakeConnection> activity;
    const FakePtr a = Fake(1), b = Fake(2), c = Fake(3);
    activity.Touch(a, 100);
    activity.Touch(b, 120);
    activity.Touch(c, 400);
    activity.Touch(a, 150); // later, yet still idle at 200: after b
    activity.Touch(c, 130); // earlier than before: idle at 200 too
    EXPECT_EQ(activity.TakeIdleBefore(200), (std::vector<FakePtr>{b, c, a}));
    activity.Touch(a, 500);
    EXPECT_TRUE(activity.TakeIdleBefore(500).empty());
    EXPECT_EQ(activity.TakeIdleBefore(501), (std::vector<FakePtr>{a}));
}

// A front whose certificate data never comes: an outgoing connection stays connecting.
class SilentFront : public rdtest::StubSecureNetwork {
public:
    void CallbackWithCertificateData(CertificateDataCallback callback) override
    {
        std::lock_guard lock(m_mutex);
        m_held.push_back(std::move(callback));
    }
    size_t Held()
    {
        std::lock_guard lock(m_mutex);
        return m_held.size();
    }
    // The held callbacks hold this front; dropping them ends the cycle.
    void Release()
    {
        std::vector<CertificateDataCallback> held;
        std::lock_guard lock(m_mutex);
        held.swap(m_held);
    }

private:
    std::mutex m_mutex;
    std::vector<CertificateDataCallback> m_held;
};

class SecureNetworkConnectionMapTest : public testing::Test {
protected:
    ~SecureNetworkConnectionMapTest() override
    {
        if (client)
            CloseMachines();
        // The clean-up timer holds its map; stopping it lets the map go.
        rdhelper::RecurringTimer::StopAll();
        rdtest::DrainService(Service());
        silent->Release();
    }

    static boost::asio::io_context& Service() { return *rdhelper::CIOService::GetIOService(); }
    // Moves the clock by whole clean-up intervals, letting every tick run.
    void AdvanceSeconds(uint64_t seconds)
    {
        for (uint64_t done = 0; done < seconds; done += 10) {
            clock.Advance(10000);
            rdtest::RunDueTimers(Service());
        }
    }

    // Two machines that complete real handshakes over a loopback link, as the test drains the
    // I/O service: the client 100 and the server 200 with its further IDs 201 and 202.
    void AddMachines()
    {
        link = std::make_shared<rdtest::LoopbackLink>();
        client = rdtest::LoopbackSecureNetwork::Create(link, 100, {101}, 1);
        server = rdtest::LoopbackSecureNetwork::Create(link, 200, {201, 202}, 2);
    }
    void Settle()
    {
        for (int i = 0; i < 100000 && (i == 0 || link->Pending() != 0); ++i)
            rdtest::DrainService(Service());
    }
    // Lets the pending delayed calls run and drops the machines' connections, which hold them.
    // The fixture does it at the end of a test that added the machines.
    void CloseMachines()
    {
        Settle();
        rdencrypt::SecureNetwork::ShutdownDelayedCalls();
        rdtest::DrainService(Service());
        rdencrypt::SecureNetwork::ResetShutdownForTesting();
        client->Close();
        server->Close();
        rdtest::DrainService(Service());
    }

    rdplatform::ScopedManualClock clock{0};
    std::shared_ptr<SecureNetworkConnectionMap> map = SecureNetworkConnectionMap::Create();
    std::shared_ptr<SilentFront> silent = std::make_shared<SilentFront>();
    std::shared_ptr<rdtest::LoopbackLink> link;
    std::shared_ptr<rdtest::LoopbackSecureNetwork> client;
    std::shared_ptr<rdtest::LoopbackSecureNetwork> server;
};

TEST_F(SecureNetworkConnectionMapTest, NumbersConnectionsConsecutivelyAndWraps)
{
    map->SetNextConnectionNumberForTesting(0xFFFFFFFE);
    const auto a = map->CreateIncomingConnection(1);
    const auto b = map->GetOrCreateConnection(2, silent);
    const auto c = map->CreateIncomingConnection(3);
    EXPECT_EQ(a->GetConnectionNumber(), 0xFFFFFFFEu);
    EXPECT_EQ(b->GetConnectionNumber(), 0xFFFFFFFFu);
    EXPECT_EQ(c->GetConnectionNumber(), 0u);

    // The start is random: three maps do not all start alike.
    uint32_t starts[3];
    for (uint32_t& start : starts)
        start = std::make_shared<SecureNetworkConnectionMap>()->CreateIncomingConnection(1)->GetConnectionNumber();
    EXPECT_FALSE(starts[0] == starts[1] && starts[1] == starts[2]);
}

TEST_F(SecureNetworkConnectionMapTest, IncomingConnectionIsFoundBySenderAndNumber)
{
    const auto incoming = map->CreateIncomingConnection(40);
    EXPECT_TRUE(incoming->IsIncoming());
    EXPECT_EQ(incoming->GetState(), SecureNetworkConnection::StateNew);
    const uint32_t number = incoming->GetConnectionNumber();
    EXPECT_EQ(map->FindConnection(40, number), incoming);
    EXPECT_EQ(map->FindConnection(40, number + 1), nullptr);
    EXPECT_EQ(map->FindConnection(41, number), nullptr);
    // Sending to the ID goes over it, without a new connection.
    EXPECT_EQ(map->GetOrCreateConnection(40, silent), incoming);
    EXPECT_TRUE(silent->Held() == 0);
}

TEST_F(SecureNetworkConnectionMapTest, NewOutgoingConnectionIsConnectedPendingAndNotFound)
{
    const auto outgoing = map->GetOrCreateConnection(50, silent);
    EXPECT_FALSE(outgoing->IsIncoming());
    EXPECT_EQ(outgoing->GetState(), SecureNetworkConnection::StateConnecting);
    EXPECT_EQ(silent->Held(), 1u);
    EXPECT_EQ(map->GetOrCreateConnection(50, silent), outgoing);
    EXPECT_EQ(silent->Held(), 1u) << "connected once";
    EXPECT_EQ(map->FindConnection(50, outgoing->GetConnectionNumber()), nullptr);

    // An incoming connection for the same ID: sends still take the pending one.
    const auto incoming = map->CreateIncomingConnection(50);
    EXPECT_EQ(map->GetOrCreateConnection(50, silent), outgoing);
    EXPECT_EQ(map->FindConnection(50, incoming->GetConnectionNumber()), incoming);
}

// The state callback re-indexes: a connection whose handshake fails at once (the stub front has
// no certificate) leaves the table, and the next send makes a new one.
TEST_F(SecureNetworkConnectionMapTest, FailedConnectionLeavesTheTableThroughItsStateCallback)
{
    auto front = std::make_shared<rdtest::StubSecureNetwork>();
    const auto first = map->GetOrCreateConnection(60, front);
    EXPECT_EQ(first->GetState(), SecureNetworkConnection::StateNotConnected);
    const auto second = map->GetOrCreateConnection(60, front);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->GetConnectionNumber(), first->GetConnectionNumber() + 1);

    const auto incoming = map->CreateIncomingConnection(61);
    incoming->Reset();
    EXPECT_EQ(map->FindConnection(61, incoming->GetConnectionNumber()), nullptr);
}

// A real handshake: the connection opened for one ID of the partner is proved for all three, and
// leaves every entry when it is reset.
TEST_F(SecureNetworkConnectionMapTest, HandshakeIndexesTheConnectionUnderEveryProvedID)
{
    AddMachines();
    const auto outgoing = map->GetOrCreateConnection(201, client);
    Settle();
    ASSERT_EQ(outgoing->GetState(), SecureNetworkConnection::StateEstablished);
    ASSERT_EQ(outgoing->GetReachableIDs(), (std::vector<uint32_t>{200, 201, 202}));
    const uint32_t number = outgoing->GetConnectionNumber();
    for (uint32_t id : {200u, 201u, 202u}) {
        EXPECT_EQ(map->FindConnection(id, number), outgoing) << id;
        EXPECT_EQ(map->GetOrCreateConnection(id, client), outgoing) << id;
    }

    // The partner's own connection to us comes in beside it and takes the sends.
    const auto incoming = map->CreateIncomingConnection(200);
    EXPECT_EQ(map->GetOrCreateConnection(200, client), incoming);
    EXPECT_EQ(map->FindConnection(200, number), outgoing);

    outgoing->Reset();
    for (uint32_t id : {200u, 201u, 202u})
        EXPECT_EQ(map->FindConnection(id, number), nullptr) << id;
    EXPECT_EQ(map->FindConnection(200, incoming->GetConnectionNumber()), incoming);
}

// A state report of an established connection that races its reset must not put the reset
// connection back under its IDs: nothing would take it out again, and every send to those IDs
// would end in "Could not connect". Reports of the established state keep coming on two threads
// while a third resets the connection and a fourth keeps the ID lock busy; many rounds, since
// the losing interleaving is rare.
TEST_F(SecureNetworkConnectionMapTest, ReportOfTheEstablishedStateThatLosesToAResetLeavesNoEntry)
{
    AddMachines();
    constexpr int kRounds = 120;
    int stale = 0;
    for (int round = 0; round < kRounds; ++round) {
        const auto connection = map->GetOrCreateConnection(200 + round % 3, client);
        Settle();
        ASSERT_EQ(connection->GetState(), SecureNetworkConnection::StateEstablished) << round;
        const uint32_t number = connection->GetConnectionNumber();
        std::atomic<int> started{0};
        std::atomic<bool> done{false};
        rdtest::RunOnThreads(4, [&](int t) {
            ++started;
            if (t == 0) {
                while (started < 4) { }
                connection->Reset();
                done = true;
            } else if (t == 3) {
                while (!done)
                    map->FindConnection(201, number);
            } else {
                while (!done)
                    map->UpdateConnection(connection);
            }
            return std::string();
        });
        bool found = false;
        for (uint32_t id : {200u, 201u, 202u})
            found = map->FindConnection(id, number) != nullptr || found;
        stale += found ? 1 : 0;
        // A stale entry would carry the next round's sends; each round starts from an empty table.
        map->Clear();
    }
    EXPECT_EQ(stale, 0) << "rounds that left a reset connection in the table, of " << kRounds;
}

TEST_F(SecureNetworkConnectionMapTest, IdleConnectionsAreResetAfterFiveMinutesAndUseRestartsTheTime)
{
    // The clock starts at 0: nothing is reset during its first 300 seconds.
    const auto idle = map->CreateIncomingConnection(70);
    const auto used = map->CreateIncomingConnection(71);
    const auto sending = map->GetOrCreateConnection(72, silent);
    AdvanceSeconds(290);
    EXPECT_EQ(idle->GetState(), SecureNetworkConnection::StateNew);
    EXPECT_EQ(map->FindConnection(71, used->GetConnectionNumber()), used);
    EXPECT_EQ(map->GetOrCreateConnection(72, silent), sending);

    // Idle from 0: more than 300 s idle by the tick at 310 s, and not before.
    AdvanceSeconds(10);
    EXPECT_EQ(idle->GetState(), SecureNetworkConnection::StateNew);
    AdvanceSeconds(10);
    EXPECT_EQ(idle->GetState(), SecureNetworkConnection::StateNotConnected);
    EXPECT_EQ(map->FindConnection(70, idle->GetConnectionNumber()), nullptr);
    EXPECT_EQ(used->GetState(), SecureNetworkConnection::StateNew);
    EXPECT_EQ(sending->GetState(), SecureNetworkConnection::StateConnecting);

    // Last used at 290 s: reset by the tick at 600 s.
    AdvanceSeconds(280);
    EXPECT_EQ(used->GetState(), SecureNetworkConnection::StateNew);
    AdvanceSeconds(10);
    EXPECT_EQ(used->GetState(), SecureNetworkConnection::StateNotConnected);
    EXPECT_EQ(sending->GetState(), SecureNetworkConnection::StateNotConnected);
    const auto replacement = map->GetOrCreateConnection(72, silent);
    EXPECT_NE(replacement, sending);
}

TEST_F(SecureNetworkConnectionMapTest, ShutdownClosesForGoodClearLeavesItOpen)
{
    const auto before = map->CreateIncomingConnection(80);
    map->Clear();
    EXPECT_EQ(map->FindConnection(80, before->GetConnectionNumber()), nullptr);
    EXPECT_EQ(before->GetState(), SecureNetworkConnection::StateNew) << "released, not reset";
    const auto afterClear = map->CreateIncomingConnection(80);
    EXPECT_EQ(map->FindConnection(80, afterClear->GetConnectionNumber()), afterClear);

    map->Shutdown();
    EXPECT_EQ(map->FindConnection(80, afterClear->GetConnectionNumber()), nullptr);
    EXPECT_EQ(afterClear->GetState(), SecureNetworkConnection::StateNew);
    const auto incoming = map->CreateIncomingConnection(81);
    EXPECT_EQ(incoming->GetState(), SecureNetworkConnection::StateNotConnected);
    EXPECT_EQ(map->FindConnection(81, incoming->GetConnectionNumber()), nullptr);
    const auto outgoing = map->GetOrCreateConnection(82, silent);
    EXPECT_EQ(outgoing->GetState(), SecureNetworkConnection::StateNotConnected);
    EXPECT_TRUE(silent->Held() == 0) << "not connected";
}

TEST_F(SecureNetworkConnectionMapTest, StateChangeAfterTheMapIsGoneIsLoggedAndIgnored)
{
    rdtest::LogCapture log;
    // Without Start no timer holds the map.
    auto unstarted = std::make_shared<SecureNetworkConnectionMap>();
    std::weak_ptr<SecureNetworkConnectionMap> weak = unstarted;
    const auto connection = unstarted->CreateIncomingConnection(90);
    unstarted.reset();
    EXPECT_TRUE(weak.expired()) << "a connection does not keep its map alive";
    connection->Reset();
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "!! CallbackTrackHelper: SecureNetworkConnection Update with non "
                                                   "existing Connection map!"),
              1);
}

// Sends, lookups, incoming hellos, resets and clean-up ticks from several threads at once.
TEST_F(SecureNetworkConnectionMapTest, ConcurrentUseKeepsTheTablesConsistent)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 300;
    std::atomic<bool> ticking{true};
    std::thread ticker([&] {
        while (ticking) {
            clock.Advance(10000);
            rdtest::RunDueTimers(Service());
        }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            std::minstd_rand random(t + 1);
            for (int i = 0; i < kRounds; ++i) {
                const uint32_t id = 100 + random() % 16;
                switch (random() % 4) {
                case 0: map->GetOrCreateConnection(id, silent); break;
                case 1: map->CreateIncomingConnection(id)->GetConnectionNumber(); break;
                case 2: {
                    if (auto found = map->GetOrCreateConnection(id, silent))
                        found->Reset();
                    break;
                }
                default: map->FindConnection(id, static_cast<uint32_t>(random())); break;
                }
            }
        });
    for (auto& thread : threads)
        thread.join();
    ticking = false;
    ticker.join();
    // A reset connection always leaves the table: whatever a send gets now is alive.
    for (uint32_t id = 100; id < 116; ++id)
        EXPECT_NE(map->GetOrCreateConnection(id, silent)->GetState(), SecureNetworkConnection::StateNotConnected) << id;
}

} // namespace
