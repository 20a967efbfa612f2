// One pending outcome of the secure layer (a certificate request, a revocation check) that any
// number of callers wait for: each handler gets the outcome exactly once, whether it connected
// before the outcome was known or after. Shared through std::shared_ptr, never copied.
#pragma once

#include <boost/signals2/connection.hpp>

#include <functional>
#include <memory>
#include <mutex>

namespace rdencrypt {

class SecureNetworkRequest {
public:
    using Handler = std::function<void(bool)>;

    SecureNetworkRequest();
    // Fires false for the handlers that still wait.
    ~SecureNetworkRequest();
    SecureNetworkRequest(const SecureNetworkRequest&) = delete;
    SecureNetworkRequest& operator=(const SecureNetworkRequest&) = delete;

    // While pending the handler is queued behind the others and the connection is returned; once
    // fired it is called at once on this thread with the outcome and the connection is empty.
    boost::signals2::connection Connect(Handler handler);
    // The first call decides the outcome; later calls do nothing. Handlers run on this thread,
    // outside the lock, so they may connect to this request again.
    void Fire(bool outcome);
    bool HasFired() const;

private:
    struct Signal;

    mutable std::mutex m_mutex;
    bool m_value = false;
    // Empty once fired.
    std::shared_ptr<Signal> m_signal;
};

} // namespace rdencrypt
