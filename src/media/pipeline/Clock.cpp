/*
 * Delivers numbered ticks to the connected receivers. Both Tick and Reset end in Emit, which runs
 * inside the call in synchronous mode and later on the strand, by way of Post, in posted mode. The
 * mode is fixed at construction.
 */
#include "media/pipeline/Clock.h"

#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "media/pipeline/PipelineFactory.h"
#include "media/pipeline/ThreadPool.h"

#include <boost/asio/post.hpp>
#include <boost/format.hpp>

namespace MultimediaPipeline {

namespace {

rdhelper::LogRepeatLimiter& RefusedTicksLimiter()
{
    static rdhelper::LogRepeatLimiter limiter([] { return std::wstring(L"VoIP: Clock"); });
    return limiter;
}

bool Refused(uint32_t count)
{
    // The limit itself passes: 1000 ticks are emitted, while 1001 are refused as a whole rather
    // than cut down to 1000.
    if (count <= Clock::kMaxTicksPerCall)
        return false;
    constexpr int kLevel = rdhelper::LogLevel::Error;
    if (rdhelper::GetLogLevel() <= kLevel && RefusedTicksLimiter().Admit(L"refused tick count", kLevel))
        rdhelper::Log(boost::wformat(L"VoIP: Clock refused a tick count of %1%") % count, kLevel);
    return true;
}

} // namespace

std::shared_ptr<Clock> Clock::Create(const PipelineFactory& factory, std::unique_ptr<Strand> strand, bool asynchronous)
{
    return std::shared_ptr<Clock>(new Clock(factory.GetThreadPool(), std::move(strand), asynchronous));
}

Clock::Clock(std::shared_ptr<ThreadPool> pool, std::unique_ptr<Strand> strand, bool asynchronous)
    : m_Pool(std::move(pool)), m_Mode(asynchronous ? kPosted : kSynchronous), m_Strand(std::move(strand))
{
}

Clock::~Clock()
{
    m_Signal.disconnect_all_slots();
    // The strand goes before the pool that runs its I/O service.
    m_Strand.reset();
}

boost::signals2::connection Clock::Connect(const Receiver& receiver)
{
    return m_Signal.connect(receiver);
}

uint32_t Clock::Emit(uint32_t count, bool reset)
{
    for (uint32_t i = 0; i < count; ++i) {
        // The number goes out before it is raised, so the first tick is 0, and Emit(3, false) at a
        // count of 5 sends 5, 6 and 7 and returns 8. A reset tick uses up a number as well.
        m_Signal(m_TickCount.load(std::memory_order_relaxed), reset);
        m_TickCount.fetch_add(1, std::memory_order_relaxed);
    }
    return m_TickCount.load(std::memory_order_relaxed);
}

uint32_t Clock::Tick(uint32_t count)
{
    if (Refused(count))
        return GetTickCount();
    if (m_Mode == kSynchronous)
        return Emit(count, false);
    Post(count, false);
    return GetTickCount();
}

void Clock::Reset()
{
    if (m_Mode == kSynchronous) {
        Emit(1, true);
        return;
    }
    Post(1, true);
}

void Clock::Post(uint32_t count, bool reset)
{
    // A posted clock without a pool or strand drops its ticks silently. Otherwise the handler's
    // shared pointer keeps the clock alive until it has run.
    if (!m_Pool || !m_Strand || count == 0)
        return;
    // Throws bad_weak_ptr before anything is posted when no shared pointer owns the clock.
    boost::asio::post(*m_Strand, [self = shared_from_this(), count, reset] { self->Emit(count, reset); });
}

} // namespace MultimediaPipeline
