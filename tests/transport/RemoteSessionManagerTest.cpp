#include "transport/RemoteSessionManager.h"

#include "platform/MonotonicClock.h"
#include "support/FakeCarrier.h"
#include "support/FakeRemoteSession.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "transport/CAsioStatistics.h"
#include "transport/RemoteSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

using rdasiolib::CAsioStatistics;
using rdasiolib::RemoteSession;
using rdasiolib::RemoteSessionManager;
using rdtest::CountContaining;

namespace {

// A session that reports what the test gives it and counts what the register asks it to do.
class ManagedSession : public rdtest::FakeRemoteSession {
public:
    using FakeRemoteSession::FakeRemoteSession;

    uint32_t GetRouterCarrierType() const override { return m_RouterType; }
    uint32_t GetRemoteAddress(uint32_t selector) const override { return selector == kRouterSlot ? m_Address : 0; }
    uint32_t GetConnectionCount() const override { return m_Connections; }
    void Disconnect(uint32_t reason) override
    {
        m_DisconnectReasons.push_back(reason);
        if (m_OnDisconnect)
            m_OnDisconnect();
    }
    void EndAllCarriers(bool endFlag) override { m_EndFlags.push_back(endFlag); }

    uint32_t m_RouterType = 0;
    uint32_t m_Address = 0;
    uint32_t m_Connections = 0;
    std::function<void()> m_OnDisconnect;
    std::vector<uint32_t> m_DisconnectReasons;
    std::vector<bool> m_EndFlags;
};

// The active carrier of a session, counting the times it is told to read.
class ReadingCarrier : public rdtest::FakeCarrier {
public:
    using FakeCarrier::FakeCarrier;
    void StartReading() override { ++m_Reads; }
    std::atomic<int> m_Reads{0};
};

std::shared_ptr<ManagedSession> SessionRegister(RemoteSession::Direction direction, RemoteSession::RemoteSessionType type,
                                  uint32_t clientId = 0)
{
    auto session = std::make_shared<ManagedSession>(direction, type);
    RemoteSessionManager::AddRemoteSession(session);
    if (clientId != 0)
        session->setClientID(clientId);
    return session;
}

int64_t SessionGauge(uint32_t gauge)
{
    return CAsioStatistics::GetInstance()->GetGauge(gauge);
}

// Leaves the register as it found it: empty, not clearing, with the default wait. Sessions that
// earlier tests in the same process left alive are taken out of the live count meanwhile.
class RemoteSessionManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(RemoteSessionManager::Snapshot().empty());
        m_LeftAlive = SessionGauge(CAsioStatistics::Gauge_RemoteSessionCount);
        CAsioStatistics::GetInstance()->SubtractFromGauge(CAsioStatistics::Gauge_RemoteSessionCount, m_LeftAlive);
    }
    void TearDown() override
    {
        for (const auto& session : RemoteSessionManager::Snapshot())
            RemoteSessionManager::RemoveRemoteSession(session);
        RemoteSessionManager::ResetClearing();
        RemoteSessionManager::SetClearWaitForTesting(nullptr);
        CAsioStatistics::GetInstance()->AddToGauge(CAsioStatistics::Gauge_RemoteSessionCount, m_LeftAlive);
    }

private:
    int64_t m_LeftAlive = 0;
};

constexpr auto Incoming = RemoteSession::Dir_Incoming;
constexpr auto Outgoing = RemoteSession::Dir_Outgoing;
constexpr auto KeepAlive = RemoteSession::SessionType_KeepAliveConnection;
constexpr auto MainKeepAlive = RemoteSession::SessionType_MainKeepAliveConnection;
constexpr auto Routing = RemoteSession::SessionType_RoutingSession;

} // namespace

TEST_F(RemoteSessionManagerTest, FindsSessionsByEachIndexAsTheirKeysChange)
{
    rdtest::LogCapture log;
    const auto numbered = std::make_shared<ManagedSession>(Incoming, KeepAlive);
    numbered->setClientID(5);
    const uint32_t early = numbered->GetSessionID();  // both known before it registers
    RemoteSessionManager::AddRemoteSession(numbered);
    const auto outgoing = SessionRegister(Outgoing, KeepAlive, 5);
    const auto routing = SessionRegister(Incoming, Routing, 5);
    const auto other = SessionRegister(Incoming, KeepAlive);
    const uint32_t late = other->GetSessionID();  // drawn after it registered

    EXPECT_EQ(RemoteSessionManager::FindBySessionID(early), numbered);
    EXPECT_EQ(RemoteSessionManager::FindBySessionID(late), other);
    EXPECT_EQ(RemoteSessionManager::FindBySessionID(0), nullptr);  // routing and outgoing have none
    EXPECT_EQ(RemoteSessionManager::FindBySessionID(late + 1 == early ? late + 2 : late + 1), nullptr);

    EXPECT_EQ(RemoteSessionManager::FindIncomingByClientID(5, KeepAlive, nullptr), numbered);
    EXPECT_EQ(RemoteSessionManager::FindIncomingByClientID(5, KeepAlive, numbered.get()), nullptr);  // never outgoing
    EXPECT_EQ(RemoteSessionManager::FindIncomingByClientID(5, Routing, nullptr), routing);
    EXPECT_EQ(RemoteSessionManager::FindIncomingByClientID(6, KeepAlive, nullptr), nullptr);

    other->setClientID(5);  // the entry moves in the client-ID index
    EXPECT_EQ(RemoteSessionManager::FindIncomingByClientID(0, KeepAlive, nullptr), nullptr);
    EXPECT_EQ(RemoteSessionManager::FindIncomingByClientID(5, KeepAlive, numbered.get()), other);

    RemoteSessionManager::RemoveRemoteSession(numbered);
    EXPECT_EQ(RemoteSessionManager::FindBySessionID(early), nullptr);
    EXPECT_EQ(RemoteSessionManager::FindIncomingByClientID(5, KeepAlive, nullptr), other);
    EXPECT_EQ(RemoteSessionManager::Snapshot().size(), 3u);

    const std::string notFound = "   RemoteSessionManager::UpdateRemoteSessionMap(): RemoteSession " +
                                 std::to_string(numbered->GetInstanceID()) + " not found";
    const int before = CountContaining(log.Lines(), notFound);
    numbered->setClientID(5);  // no longer registered
    EXPECT_EQ(CountContaining(log.Lines(), notFound), before + 1);
}

TEST_F(RemoteSessionManagerTest, SessionsSharingANumberAnswerAsTheOrderedIndexHasThem)
{
    // Which of several sessions with one number answers is the ordered index's order among equal
    // keys; these answers were taken from the register before it had a hash index.
    const std::vector<std::shared_ptr<ManagedSession>> sessions = {
        SessionRegister(Incoming, KeepAlive), SessionRegister(Incoming, KeepAlive), SessionRegister(Incoming, KeepAlive)};
    std::vector<std::string> answers;
    const auto answer = [&](uint32_t number) {
        const auto found = RemoteSessionManager::FindBySessionID(number);
        const auto at = std::find(sessions.begin(), sessions.end(), found);
        answers.push_back(found == nullptr ? "none" : at == sessions.end() ? "other" : std::to_string(at - sessions.begin()));
    };
    for (const auto& session : sessions)
        session->SetSessionID(4242, 1);
    answer(4242);
    RemoteSessionManager::RemoveRemoteSession(sessions[2]);
    answer(4242);
    sessions[1]->SetSessionID(4343, 1);
    answer(4242);
    answer(4343);
    RemoteSessionManager::AddRemoteSession(sessions[2]);  // registered again
    answer(4242);
    sessions[1]->SetSessionID(4242, 1);  // and back
    answer(4242);
    RemoteSessionManager::RemoveRemoteSession(sessions[0]);
    answer(4242);
    RemoteSessionManager::RemoveRemoteSession(sessions[2]);
    answer(4242);
    answer(4343);
    EXPECT_EQ(answers, (std::vector<std::string>{"2", "0", "0", "1", "0", "0", "2", "1", "none"}));
}

TEST_F(RemoteSessionManagerTest, ManySessionsAreFoundByNumberThroughRemovalsAndRenumbering)
{
    // Enough entries for the index to grow several times over.
    constexpr uint32_t kSessions = 5000;
    std::vector<std::shared_ptr<ManagedSession>> sessions;
    for (uint32_t i = 0; i < kSessions; ++i) {
        sessions.push_back(SessionRegister(Incoming, KeepAlive));
        sessions.back()->SetSessionID(20000000 + i, 1);
    }
    for (uint32_t i = 0; i < kSessions; i += 2)
        RemoteSessionManager::RemoveRemoteSession(sessions[i]);
    for (uint32_t i = 1; i < kSessions; i += 4)
        sessions[i]->SetSessionID(30000000 + i, 1);
    for (uint32_t i = 0; i < kSessions; ++i) {
        const bool removed = i % 2 == 0;
        const bool renumbered = i % 4 == 1;
        ASSERT_EQ(RemoteSessionManager::FindBySessionID(20000000 + i), removed || renumbered ? nullptr : sessions[i])
            << i;
        ASSERT_EQ(RemoteSessionManager::FindBySessionID(30000000 + i), renumbered ? sessions[i] : nullptr) << i;
    }
}

TEST_F(RemoteSessionManagerTest, RegistersASessionOnceAndCountsItsEntries)
{
    const int64_t before = SessionGauge(CAsioStatistics::Gauge_RemoteSessionListSize);
    const auto session = SessionRegister(Incoming, KeepAlive);
    RemoteSessionManager::AddRemoteSession(session);
    EXPECT_EQ(RemoteSessionManager::Snapshot().size(), 1u);
    EXPECT_EQ(SessionGauge(CAsioStatistics::Gauge_RemoteSessionListSize), before + 1);

    RemoteSessionManager::RemoveRemoteSession(session);
    RemoteSessionManager::RemoveRemoteSession(session);
    EXPECT_TRUE(RemoteSessionManager::Snapshot().empty());
    EXPECT_EQ(SessionGauge(CAsioStatistics::Gauge_RemoteSessionListSize), before);
}

TEST_F(RemoteSessionManagerTest, InstanceIDsCountUpAndSessionsCountThemselves)
{
    const auto first = std::make_shared<ManagedSession>(Incoming, KeepAlive);
    const auto second = std::make_shared<ManagedSession>(Incoming, KeepAlive);
    EXPECT_GT(first->GetInstanceID(), 0u);
    EXPECT_EQ(second->GetInstanceID(), first->GetInstanceID() + 1);
    EXPECT_EQ(SessionGauge(CAsioStatistics::Gauge_RemoteSessionCount), 2);
}

TEST_F(RemoteSessionManagerTest, HasSessionFromMatchesTheRouterCarriersTypeAndAddress)
{
    const auto http = SessionRegister(Incoming, KeepAlive);
    http->m_RouterType = 2;
    http->m_Address = 0x0a000001;
    const auto tcp = SessionRegister(Incoming, KeepAlive);
    tcp->m_RouterType = 1;
    tcp->m_Address = 0x0a000002;

    struct Row {
        uint32_t address;
        uint32_t type;
        bool found;
    };
    for (const Row& row : {Row{0x0a000001, 2, true}, Row{0x0a000002, 1, true}, Row{0x0a000001, 1, false},
                           Row{0x0a000002, 2, false}, Row{0x0a000003, 2, false}, Row{0, 0, false}})
        EXPECT_EQ(RemoteSessionManager::HasSessionFrom(row.address, row.type), row.found)
            << std::hex << row.address << " type " << row.type;
}

TEST_F(RemoteSessionManagerTest, ClearingNoSessionsReturnsAtOnceAndStaysClearing)
{
    rdtest::LogCapture log;
    RemoteSessionManager::ClearAllRemoteSessions();
    const auto lines = log.Lines();
    EXPECT_EQ(CountContaining(lines, "   RemoteSessionManager::ClearAllRemoteSessions(): RemoteSession Count: 0"), 1);
    EXPECT_EQ(CountContaining(lines, "ignoring"), 0);
    EXPECT_TRUE(RemoteSessionManager::IsClearing());
    RemoteSessionManager::ResetClearing();
    EXPECT_FALSE(RemoteSessionManager::IsClearing());
}

TEST_F(RemoteSessionManagerTest, ClearingLeavesOutgoingMainKeepAliveSessionsAlone)
{
    rdtest::LogCapture log;
    const auto main = SessionRegister(Outgoing, MainKeepAlive);
    const auto incomingMain = SessionRegister(Incoming, MainKeepAlive);
    bool waited = false;
    RemoteSessionManager::SetClearWaitForTesting([&](auto&, auto, auto&) { return waited = true; });
    RemoteSessionManager::ClearAllRemoteSessions();
    EXPECT_TRUE(main->m_DisconnectReasons.empty());
    EXPECT_EQ(incomingMain->m_DisconnectReasons, std::vector<uint32_t>{0});
    EXPECT_TRUE(waited);

    RemoteSessionManager::RemoveRemoteSession(incomingMain);
    waited = false;
    RemoteSessionManager::ClearAllRemoteSessions();
    const auto lines = log.Lines();
    EXPECT_EQ(CountContaining(lines, "+  RemoteSessionManager::ClearAllRemoteSessions: ignoring 1 outgoing keep-alive "
                                     "sessions"),
              2);
    EXPECT_EQ(CountContaining(lines, "+  RemoteSessionManager::ClearAllRemoteSessions: no sessions to wait for"), 1);
    EXPECT_FALSE(waited);
    EXPECT_TRUE(main->m_DisconnectReasons.empty());
    EXPECT_EQ(RemoteSessionManager::Snapshot(), std::vector<RemoteSessionManager::SessionPtr>{main});
}

TEST_F(RemoteSessionManagerTest, ClearingLetsTheActiveCarrierOfConnectedOutgoingSessionsRead)
{
    struct Row {
        RemoteSession::Direction direction;
        uint32_t connections;
        int reads;
    };
    for (const Row& row : {Row{Outgoing, 1, 1}, Row{Outgoing, 0, 0}, Row{Incoming, 1, 0}}) {
        const auto session = SessionRegister(row.direction, Routing);
        const auto carrier = std::make_shared<ReadingCarrier>(session);
        session->m_Carrier = carrier;
        session->m_Connections = row.connections;
        RemoteSessionManager::SetClearWaitForTesting([](auto&, auto, auto&) { return true; });
        RemoteSessionManager::ClearAllRemoteSessions();
        EXPECT_EQ(carrier->m_Reads, row.reads) << row.direction << " with " << row.connections;
        EXPECT_EQ(session->m_DisconnectReasons, std::vector<uint32_t>{0});
        RemoteSessionManager::RemoveRemoteSession(session);
    }
}

TEST_F(RemoteSessionManagerTest, ClearingReturnsWhenTheLastSessionIsDestroyed)
{
    rdtest::LogCapture log;
    rdplatform::ScopedManualClock clock;
    std::promise<void> waiting;
    std::thread ender;
    {
        const auto session = SessionRegister(Incoming, KeepAlive);
        // As a real session does: it ends on another thread, leaves the register and goes.
        session->m_OnDisconnect = [&ender, &waiting, &clock, weak = std::weak_ptr<ManagedSession>(session)] {
            ender = std::thread([&waiting, &clock, held = weak.lock()]() mutable {
                waiting.get_future().wait();
                clock.Advance(100);
                RemoteSessionManager::RemoveRemoteSession(held);
                held.reset();
            });
        };
    }
    RemoteSessionManager::SetClearWaitForTesting([&waiting](auto& lock, auto deadline, auto& done) {
        waiting.set_value();
        return RemoteSessionManager::WaitOnCondition(lock, deadline, done);
    });
    RemoteSessionManager::ClearAllRemoteSessions();
    ender.join();

    EXPECT_EQ(SessionGauge(CAsioStatistics::Gauge_RemoteSessionCount), 0);
    const auto lines = log.Lines();
    EXPECT_EQ(CountContaining(lines, "   RemoteSessionManager::ClearAllRemoteSessions(): Waited 100ms"), 1);
    EXPECT_EQ(CountContaining(lines, "imeout"), 0);
}

TEST_F(RemoteSessionManagerTest, ClearingEndsTheSessionsLeftAfterTheTimeout)
{
    rdtest::LogCapture log;
    rdplatform::ScopedManualClock clock;
    const auto stuck = SessionRegister(Incoming, Routing);
    const auto main = SessionRegister(Outgoing, MainKeepAlive);
    rdplatform::MonotonicClock::time_point givenDeadline{};
    RemoteSessionManager::SetClearWaitForTesting([&](auto&, auto deadline, auto& done) {
        givenDeadline = deadline;
        clock.Advance(uint64_t((deadline - rdplatform::MonotonicClock::now()).count()));
        return done();
    });
    const uint64_t start = clock.Now();
    RemoteSessionManager::ClearAllRemoteSessions();

    EXPECT_EQ(givenDeadline.time_since_epoch().count(), int64_t(start + 2000));
    EXPECT_EQ(stuck->m_DisconnectReasons, std::vector<uint32_t>{0});
    EXPECT_EQ(stuck->m_EndFlags, std::vector<bool>{true});
    EXPECT_TRUE(main->m_DisconnectReasons.empty());
    EXPECT_TRUE(main->m_EndFlags.empty());
    const auto lines = log.Lines();
    EXPECT_EQ(CountContaining(lines, "+  RemoteSessionManager::ClearAllRemoteSessions(): timeout after 2000ms, "
                                     "RemoteSessionCount=2, RemoteSessionSignalCount=1"),
              1);
    EXPECT_EQ(CountContaining(lines, "!! RemoteSessionManager::ClearAllRemoteSessions(): Timeout, 1 RemoteSessions left "
                                     "after 2 seconds"),
              1);
    EXPECT_EQ(CountContaining(lines, "Waited"), 0);
}
