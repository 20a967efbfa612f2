/*
 * Carries out one cache-control command against a stream's caches. Each step runs only when its
 * parameter is present, in a fixed order: version, smallest entry size, key removal, clearing,
 * then the window and line operations. The last group shares one window id and one rectangle and
 * needs a bitmap; without an id or a bitmap the function returns early, still handing back any
 * answer built by the version step. Restores write into the bitmap first and are then reported to
 * the callback, clipped to the bitmap's area.
 */
#include "screen/CacheControlCommand.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "gui/client/SessionManagerClient.h"
#include "screen/CBitmapBuffer.h"
#include "screen/CCacheSet.h"
#include "screen/RectParam.h"

#include <boost/format.hpp>

#include <algorithm>
#include <vector>

namespace rdshared {

// Named, so that the helpers cannot meet others of the same name in a unity batch.
namespace cachecontrolcommand {
namespace {

// Assembles the value low byte first, whatever the host's byte order or the pointer's alignment:
// bytes 2C 01 00 00 give 300. The caller must have four readable bytes at p.
int32_t ReadInt32(const uint8_t* p)
{
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

// A missing parameter counts as false, so an operation runs only when the command asks for it.
bool IsTrue(const rdhelper::BCommand& command, uint8_t id)
{
    const auto flag = command.GetParamBool(id);
    return flag.length != 0 && flag.value;
}

bool IsReduced()
{
    const auto manager = rdgui::SessionManagerClient::getInstance();
    return manager && manager->CountScreenSessions() > 1;
}

// The part of a window rectangle (rows top to bottom both included) that lies in the bitmap, for
// the redraw report; a partner's rectangle may reach anywhere.
bool ClipToBitmap(const CRect& rect, const CBitmapBuffer& bitmap, CRect& clipped)
{
    // Signed 64-bit values let a bitmap of height 0 give a last row of -1, which fails the test
    // below, where unsigned arithmetic would wrap to a huge row.
    const int64_t width = bitmap.GetWidth(), height = bitmap.GetHeight();
    const int64_t left = std::max<int64_t>(rect.left, 0), top = std::max<int64_t>(rect.top, 0);
    // The right edge is exclusive but the bottom row is inclusive: in a 100 × 50 bitmap, (-10, 40,
    // 120, 60) becomes (0, 40, 100, 49).
    const int64_t right = std::min<int64_t>(rect.right, width), bottom = std::min<int64_t>(rect.bottom, height - 1);
    if (left >= right || top > bottom)
        return false;
    clipped = CRect(int32_t(left), int32_t(top), int32_t(right), int32_t(bottom));
    return true;
}

void ReportRestored(const InvalidateCallback& invalidate, const CRect& rect, const CBitmapBuffer& bitmap)
{
    CRect clipped;
    if (invalidate && ClipToBitmap(rect, bitmap, clipped))
        invalidate(clipped, false, false);
}

} // namespace
} // namespace cachecontrolcommand

std::shared_ptr<rdhelper::BCommand> ApplyCacheControlCommand(CCacheSet& caches, const rdhelper::BCommand& command,
                                                             const std::shared_ptr<CBitmapBuffer>& bitmap,
                                                             const InvalidateCallback& invalidate)
{
    using namespace CacheControl;
    using namespace cachecontrolcommand;
    std::shared_ptr<rdhelper::BCommand> answer;

    if (const auto version = command.GetParamU32(ParamVersion); version.length != 0) {
        // The version travels unsigned; a negative one turns caching off like 0.
        const int32_t partnerVersion = int32_t(version.value);
        caches.SetPartnerVersion(partnerVersion);
        // The partner announces its version as often as it likes.
        if (partnerVersion < 1)
            RD_LOG_LIMITED_IF(caches.GetLogLimiter(), L"Compress: Caching deactivated", rdhelper::LogLevel::Info,
                              L"Compress: Caching deactivated!");
        else
            RD_LOG_LIMITED_IF(caches.GetLogLimiter(), L"Compress: Caching active", rdhelper::LogLevel::Info,
                              boost::wformat(L"Compress: Caching active, partners version is %1%, own version is %2%") %
                                  partnerVersion % CCacheSet::kOwnCacheVersion);
        answer = std::make_shared<rdhelper::BCommand>(kCommandType, rdhelper::BCommand::ClassSession);
        answer->SetParamU32(ParamVersion, uint32_t(CCacheSet::kOwnCacheVersion));
        // A size of 0 is not announced and leaves the caches' present limit as it is.
        const uint32_t size = CCacheSet::ComputeCacheSize(IsReduced());
        if (size != 0) {
            answer->SetParamU32(ParamCacheSize, size);
            // The partner keeps its image of our caches within what it was granted.
            caches.SetSizeLimit(size);
        }
    }

    if (const auto minSize = command.GetParamU32(ParamMinEntrySize); minSize.length != 0)
        caches.SetMinEntrySize(minSize.value);

    // Fewer than four bytes remove nothing, and an incomplete key at the end is ignored: 10 bytes
    // give two keys.
    if (const rdhelper::ByteArrayTuple keyBytes = command.GetParam(ParamRemoveKeys); keyBytes.length >= 4 && keyBytes.data) {
        std::vector<int32_t> keys(keyBytes.length / 4);
        for (size_t i = 0; i < keys.size(); ++i)
            keys[i] = ReadInt32(keyBytes.data.get() + 4 * i);
        const auto cacheType = command.GetParamU32(ParamRemoveCacheType);
        // Without a cache type the keys are removed from type 0, the update cache.
        caches.RemoveEntries(cacheType.length != 0 ? int32_t(cacheType.value) : 0, keys.data(), uint32_t(keys.size()));
    }

    // Clearing comes before the store steps, so a command that does both keeps what it stores.
    if (IsTrue(command, ParamClearAll)) {
        caches.ClearAll();
        if (const auto counter = command.GetParamU32(ParamLineCounter); counter.length != 0)
            caches.GetScrollCache()->SetLineCounter(int32_t(counter.value));
    }

    const auto windowParam = command.GetParamU32(ParamWindowId);
    const int32_t windowId = windowParam.length != 0 ? int32_t(windowParam.value) : 0;
    if (windowId == 0 || !bitmap)
        return answer;
    const CRect rect = ReadRectParam(command, CacheControl::ParamRect);

    if (IsTrue(command, ParamStoreWindow))
        caches.GetWindowCache()->Store(windowId, rect, *bitmap);
    if (IsTrue(command, ParamRestoreWindow)) {
        caches.GetWindowCache()->Restore(windowId, rect, *bitmap);
        ReportRestored(invalidate, rect, *bitmap);
    }
    // Rows are stored before the restore below overwrites them in the bitmap.
    if (IsTrue(command, ParamStoreLines)) {
        const rdhelper::ByteArrayTuple flags = command.GetParam(ParamSkipFlags);
        caches.GetScrollCache()->StoreLines(windowId, rect, *bitmap, flags.data ? flags.data.get() : nullptr,
                                            flags.data ? flags.length : 0);
    }
    // The pairs themselves are the request; no separate flag is read.
    if (const rdhelper::ByteArrayTuple pairs = command.GetParam(ParamRestoreLines); pairs.length != 0 && pairs.data) {
        caches.GetScrollCache()->RestoreLines(windowId, rect, *bitmap, pairs.data.get(), pairs.length);
        // Reports the whole clipped rectangle, not just the rows named in the pairs.
        ReportRestored(invalidate, rect, *bitmap);
    }
    return answer;
}

} // namespace rdshared
