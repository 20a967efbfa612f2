#include "platform/NetworkReachability.h"

#include "support/Eventually.h"
#include "support/NetworkNamespace.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace {

using rdplatform::Reachability;

struct Seen {
    std::mutex lock;
    std::vector<Reachability> states;
    rdplatform::ReachabilityWatch::Callback Callback()
    {
        return [this](const Reachability& state) {
            std::lock_guard held(lock);
            states.push_back(state);
        };
    }
    std::vector<Reachability> Taken()
    {
        std::lock_guard held(lock);
        return states;
    }
};

// Only the namespace of the test sees the interface and its routes; the documentation range
// 192.0.2.0/24 is never sent to, a route to it is all that is needed.
TEST(NetworkReachability, TheDefaultRouteComingAndGoingIsReportedAsItHappens)
{
    const std::string reason = rdtest::NetworkNamespace::Run([](rdtest::NetworkNamespace& ns) {
        ASSERT_TRUE(ns.Ip("link set lo up"));
        EXPECT_FALSE(rdplatform::CurrentReachability().reachable) << "loopback alone is no way out";
        Seen seen;
        auto watch = rdplatform::WatchReachability(seen.Callback());
        ASSERT_TRUE(watch);
        EXPECT_TRUE(watch->FollowsRoutingMessages());

        if (!ns.AddInterface("rd0"))
            return ns.Skip("the kernel makes neither dummy nor veth interfaces");
        ASSERT_TRUE(ns.Ip("addr add 192.0.2.1/24 dev rd0"));
        ASSERT_TRUE(ns.Ip("link set rd0 up"));
        const bool carrier = ns.Ip("route add default via 192.0.2.254 dev rd0");
        if (!carrier)
            return ns.Skip("the interface carries no route (a veth end without its peer is down)");
        ASSERT_TRUE(rdtest::Eventually([&] { return seen.Taken().size() == 1; }));
        EXPECT_TRUE(seen.Taken()[0].reachable);
        EXPECT_FALSE(seen.Taken()[0].connectionRequired);
        EXPECT_TRUE(rdplatform::CurrentReachability().reachable);

        ASSERT_TRUE(ns.Ip("route del default"));
        ASSERT_TRUE(rdtest::Eventually([&] { return seen.Taken().size() == 2; }));
        EXPECT_FALSE(seen.Taken()[1].reachable);
        watch.reset();
        EXPECT_EQ(seen.Taken().size(), 2u) << "one report per change, none at start";
    });
    if (!reason.empty())
        GTEST_SKIP() << reason;
}

TEST(NetworkReachability, AWatchEndedFromItsOwnCallbackLetsItsThreadFinish)
{
    const std::string reason = rdtest::NetworkNamespace::Run([](rdtest::NetworkNamespace& ns) {
        ASSERT_TRUE(ns.Ip("link set lo up"));
        if (!ns.AddInterface("rd0"))
            return ns.Skip("the kernel makes neither dummy nor veth interfaces");
        std::mutex lock;
        std::unique_ptr<rdplatform::ReachabilityWatch> watch;
        bool ended = false;
        {
            std::lock_guard held(lock);
            watch = rdplatform::WatchReachability([&](const Reachability&) {
                std::lock_guard inner(lock);
                watch.reset();
                ended = true;
            });
        }
        ASSERT_TRUE(ns.Ip("addr add 192.0.2.1/24 dev rd0"));
        ASSERT_TRUE(ns.Ip("link set rd0 up"));
        if (!ns.Ip("route add default via 192.0.2.254 dev rd0"))
            return ns.Skip("the interface carries no route");
        EXPECT_TRUE(rdtest::Eventually([&] {
            std::lock_guard held(lock);
            return ended;
        }));
    });
    if (!reason.empty())
        GTEST_SKIP() << reason;
}

} // namespace
