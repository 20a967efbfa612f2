#include "crypto/SecureNetwork.h"

#include "core/Logging.h"
#include "ipc/CDeadlineTimer.h"
#include "ipc/CIOService.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

namespace rdencrypt {

class SecureNetwork::ScopedDeadlineTimer {
public:
    ScopedDeadlineTimer(boost::asio::io_context& service, uint32_t seconds) : m_timer(service)
    {
        m_timer.ExpiresAfter(std::chrono::seconds(seconds));
    }

    void AsyncWait(rdhelper::CDeadlineTimer::WaitHandler handler) { m_timer.AsyncWait(std::move(handler)); }

private:
    rdhelper::CDeadlineTimer m_timer;
};

namespace {

using Timer = SecureNetwork::ScopedDeadlineTimer;

struct DelayedCalls {
    std::mutex mutex;
    // Written under the mutex, read without it.
    std::atomic<bool> shutDown{false};
    // The only strong references to the pending timers.
    std::set<std::shared_ptr<Timer>, std::owner_less<>> timers;
};

// Never destroyed: a timer released at exit would touch an I/O service that is already gone.
DelayedCalls& State()
{
    static auto* state = new DelayedCalls;
    return *state;
}

struct CertificateState {
    std::mutex mutex;
    Certificate caCertificate;
    rdhelper::ByteArrayTuple revocationCheckResult;
};

CertificateState& Certificates()
{
    static auto* state = new CertificateState;
    return *state;
}

} // namespace

SecureNetwork::~SecureNetwork() = default;

rdhelper::ByteArrayTuple SecureNetwork::GetCARevocationCheckResult()
{
    CertificateState& state = Certificates();
    std::lock_guard lock(state.mutex);
    return state.revocationCheckResult;
}

void SecureNetwork::SetCARevocationCheckResult(const rdhelper::ByteArrayTuple& result)
{
    CertificateState& state = Certificates();
    std::lock_guard lock(state.mutex);
    state.revocationCheckResult = result;
}

Certificate SecureNetwork::GetCACertificate()
{
    CertificateState& state = Certificates();
    std::lock_guard lock(state.mutex);
    return state.caCertificate;
}

void SecureNetwork::SetCACertificate(const Certificate& certificate)
{
    CertificateState& state = Certificates();
    std::lock_guard lock(state.mutex);
    state.caCertificate = certificate;
}

void SecureNetwork::CallDelayed(uint32_t seconds, std::function<void()> function)
{
    ScheduleDelayedCall(seconds, std::move(function));
}

void SecureNetwork::ScheduleDelayedCall(uint32_t seconds, std::function<void()> function)
{
    if (!function)
        return;
    boost::asio::io_context* service = rdhelper::CIOService::GetIOService();
    if (!service) {
        RD_LOG(rdhelper::LogLevel::Error, L"SecureNetwork::CallDelayed: the I/O service has ended; call dropped");
        return;
    }
    auto timer = std::make_shared<Timer>(*service, seconds);
    DelayedCalls& state = State();
    {
        std::lock_guard lock(state.mutex);
        if (!state.shutDown)
            state.timers.insert(timer);
    }
    // Expiry and cancellation alike end in the function: a timer found in the set expired and is
    // taken out; one that is gone was dropped at shut-down (or never kept after it).
    timer->AsyncWait([weak = std::weak_ptr<Timer>(timer), function = std::move(function)](const auto&) {
        std::shared_ptr<Timer> expired = weak.lock();
        if (expired) {
            DelayedCalls& calls = State();
            std::lock_guard lock(calls.mutex);
            calls.timers.erase(expired);
        }
        expired.reset();
        function();
    });
    // After the shut-down this was the last reference: the wait is cancelled here.
}

void SecureNetwork::ShutdownDelayedCalls()
{
    std::set<std::shared_ptr<Timer>, std::owner_less<>> dropped;
    DelayedCalls& state = State();
    {
        std::lock_guard lock(state.mutex);
        state.shutDown = true;
        dropped.swap(state.timers);
    }
    // Released outside the lock: each cancelled wait runs its function on the I/O service thread.
}

bool SecureNetwork::IsShutDown()
{
    return State().shutDown.load();
}

void SecureNetwork::ResetShutdownForTesting()
{
    DelayedCalls& state = State();
    std::lock_guard lock(state.mutex);
    state.shutDown = false;
}

} // namespace rdencrypt
