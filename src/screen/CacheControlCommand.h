// The cache-control command (class 4, type 36) of a screen-update stream. The partner sending the
// screen announces its cache version and from then on decides what this side keeps: it sets the
// smallest payload worth caching, removes entries, clears the caches and stores or restores window
// rectangles and scrolled lines. This side answers the announcement with its own version and the
// cache size it grants; the granted size is also what the caches may hold from then on.
#pragma once

#include "screen/CScreenUpdateDecompressor.h"

#include <cstdint>
#include <memory>

namespace rdhelper {
class BCommand;
}

namespace rdshared {

namespace CacheControl {
constexpr uint8_t kCommandType = 36;

constexpr uint8_t ParamVersion = 1;         // u32; its presence asks for an answer
constexpr uint8_t ParamMinEntrySize = 2;    // u32
constexpr uint8_t ParamRemoveKeys = 3;      // u32 keys
constexpr uint8_t ParamStoreWindow = 4;     // bool
constexpr uint8_t ParamRestoreWindow = 5;   // bool
constexpr uint8_t ParamWindowId = 6;        // u32
constexpr uint8_t ParamRect = 7;            // i32 left, top, right, bottom
constexpr uint8_t ParamStoreLines = 8;      // bool
constexpr uint8_t ParamRestoreLines = 9;    // (i32 row, i32 line key) pairs
constexpr uint8_t ParamClearAll = 10;       // bool
constexpr uint8_t ParamRemoveCacheType = 11; // u32: 0 update, 1 window, 2 scroll, 3 tile
constexpr uint8_t ParamSkipFlags = 12;      // one byte per row of the rectangle
constexpr uint8_t ParamLineCounter = 14;    // u32, with ParamClearAll
constexpr uint8_t ParamCacheSize = 15;      // u32, answer only
} // namespace CacheControl

// Applies the command to the caches of a screen-update stream (a decoder's or a recorder's) and its
// bitmap (which may be empty: the window and line operations then do nothing); the callback, which
// may be empty, hears of each restored rectangle. Returns the answer when the command announces the partner's version, else an empty pointer.
std::shared_ptr<rdhelper::BCommand> ApplyCacheControlCommand(CCacheSet& caches, const rdhelper::BCommand& command,
                                                             const std::shared_ptr<CBitmapBuffer>& bitmap,
                                                             const InvalidateCallback& invalidate);

} // namespace rdshared
