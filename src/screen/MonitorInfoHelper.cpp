#include "screen/MonitorInfoHelper.h"

#include "ipc/CDeadlineTimer.h"
#include "ipc/CIOService.h"
#include "screen/CMonitorInfo.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/signals2/signal.hpp>

namespace rdshared {

struct MonitorInfoHelper::Impl {
    Impl(CurrentService service, Refresh refresh) : service(std::move(service)), timer(*this->service()), refresh(std::move(refresh)) {}

    // Asked at each use: the process-wide service is gone after its shut-down, and nothing may
    // be posted to it then.
    const CurrentService service;
    rdhelper::CDeadlineTimer timer; // the worker's only
    const Refresh refresh;
    boost::signals2::signal<void(const char*)> notification;
};

std::shared_ptr<MonitorInfoHelper> MonitorInfoHelper::Instance()
{
    // Kept to the end of the process, never destroyed: its timer must not outlive the service,
    // which the program's shut-down destroys before the static objects.
    static const auto* const instance = new std::shared_ptr<MonitorInfoHelper>(new MonitorInfoHelper(
        [] { return rdhelper::CIOService::GetIOService(); }, [] { CMonitorInfo::DisplayReconfigurationFinished(); }));
    return *instance;
}

std::shared_ptr<MonitorInfoHelper> MonitorInfoHelper::Create(boost::asio::io_context& service, Refresh refresh)
{
    return std::shared_ptr<MonitorInfoHelper>(new MonitorInfoHelper([&service] { return &service; }, std::move(refresh)));
}

MonitorInfoHelper::MonitorInfoHelper(CurrentService service, Refresh refresh)
    : m_impl(std::make_unique<Impl>(std::move(service), std::move(refresh)))
{
}

MonitorInfoHelper::~MonitorInfoHelper()
{
    m_impl->timer.Cancel();
}

void MonitorInfoHelper::scheduleUpdate()
{
    boost::asio::io_context* service = m_impl->service();
    if (!service)
        return;
    // The timer is used on the worker only; a new deadline cancels the pending one.
    boost::asio::post(*service, [weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self)
            return;
        self->m_impl->timer.ExpiresAfter(kUpdateDelay);
        self->m_impl->timer.AsyncWait([weak](const boost::system::error_code& error) {
            if (const auto helper = weak.lock(); helper && !error)
                helper->updateMonitorInfos();
        });
    });
}

void MonitorInfoHelper::cancelUpdate()
{
    boost::asio::io_context* service = m_impl->service();
    if (!service)
        return;
    boost::asio::post(*service, [weak = weak_from_this()] {
        if (const auto self = weak.lock())
            self->m_impl->timer.Cancel();
    });
}

void MonitorInfoHelper::updateMonitorInfos()
{
    if (m_impl->refresh)
        m_impl->refresh();
    m_impl->notification(kMonitorInfoChangedNotification);
}

boost::signals2::connection MonitorInfoHelper::ConnectNotification(std::function<void(const char* name)> observer)
{
    return m_impl->notification.connect(std::move(observer));
}

} // namespace rdshared
