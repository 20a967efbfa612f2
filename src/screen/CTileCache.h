// The pixels of tiles that the partner asked to keep, among the caches of a cache set.
#pragma once

#include "core/ByteArrayTuple.h"
#include "screen/ScreenCaches.h"

#include <memory>

namespace rdshared {

class CTile;

class CTileCache : public CBaseCache {
public:
    using CBaseCache::CBaseCache;

    // Keeps the tile's rows shared, replacing an entry of the same key; a tile that would take
    // the cache set over its budget is not stored, and logged when `log` is set. True when stored.
    bool StoreTile(int32_t key, const CRect& tileRect, const rdhelper::ByteArrayTuple& rows, bool log = true);
    // Writes the stored rows into the tile; misses and entries of another size leave the bitmap as
    // it is, and are logged when `log` is set. False for those.
    bool RestoreTile(int32_t key, const CTile& tile, const std::shared_ptr<CBitmapBuffer>& bitmap, bool log = true);
};

} // namespace rdshared
