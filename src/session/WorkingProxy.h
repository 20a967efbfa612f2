// The interface process's copy of the working proxy, the proxy through which the service reaches
// the servers: the listener asks the service for it (the interface side implements the request),
// keeps the answer and tells its users when it changes; each user holds a WorkingProxy handle to
// start a query and read the proxy options for its own web requests.
#pragma once

#include "core/ProxyOptions.h"
#include "session/CTimedCallback.h"
#include "session/ProxyInfo.h"

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace rdhelper {
class BCommand;
}

namespace rdclientbase {

class WorkingProxy : public std::enable_shared_from_this<WorkingProxy> {
public:
    // The answer of the service (IPC control type 47).
    static constexpr uint8_t kCommandType = 47;
    static constexpr uint8_t kParamRequest = 1;  // 1 byte: 1 in the request, 0 in the answer
    static constexpr uint8_t kParamType = 2;     // 4 bytes
    static constexpr uint8_t kParamAddress = 3;  // text "host:port"
    static constexpr uint8_t kParamUser = 4;     // text
    static constexpr uint8_t kParamPassword = 5; // text
    static constexpr uint8_t kParamFlag = 6;     // 1 byte
    // The interface side's limit for the service's answer.
    static constexpr uint32_t kRequestTimeoutSeconds = 10;

    class Listener : public std::enable_shared_from_this<Listener> {
    public:
        using ReplyFunction = CBCommandCallback::Function;

        Listener() = default;
        virtual ~Listener() = default;
        Listener(const Listener&) = delete;
        Listener& operator=(const Listener&) = delete;

        // Starts one query; the reply function runs once, with the answer and Answered or with an
        // empty command and TimedOut or Cancelled.
        virtual void RequestWorkingProxy(ReplyFunction reply) = 0;

        // A reply function that does nothing once the tracker has gone; otherwise it takes the
        // answer and then calls done (when given) if the answer changed nothing or `always` is
        // set: a change has told the listeners through `changed` already.
        ReplyFunction WorkingProxyResultCallback(std::function<void()> done, bool always, std::weak_ptr<void> tracker);
        // Takes an answer; a failed query or an undetermined type gives the no-proxy value. True
        // when the proxy or the flag changed, after `changed` was raised outside the lock.
        bool WorkingProxyResultHandler(const rdhelper::BCommand& answer, ECallbackResult result);
        // A query that only updates the listener. Throws std::bad_weak_ptr unless the listener
        // is held by a shared pointer.
        void Refresh();

        ProxyInfo GetWorkingProxy() const;
        bool GetWorkingProxyFlag() const;
        std::optional<rdhelper::ProxyOptions> GetProxyOptions() const;

        boost::signals2::signal<void()> changed;

    private:
        mutable std::mutex m_lock;
        ProxyInfo m_workingProxy = UndefinedProxyInfo;
        bool m_workingProxyFlag = false;
    };

    explicit WorkingProxy(std::shared_ptr<Listener> listener) : m_listener(std::move(listener)) {}
    WorkingProxy(const WorkingProxy&) = delete;
    WorkingProxy& operator=(const WorkingProxy&) = delete;

    // The function runs once for this query's answer and again on every later change, until the
    // handle goes or queries again. Throws std::bad_weak_ptr unless the handle is held by a
    // shared pointer.
    void Query(std::function<void()> function);
    std::optional<rdhelper::ProxyOptions> GetProxyOptions() const;

private:
    const std::shared_ptr<Listener> m_listener;
    boost::signals2::scoped_connection m_connection;
};

} // namespace rdclientbase
