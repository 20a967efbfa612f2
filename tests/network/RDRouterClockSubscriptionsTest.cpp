#include "network/RDRouterClockSubscriptions.h"

#include "core/BCommand.h"
#include "ipc/InterProcessBase.h"
#include "ipc/IpcRouterClock.h"
#include "session/IDurationTimer.h"
#include "support/FakeInterProcess.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <gtest/gtest.h>

#include <memory>

using boost::posix_time::ptime;
using boost::posix_time::time_from_string;
using rdinterprocessbase::InterProcessBase;

namespace {

class FixedTimer : public rdclientbase::IDurationTimer {
public:
    uint64_t GetMilliseconds() const override { return now; }
    uint64_t now = 1;
};

class RDRouterClockSubscriptionsTest : public testing::Test {
protected:
    void SetUp() override { rdshared::InterProcessSharedInstance.Set(link); }
    void TearDown() override { rdshared::InterProcessSharedInstance.Reset(); }

    std::shared_ptr<rdtest::FakeInterProcess> link =
        std::make_shared<rdtest::FakeInterProcess>(InterProcessBase::ProcessTypeService);
    ptime current{boost::posix_time::not_a_date_time};
    rdnetwork::RDRouterClockSubscriptions subscriptions{[this] { return current; }};
};

} // namespace

TEST_F(RDRouterClockSubscriptionsTest, NewSubscriberGetsTheKnownTimeAtOnce)
{
    subscriptions.Subscribe(InterProcessBase::ProcessTypeGUI);
    EXPECT_TRUE(link->sent.empty());

    current = time_from_string("2026-12-17 06:30:15.25");
    subscriptions.Subscribe(InterProcessBase::ProcessTypeGUI | InterProcessBase::ProcessTypeDesktop);
    ASSERT_EQ(link->sent.size(), 1u);
    EXPECT_EQ(link->sent[0].destinationMask, InterProcessBase::ProcessTypeDesktop);
    EXPECT_EQ(link->sent[0].command.GetType(), 107);
    EXPECT_EQ(link->sent[0].command.GetParamU8(rdhelper::BCommand::ParamCommandClass).value, 1);
    EXPECT_EQ(link->sent[0].command.GetParamString(1).value, L"20261217T063015,250000");
    EXPECT_FALSE(link->sent[0].hadCallback);
}

TEST_F(RDRouterClockSubscriptionsTest, EveryReportedTimeReachesTheSubscribersAndTheirClock)
{
    subscriptions.Subscribe(InterProcessBase::ProcessTypeGUI | InterProcessBase::ProcessTypeDesktop);
    subscriptions.Unsubscribe(InterProcessBase::ProcessTypeDesktop);
    subscriptions.OnRouterTime(ptime(boost::posix_time::not_a_date_time));
    EXPECT_TRUE(link->sent.empty());
    subscriptions.OnRouterTime(time_from_string("2026-12-17 06:30:15"));
    ASSERT_EQ(link->sent.size(), 1u);
    EXPECT_EQ(link->sent[0].destinationMask, InterProcessBase::ProcessTypeGUI);

    auto timer = std::make_shared<FixedTimer>();
    rdinterprocessbase::IpcRouterClock clock(timer);
    clock.ReceviedRouterTime(link->sent[0].command);
    timer->now += 2;
    EXPECT_EQ(clock.GetRouterTime(), time_from_string("2026-12-17 06:30:15.002"));
}
