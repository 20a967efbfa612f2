#include "transport/RoutingMap.h"

#include "transport/CAsioStatistics.h"

#include <algorithm>

namespace rdasiolib {

// Built before main, so that no look-up can come before it.
std::array<RoutingMap::Stripe, RoutingMap::kStripeCount> RoutingMap::s_Stripes;

namespace {

// Shows how many look-ups are running; given back also when one ends by an exception.
class ReaderGuard {
public:
    ReaderGuard() : m_Reading(*CAsioStatistics::GetInstance(), CAsioStatistics::Gauge_RoutingMapConcurrentReaders, 1) {}

private:
    CStatisticsBase::ScopedGauge m_Reading;
};

} // namespace

bool RoutingMap::HasSession(int32_t clientId, uint64_t sessionId)
{
    const ReaderGuard reading;
    Stripe& stripe = s_Stripes[StripeIndex(clientId)];
    std::lock_guard held(stripe.lock);
    const auto [first, last] = stripe.routes.equal_range(clientId);
    return std::any_of(first, last, [sessionId](const auto& entry) { return entry.second.sessionId == sessionId; });
}

std::vector<RouterCmdRoute> RoutingMap::GetRoutes(int32_t)
{
    const ReaderGuard reading;
    // Entries name only a session, not the hop a router command would go over.
    return {};
}

} // namespace rdasiolib
