// The pixels of tiles that the partner asked to keep, among the caches of a cache set.
#pragma once

#include "session/ScreenCaches.h"

namespace rdshared {

class CTileCache : public CBaseCache {
public:
    using CBaseCache::CBaseCache;
};

} // namespace rdshared
