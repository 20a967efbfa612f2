#include "network/RDRouterClockSubscriptions.h"

#include "core/BCommand.h"
#include "ipc/IpcRouterClock.h"
#include "ipc/RouterTimeText.h"
#include "network/IRDClock.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/RecordingProcessConnector.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/signals2/signal.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using boost::posix_time::ptime;
using boost::posix_time::time_from_string;
using rdhelper::BCommand;
using rdnetwork::RDRouterClockSubscriptions;

namespace {

// A router clock whose time and relayed texts are the test's.
class FakeClock : public rdnetwork::IRDClock {
public:
    ptime GetTime() override
    {
        ++timeAsked;
        return time;
    }
    void Resynchronize() override {}
    void SetTimeAvailableCallback(TimeCallback) override {}
    boost::signals2::connection ConnectTimeReceived(const TimeReceivedSlot& slot) override
    {
        ++connects;
        return signal.connect(slot);
    }
    void Stop() override {}
    void Start() override {}

    void Relay(const std::wstring& text) { signal(text); }

    ptime time{boost::posix_time::not_a_date_time};
    int timeAsked = 0;
    int connects = 0;
    boost::signals2::signal<void(const std::wstring&)> signal;
};

// A connection whose peer the kernel names (or not), and which notes every send in a shared log.
class Peer : public rdtest::RecordingProcessConnector {
public:
    Peer(std::optional<int32_t> verified, uint32_t announced, std::vector<int32_t>* order = nullptr)
        : RecordingProcessConnector(1000), m_verified(verified), m_order(order)
    {
        SetProcessID(announced);
    }
    std::optional<int32_t> GetVerifiedProcessID() const override { return m_verified; }
    bool SendBCommand(const BCommand& command) override
    {
        if (m_order)
            m_order->push_back(m_verified.value_or(int32_t(GetProcessID())));
        return RecordingProcessConnector::SendBCommand(command);
    }
    std::vector<std::wstring> Texts() const
    {
        std::vector<std::wstring> texts;
        for (const BCommand& command : Sent())
            texts.push_back(command.GetParamString(rdinterprocessbase::IpcRouterClock::ParamRouterTime).value);
        return texts;
    }

private:
    const std::optional<int32_t> m_verified;
    std::vector<int32_t>* const m_order;
};

std::shared_ptr<Peer> MakePeer(int32_t pid, std::vector<int32_t>* order = nullptr)
{
    return std::make_shared<Peer>(pid, uint32_t(pid), order);
}

BCommand Request(std::optional<uint32_t> action)
{
    BCommand request(RDRouterClockSubscriptions::kRequestType, BCommand::ClassIpcControl);
    if (action)
        request.SetParamU32(RDRouterClockSubscriptions::kParamAction, *action);
    return request;
}

class RouterTimeSubscriptionsTest : public testing::Test {
protected:
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    RDRouterClockSubscriptions subscriptions;
};

} // namespace

TEST_F(RouterTimeSubscriptionsTest, ASubscriberBeforeTheClockOrItsTimeGetsTheNextRelayedTime)
{
    const auto early = MakePeer(10);
    subscriptions.Subscribe(early);
    EXPECT_TRUE(early->Sent().empty());
    EXPECT_EQ(subscriptions.GetImpl()->GetSubscriberCount(), 1u);

    subscriptions.SetRouterClock(clock);
    const auto waiting = MakePeer(11);
    subscriptions.Subscribe(waiting);
    EXPECT_TRUE(waiting->Sent().empty()) << "the clock has no time yet";
    EXPECT_EQ(clock->timeAsked, 1) << "asking makes the clock ask the router";

    clock->Relay(L"20240131T235959.5");
    EXPECT_EQ(early->Texts(), std::vector<std::wstring>{L"20240131T235959.5"}) << "relayed as delivered";
    EXPECT_EQ(waiting->Texts(), std::vector<std::wstring>{L"20240131T235959.5"});
    const BCommand sent = early->Sent().at(0);
    EXPECT_EQ(sent.GetType(), 107);
    EXPECT_EQ(sent.GetParamU8(BCommand::ParamCommandClass).value, BCommand::ClassIpcControl);
    EXPECT_EQ(sent.GetParamU32(BCommand::ParamAnsweredRequest).length, 0u);
}

TEST_F(RouterTimeSubscriptionsTest, ANewSubscriberGetsTheCurrentTimeOnceBeforeSubscribeReturns)
{
    subscriptions.SetRouterClock(clock);
    struct Case {
        const char* time;
        std::wstring text;
    };
    for (const Case& c : {Case{"2024-01-31 23:59:59", L"20240131T235959"},
                          Case{"2024-01-31 23:59:59.25", L"20240131T235959,250000"},
                          Case{"2024-01-31 23:59:59.000001", L"20240131T235959,000001"}}) {
        SCOPED_TRACE(c.time);
        clock->time = time_from_string(c.time);
        const auto peer = MakePeer(20);
        subscriptions.Subscribe(peer);
        ASSERT_EQ(peer->Sent().size(), 1u);
        EXPECT_EQ(peer->Texts()[0], c.text);
        // The receiving processes read it back to the same time.
        EXPECT_EQ(rdinterprocessbase::ParseRouterTime(std::string(c.text.begin(), c.text.end())), clock->time);
        subscriptions.Subscribe(peer);
        EXPECT_EQ(subscriptions.GetImpl()->GetSubscriberCount(), 1u) << "a connection has one entry";
        subscriptions.Unsubscribe(peer);
    }
}

TEST_F(RouterTimeSubscriptionsTest, ARelayedTimeGoesToEverySubscriberInAscendingOrderOfProcessId)
{
    std::vector<int32_t> order;
    std::vector<std::shared_ptr<Peer>> peers;
    for (int32_t pid : {300, -5, 20, 7, 4000})
        peers.push_back(MakePeer(pid, &order));
    // The kernel's word decides the order, not what the peer announced.
    peers.push_back(std::make_shared<Peer>(8, 1, &order));
    for (const auto& peer : peers)
        subscriptions.Subscribe(peer);
    subscriptions.SetRouterClock(clock);

    clock->Relay(L"20240131T235959");
    EXPECT_EQ(order, (std::vector<int32_t>{-5, 7, 8, 20, 300, 4000}));
    for (const auto& peer : peers)
        EXPECT_EQ(peer->Texts(), std::vector<std::wstring>{L"20240131T235959"});
}

TEST_F(RouterTimeSubscriptionsTest, ASubscriptionBelongsToItsConnectionWhateverProcessIdItsPeerAnnounces)
{
    subscriptions.SetRouterClock(clock);
    // Neither peer is known to the kernel; both announce the same process.
    const auto first = std::make_shared<Peer>(std::nullopt, 77);
    const auto second = std::make_shared<Peer>(std::nullopt, 77);
    subscriptions.Subscribe(first);
    subscriptions.Subscribe(second);
    subscriptions.Unsubscribe(second);
    clock->Relay(L"20240131T000000");
    EXPECT_EQ(first->Texts().size(), 1u) << "another connection cannot end this subscription";
    EXPECT_TRUE(second->Texts().empty());

    subscriptions.Subscribe(second);
    clock->Relay(L"20240131T000001");
    EXPECT_EQ(first->Texts().size(), 2u) << "nor take it over";
    EXPECT_EQ(second->Texts().size(), 1u);
}

TEST_F(RouterTimeSubscriptionsTest, RequestsByAction)
{
    rdtest::LogCapture log{0};
    subscriptions.SetRouterClock(clock);
    clock->time = time_from_string("2024-01-31 23:59:59");
    struct Case {
        const char* what;
        BCommand request;
        std::size_t sentAtOnce;
        bool subscribed;
    };
    BCommand shortAction = Request(std::nullopt);
    const uint8_t two[2] = {2, 0};
    shortAction.SetParam(RDRouterClockSubscriptions::kParamAction, two, 2);
    const Case cases[] = {
        {"subscribe", Request(0), 1, true},
        {"no action reads as subscribe", Request(std::nullopt), 1, true},
        {"an action not 4 bytes long reads as subscribe", shortAction, 1, true},
        {"the current time once, not subscribed", Request(2), 1, false},
        {"unsubscribe unknown", Request(1), 0, false},
        {"unknown action", Request(9), 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto peer = MakePeer(30);
        subscriptions.ReceiveRequest(c.request, peer);
        EXPECT_EQ(peer->Sent().size(), c.sentAtOnce);
        clock->Relay(L"20240131T235959");
        EXPECT_EQ(peer->Sent().size(), c.sentAtOnce + (c.subscribed ? 1 : 0));
        subscriptions.ReceiveRequest(Request(1), peer);
        clock->Relay(L"20240131T235959");
        EXPECT_EQ(peer->Sent().size(), c.sentAtOnce + (c.subscribed ? 1 : 0)) << "unsubscribed";
    }
    EXPECT_EQ(rdtest::CountContaining(log.Lines(),
                                      "CInterProcessNetwork::Receive_SubscribeToRouterTime() Unknown action 9"),
              1);
}

TEST_F(RouterTimeSubscriptionsTest, AConnectionGoneWithoutUnsubscribingIsDroppedByTheNextBroadcast)
{
    subscriptions.SetRouterClock(clock);
    auto gone = MakePeer(40);
    const auto stays = MakePeer(41);
    subscriptions.Subscribe(gone);
    subscriptions.Subscribe(stays);
    const std::weak_ptr<Peer> watch = gone;
    gone.reset();
    ASSERT_TRUE(watch.expired()) << "the subscription does not keep the connection";
    EXPECT_EQ(subscriptions.GetImpl()->GetSubscriberCount(), 2u);
    clock->Relay(L"20240131T235959");
    EXPECT_EQ(subscriptions.GetImpl()->GetSubscriberCount(), 1u);
    EXPECT_EQ(stays->Texts().size(), 1u);
}

TEST_F(RouterTimeSubscriptionsTest, ChangingTheClockRelaysOnlyTheNewClocksTimesEachOnce)
{
    const auto peer = MakePeer(50);
    subscriptions.Subscribe(peer);
    subscriptions.SetRouterClock(clock);
    subscriptions.SetRouterClock(clock);
    EXPECT_EQ(clock->connects, 1) << "the same clock is neither disconnected nor connected again";
    clock->Relay(L"20240131T000000");
    EXPECT_EQ(peer->Sent().size(), 1u);

    const auto other = std::make_shared<FakeClock>();
    subscriptions.SetRouterClock(other);
    clock->Relay(L"20240131T000001");
    other->Relay(L"20240131T000002");
    EXPECT_EQ(peer->Texts(), (std::vector<std::wstring>{L"20240131T000000", L"20240131T000002"}));

    subscriptions.SetRouterClock(nullptr);
    other->time = time_from_string("2024-01-31 23:59:59");
    other->Relay(L"20240131T000003");
    subscriptions.SendCurrentTime(peer);
    EXPECT_EQ(peer->Sent().size(), 2u) << "no clock: nothing relayed, nothing sent";
}

TEST_F(RouterTimeSubscriptionsTest, TheImplementationLivesWhileAClockHoldsItAndGoesWithTheClock)
{
    std::weak_ptr<RDRouterClockSubscriptions::Impl> impl;
    const auto peer = MakePeer(60);
    {
        RDRouterClockSubscriptions owned;
        impl = owned.GetImpl();
        owned.SetRouterClock(clock);
        owned.Subscribe(peer);
    }
    ASSERT_FALSE(impl.expired());
    clock->Relay(L"20240131T000000");
    EXPECT_EQ(peer->Sent().size(), 1u);
    clock.reset();
    EXPECT_TRUE(impl.expired());
}

TEST_F(RouterTimeSubscriptionsTest, AFloodOfUnknownActionsFromALocalProcessLogsOnlyAFewLines)
{
    rdtest::LogCapture log{0};
    const auto peer = MakePeer(70);
    for (int i = 0; i < 1000; ++i)
        subscriptions.ReceiveRequest(Request(9), peer);
    EXPECT_LE(rdtest::CountContaining(log.Lines(), "Unknown action 9"), 5);
    EXPECT_TRUE(peer->Sent().empty());
}
