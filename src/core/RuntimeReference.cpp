#include "core/RuntimeReference.h"

#include "platform/MonotonicClock.h"

#include <atomic>

namespace rdhelper {

namespace {
std::atomic<uint64_t> g_Reference{0};
}

void ResetRuntimeReference()
{
    g_Reference.store(rdplatform::MonotonicClock::NowMilliseconds() / 1000, std::memory_order_release);
}

uint64_t GetRuntimeReference()
{
    return g_Reference.load(std::memory_order_acquire);
}

} // namespace rdhelper
