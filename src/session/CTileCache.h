// The pixels of tiles that the partner asked to keep, among the caches of a cache set.
#pragma once

#include "core/ByteArrayTuple.h"
#include "session/ScreenCaches.h"

#include <memory>

namespace rdshared {

class CTile;

class CTileCache : public CBaseCache {
public:
    using CBaseCache::CBaseCache;

    // Keeps the tile's rows shared, replacing an entry of the same key; a tile that would take
    // the cache set over its budget is logged and not stored.
    void StoreTile(int32_t key, const CRect& tileRect, const rdhelper::ByteArrayTuple& rows);
    // Writes the stored rows into the tile; misses and entries of another size are logged and
    // leave the bitmap as it is.
    void RestoreTile(int32_t key, const CTile& tile, const std::shared_ptr<CBitmapBuffer>& bitmap);
};

} // namespace rdshared
