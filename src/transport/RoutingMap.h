// The process-wide registry of relay routes: for a client ID, the sessions registered as routes
// of that client. The router command handlers ask it whether a sender is reachable through their
// session and for the routes to a target. Nothing in this program registers routes, so it stays
// empty and the handlers take their paths for clients without routes.
#pragma once

#include "transport/CRouterCommandHandlerBase.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace rdasiolib {

class RoutingMap {
public:
    static constexpr uint32_t kStripeCount = 64;

    struct RouteEntry {
        int32_t clientId = 0;
        uint64_t sessionId = 0;
    };

    // Whether a route of the client is carried by the session; any thread.
    static bool HasSession(int32_t clientId, uint64_t sessionId);
    // The routes to the client; any thread.
    static std::vector<RouterCmdRoute> GetRoutes(int32_t clientId);

    // The low six bits of the two's-complement ID.
    static constexpr uint32_t StripeIndex(int32_t clientId)
    {
        return static_cast<uint32_t>(clientId) & (kStripeCount - 1);
    }

private:
    friend class RoutingMapTestPeer;

    // Look-ups for clients of different stripes take different locks; a stripe to a cache line
    // keeps them from slowing each other down as well.
    struct alignas(64) Stripe {
        std::unordered_multimap<int32_t, RouteEntry> routes;
        std::mutex lock;
    };
    static std::array<Stripe, kStripeCount> s_Stripes;
};

} // namespace rdasiolib
