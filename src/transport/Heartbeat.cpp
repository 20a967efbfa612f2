#include "transport/Heartbeat.h"

#include "core/Logging.h"
#include "ipc/CDeadlineTimer.h"
#include "ipc/CIOService.h"
#include "platform/MonotonicClock.h"

#include <boost/asio/error.hpp>

namespace rdasiolib {

namespace {

uint64_t NowMilliseconds() { return rdplatform::MonotonicClock::NowMilliseconds(); }

} // namespace

Heartbeat::Heartbeat() : Heartbeat(*rdhelper::CIOService::GetIOService()) {}

Heartbeat::Heartbeat(boost::asio::io_context& service) : m_Service(service) {}

Heartbeat::~Heartbeat() { Stop(); }

void Heartbeat::SetCallbacks(Callback send, Callback lost)
{
    std::lock_guard held(m_Lock);
    m_Send = std::move(send);
    m_LostCallback = std::move(lost);
}

void Heartbeat::SetSendCallback(Callback send)
{
    std::lock_guard held(m_Lock);
    m_Send = std::move(send);
}

void Heartbeat::SetLostCallback(Callback lost)
{
    std::lock_guard held(m_Lock);
    m_LostCallback = std::move(lost);
}

void Heartbeat::Start()
{
    if (m_Started.exchange(true))
        return;
    m_LastReceived = NowMilliseconds();
    {
        std::lock_guard held(m_Lock);
        m_Timer = std::make_shared<rdhelper::CDeadlineTimer>(m_Service);
    }
    Arm();
}

void Heartbeat::Arm()
{
    std::lock_guard held(m_Lock);
    if (!m_Timer)
        return;
    m_Timer->ExpiresAfter(kTickInterval);
    m_Timer->AsyncWait([self = shared_from_this()](const boost::system::error_code& error) { self->Tick(error); });
}

void Heartbeat::Tick(const boost::system::error_code& error)
{
    if (error == boost::asio::error::operation_aborted)
        return;
    Callback send;
    {
        std::lock_guard held(m_Lock);
        // An expiry that was under way when the heartbeat stopped.
        if (!m_Timer)
            return;
        send = m_Send;
    }
    if (send)
        send();
    if (NowMilliseconds() - m_LastReceived < kLossThresholdMilliseconds) {
        Arm();
        return;
    }
    RD_LOG(rdhelper::LogLevel::Warning, L"Lost UDP heartbeat!");
    m_Lost = true;
    Callback lost;
    {
        std::lock_guard held(m_Lock);
        lost = m_LostCallback;
    }
    if (lost)
        lost();
}

void Heartbeat::Received() { m_LastReceived = NowMilliseconds(); }

void Heartbeat::Stop()
{
    std::shared_ptr<rdhelper::CDeadlineTimer> timer;
    {
        std::lock_guard held(m_Lock);
        timer.swap(m_Timer);
        m_Send = nullptr;
        m_LostCallback = nullptr;
    }
    if (timer)
        timer->Cancel();
}

} // namespace rdasiolib
