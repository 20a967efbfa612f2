#include "core/RecurringTimer.h"

#include "ipc/CDeadlineTimer.h"
#include "ipc/CIOService.h"

#include <boost/asio/io_context.hpp>

#include <set>
#include <vector>

namespace rdhelper {

namespace {

struct Registry {
    std::mutex lock;
    std::set<std::shared_ptr<RecurringTimer>> timers;
};

// Never destroyed: timers still registered at exit must not be torn down after the I/O service.
Registry& GetRegistry()
{
    static Registry* registry = new Registry;
    return *registry;
}

} // namespace

std::shared_ptr<RecurringTimer> RecurringTimer::Create(Callback callback, std::chrono::microseconds interval,
                                                       bool startNow)
{
    return Create(std::move(callback), interval, startNow, true, false);
}

std::shared_ptr<RecurringTimer> RecurringTimer::Create(Callback callback, std::chrono::microseconds interval,
                                                       bool startNow, bool repeat, bool fromPreviousExpiry)
{
    std::shared_ptr<RecurringTimer> timer(
        new RecurringTimer(std::move(callback), interval, repeat, fromPreviousExpiry));
    if (startNow)
        timer->Start();
    return timer;
}

RecurringTimer::RecurringTimer(Callback callback, std::chrono::microseconds interval, bool repeat,
                               bool fromPreviousExpiry)
    : m_callback(std::move(callback)), m_interval(interval), m_repeat(repeat), m_fromPreviousExpiry(fromPreviousExpiry)
{
    if (boost::asio::io_context* service = CIOService::GetIOService())
        m_timer = std::make_unique<CDeadlineTimer>(*service);
}

RecurringTimer::~RecurringTimer()
{
    ServiceTimer();
}

// A timer whose I/O service has been destroyed must not be touched, not even to destroy it: it is
// parked, still reachable, for the rest of the process. The registry holds started timers past
// that point, so a Stop during the program's exit can come after it.
CDeadlineTimer* RecurringTimer::ServiceTimer()
{
    if (m_timer && CIOService::GetIOService() != &m_timer->GetIOService()) {
        static auto* parked = new std::vector<std::unique_ptr<CDeadlineTimer>>;
        static std::mutex parkedLock;
        std::lock_guard held(parkedLock);
        parked->push_back(std::move(m_timer));
    }
    return m_timer.get();
}

void RecurringTimer::Start()
{
    std::shared_ptr<RecurringTimer> self = shared_from_this();
    Registry& registry = GetRegistry();
    std::lock_guard registryHeld(registry.lock);
    std::lock_guard held(m_lock);
    // Only an armed timer ever leaves the registry again.
    if (m_stopped || !ServiceTimer())
        return;
    registry.timers.insert(std::move(self));
    Arm(false);
}

void RecurringTimer::Arm(bool again)
{
    if (m_stopped || !ServiceTimer())
        return;
    // The clock counts milliseconds; rounding up never runs the callback early.
    const auto period = std::chrono::ceil<CDeadlineTimer::Clock::duration>(m_interval);
    if (again && m_fromPreviousExpiry)
        m_timer->ExpiresAt(m_timer->Expiry() + period);
    else
        m_timer->ExpiresAfter(period);
    // The handler's reference keeps a waiting timer alive.
    m_timer->AsyncWait([self = shared_from_this()](const boost::system::error_code& ec) { self->OnExpiry(!ec); });
}

void RecurringTimer::OnExpiry(bool expired)
{
    if (expired) {
        Callback callback;
        {
            std::lock_guard held(m_lock);
            callback = m_callback;
        }
        // Outside both locks: the callback may stop this timer or start others.
        if (callback)
            callback();
        std::lock_guard held(m_lock);
        if (m_repeat) {
            Arm(true);
        } else {
            m_stopped = true;
            m_callback = nullptr;
        }
    }
    Registry& registry = GetRegistry();
    std::lock_guard registryHeld(registry.lock);
    std::lock_guard held(m_lock);
    if (m_stopped)
        registry.timers.erase(shared_from_this());
}

void RecurringTimer::Stop()
{
    std::lock_guard held(m_lock);
    m_callback = nullptr;
    m_stopped = true;
    if (CDeadlineTimer* timer = ServiceTimer())
        timer->Cancel();
}

bool RecurringTimer::IsStopped() const
{
    std::lock_guard held(m_lock);
    return m_stopped;
}

void RecurringTimer::StopAll()
{
    Registry& registry = GetRegistry();
    std::lock_guard registryHeld(registry.lock);
    for (const auto& timer : registry.timers)
        timer->Stop();
}

std::size_t RecurringTimer::GetRegisteredCount()
{
    Registry& registry = GetRegistry();
    std::lock_guard registryHeld(registry.lock);
    return registry.timers.size();
}

} // namespace rdhelper
