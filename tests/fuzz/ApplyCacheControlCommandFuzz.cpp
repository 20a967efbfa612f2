// Applies a partner's cache-control commands, one after another, to one cache set and a small
// bitmap: the input is a run of serialised commands behind a header that picks the depth, the
// bitmap's size and the cache limits. Whatever the commands do, the caches' byte and item counts
// must match what they hold and stay within the limits, and a reported rectangle lies in the bitmap.
#include "core/BCommand.h"
#include "core/Logging.h"
#include "gui/client/SessionManagerClient.h"
#include "screen/CBitmapBuffer.h"
#include "screen/CCacheSet.h"
#include "screen/CacheControlCommand.h"
#include "../support/QuietLogging.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace applycachecontrolcommandfuzz {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

class FixedSessionManager : public rdgui::SessionManagerClient {
public:
    uint32_t CountScreenSessions() override { return sessions; }
    uint32_t sessions = 1;
};

const std::shared_ptr<FixedSessionManager>& Manager()
{
    static const auto manager = std::make_shared<FixedSessionManager>();
    return manager;
}

} // namespace applycachecontrolcommandfuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    // Nearly every input logs refused rectangles and misses, each line formatted for nothing.
    rdhelper::CLogging::Instance().SetLogLevel(rdhelper::LogLevel::Critical + 1);
    rdgui::SessionManagerClient::SetInstance(applycachecontrolcommandfuzz::Manager());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace applycachecontrolcommandfuzz;
    if (size < 4 || size > 1 << 16)
        return 0;
    static const uint32_t kDepths[] = {4, 8, 16, 24, 32};
    const uint32_t bits = kDepths[data[0] % 5];
    const uint32_t width = 1 + data[1] % 64, height = 1 + data[2] % 64;
    Manager()->sessions = data[3] & 3;
    data += 4;
    size -= 4;

    rdshared::CCacheSet caches;
    // Small limits, so that inputs reach them; a granted size replaces the byte limit.
    caches.SetSizeLimit(4096);
    caches.SetItemLimit(64);
    auto bitmap = std::make_shared<rdshared::CBitmapBuffer>(width, height, bits);
    // One 4-bit column makes a row of no bytes and a bitmap without pixels: the caches refuse it.
    if (bitmap->GetData())
        std::memset(bitmap->GetData(), 0x5A, size_t(bitmap->GetStride()) * height);
    const rdshared::InvalidateCallback invalidate = [&](const CRect& rect, bool flush, bool content) {
        Check(!flush && !content);
        Check(rect.left >= 0 && rect.top >= 0 && rect.left < rect.right && rect.top <= rect.bottom &&
              uint32_t(rect.right) <= width && uint32_t(rect.bottom) < height);
    };

    for (int round = 0; size > 0 && round < 64; ++round) {
        rdhelper::BCommand command;
        const int32_t used = command.TryDeserialize(data, int32_t(size));
        if (used <= 0)
            break;
        data += used;
        size -= size_t(used);
        // Every other command without the bitmap: the operations that need one must skip.
        const auto answer =
            rdshared::ApplyCacheControlCommand(caches, command, round % 7 == 6 ? nullptr : bitmap, invalidate);
        Check(!answer == (command.GetParamU32(rdshared::CacheControl::ParamVersion).length == 0));
        if (answer)
            Check(answer->GetParamU32(rdshared::CacheControl::ParamVersion).value == 2);

        const uint64_t bytes = uint64_t(caches.GetUpdateCache()->GetTotalSize()) +
                               caches.GetWindowCache()->GetTotalSize() + caches.GetScrollCache()->GetTotalSize() +
                               caches.GetTileCache()->GetTotalSize();
        Check(bytes == caches.GetUsedSize());
        const uint64_t items = caches.GetUpdateCache()->GetItemCount() + caches.GetWindowCache()->GetItemCount() +
                               caches.GetScrollCache()->GetItemCount() + caches.GetTileCache()->GetItemCount();
        Check(items == caches.GetItemCount());
        Check(items <= caches.GetItemLimit());
        Check(caches.GetWindowCache()->GetEntryCount() + caches.GetScrollCache()->GetEntryCount() <= items);
        // Grants only raise the limit here, so nothing stored earlier lies above it.
        Check(caches.GetUsedSize() <= caches.GetSizeLimit());
    }
    return 0;
}
