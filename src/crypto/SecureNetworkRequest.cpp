#include "crypto/SecureNetworkRequest.h"

#include "core/Logging.h"

#include <boost/signals2/signal.hpp>

namespace rdencrypt {

struct SecureNetworkRequest::Signal : boost::signals2::signal<void(bool)> {};

SecureNetworkRequest::SecureNetworkRequest() : m_signal(std::make_shared<Signal>()) {}

SecureNetworkRequest::~SecureNetworkRequest()
{
    try {
        Fire(false);
    } catch (const std::exception& e) {
        if (rdhelper::GetLogLevel() <= rdhelper::LogLevel::Error)
            rdhelper::LogException(L"SecureNetworkRequest::~SecureNetworkRequest: handler", e);
    }
}

boost::signals2::connection SecureNetworkRequest::Connect(Handler handler)
{
    // An empty handler would throw when the request fires, perhaps from the destructor.
    if (!handler)
        return {};
    bool value;
    {
        std::lock_guard lock(m_mutex);
        if (m_signal)
            return m_signal->connect(std::move(handler));
        value = m_value;
    }
    handler(value);
    return {};
}

void SecureNetworkRequest::Fire(bool outcome)
{
    std::shared_ptr<Signal> signal;
    {
        std::lock_guard lock(m_mutex);
        signal.swap(m_signal);
        if (!signal)
            return;
        m_value = outcome;
    }
    (*signal)(outcome);
}

bool SecureNetworkRequest::HasFired() const
{
    std::lock_guard lock(m_mutex);
    return !m_signal;
}

} // namespace rdencrypt
