#include "core/RecurringTimer.h"

#include "ipc/CDeadlineTimer.h"
#include "ipc/CIOService.h"

#include <boost/asio/io_context.hpp>

#include <set>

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
    std::shared_ptr<RecurringTimer> timer(new RecurringTimer(std::move(callback), interval));
    if (startNow)
        timer->Start();
    return timer;
}

RecurringTimer::RecurringTimer(Callback callback, std::chrono::microseconds interval)
    : m_callback(std::move(callback)), m_interval(interval)
{
    if (boost::asio::io_context* service = CIOService::GetIOService())
        m_timer = std::make_unique<CDeadlineTimer>(*service);
}

RecurringTimer::~RecurringTimer() = default;

void RecurringTimer::Start()
{
    std::shared_ptr<RecurringTimer> self = shared_from_this();
    Registry& registry = GetRegistry();
    std::lock_guard registryHeld(registry.lock);
    std::lock_guard held(m_lock);
    // Only an armed timer ever leaves the registry again.
    if (m_stopped || !m_timer)
        return;
    registry.timers.insert(std::move(self));
    Arm();
}

void RecurringTimer::Arm()
{
    if (m_stopped || !m_timer)
        return;
    // The clock counts milliseconds; rounding up never runs the callback early.
    m_timer->ExpiresAfter(std::chrono::ceil<CDeadlineTimer::Clock::duration>(m_interval));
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
        Arm();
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
    if (m_timer)
        m_timer->Cancel();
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
