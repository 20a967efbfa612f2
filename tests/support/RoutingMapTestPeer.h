// Reaches into the relay registry, which nothing in the program fills: tests register routes,
// hold a stripe's lock, and empty it all again.
#pragma once

#include "transport/RoutingMap.h"

#include <mutex>

namespace rdasiolib {

class RoutingMapTestPeer {
public:
    // Into the given stripe, whichever the client ID's own is.
    static void AddInStripe(uint32_t stripe, int32_t clientId, uint64_t sessionId)
    {
        RoutingMap::Stripe& into = RoutingMap::s_Stripes[stripe];
        std::lock_guard held(into.lock);
        into.routes.emplace(clientId, RoutingMap::RouteEntry{clientId, sessionId});
    }
    static void Add(int32_t clientId, uint64_t sessionId)
    {
        AddInStripe(RoutingMap::StripeIndex(clientId), clientId, sessionId);
    }
    static std::unique_lock<std::mutex> HoldStripe(uint32_t stripe)
    {
        return std::unique_lock<std::mutex>(RoutingMap::s_Stripes[stripe].lock);
    }
    static void Clear()
    {
        for (RoutingMap::Stripe& stripe : RoutingMap::s_Stripes) {
            std::lock_guard held(stripe.lock);
            stripe.routes.clear();
        }
    }
};

// Empties the registry when a test ends, whatever it left in it.
struct RoutingMapCleared {
    ~RoutingMapCleared() { RoutingMapTestPeer::Clear(); }
};

} // namespace rdasiolib
