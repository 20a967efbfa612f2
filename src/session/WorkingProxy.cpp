#include "session/WorkingProxy.h"

#include "core/BCommand.h"
#include "core/Logging.h"

#include <boost/format.hpp>

#include <string>
#include <utility>

namespace rdclientbase {

namespace {

// "host:port" split at the last colon; nothing unless a port number of 0 to 65535 follows it.
bool SplitAddress(const std::wstring& address, std::wstring& host, uint16_t& port)
{
    const auto colon = address.rfind(L':');
    if (colon == std::wstring::npos)
        return false;
    const std::wstring digits = address.substr(colon + 1);
    if (digits.empty() || digits.size() > 5)
        return false;
    uint32_t value = 0;
    for (const wchar_t digit : digits) {
        if (digit < L'0' || digit > L'9')
            return false;
        value = value * 10 + static_cast<uint32_t>(digit - L'0');
    }
    if (value > 0xFFFF)
        return false;
    host = address.substr(0, colon);
    port = static_cast<uint16_t>(value);
    return true;
}

} // namespace

WorkingProxy::Listener::ReplyFunction WorkingProxy::Listener::WorkingProxyResultCallback(std::function<void()> done,
                                                                                         bool always,
                                                                                         std::weak_ptr<void> tracker)
{
    return [this, done = std::move(done), always, tracker = std::move(tracker)](const rdhelper::BCommand& answer,
                                                                               ECallbackResult result) {
        const auto alive = tracker.lock();
        if (!alive)
            return;
        const bool changedNow = WorkingProxyResultHandler(answer, result);
        if (done && (!changedNow || always))
            done();
    };
}

bool WorkingProxy::Listener::WorkingProxyResultHandler(const rdhelper::BCommand& answer, ECallbackResult result)
{
    ProxyInfo value = UndefinedProxyInfo;
    bool flag = false;
    if (result != CallbackAnswered) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"WorkingProxy::Listener::WorkingProxyResultHandler failed: %1%") % unsigned(result));
    } else {
        if (const auto type = answer.GetParamInt32(kParamType); type.length)
            value.type = static_cast<ProxyType>(type.value);
        // Without a port, host and port stay empty, and so do the options.
        SplitAddress(answer.GetParamString(kParamAddress).value, value.host, value.port);
        value.user = answer.GetParamString(kParamUser).value;
        value.password = answer.GetParamString(kParamPassword).value;
        flag = answer.GetParamBool(kParamFlag).value;
    }
    if (value.type == ProxyType::Undefined) {
        RD_LOG(rdhelper::LogLevel::Warning,
               L"WorkingProxy::Listener::WorkingProxyResultHandler: setting default value ProxyType::Undefined");
        value = NoProxyInfo;
    }
    {
        std::lock_guard held(m_lock);
        if (flag == m_workingProxyFlag && value == m_workingProxy)
            return false;
        m_workingProxy = std::move(value);
        m_workingProxyFlag = flag;
    }
    changed();
    return true;
}

void WorkingProxy::Listener::Refresh()
{
    const std::shared_ptr<Listener> self = shared_from_this();
    RequestWorkingProxy(WorkingProxyResultCallback({}, false, std::weak_ptr<Listener>(self)));
}

ProxyInfo WorkingProxy::Listener::GetWorkingProxy() const
{
    std::lock_guard held(m_lock);
    return m_workingProxy;
}

bool WorkingProxy::Listener::GetWorkingProxyFlag() const
{
    std::lock_guard held(m_lock);
    return m_workingProxyFlag;
}

std::optional<rdhelper::ProxyOptions> WorkingProxy::Listener::GetProxyOptions() const
{
    std::lock_guard held(m_lock);
    return m_workingProxy.GetProxyOptions();
}

void WorkingProxy::Query(std::function<void()> function)
{
    m_connection = m_listener->changed.connect(function);
    const std::shared_ptr<WorkingProxy> self = shared_from_this();
    m_listener->RequestWorkingProxy(
        m_listener->WorkingProxyResultCallback(std::move(function), false, std::weak_ptr<WorkingProxy>(self)));
}

std::optional<rdhelper::ProxyOptions> WorkingProxy::GetProxyOptions() const
{
    return m_listener->GetProxyOptions();
}

} // namespace rdclientbase
