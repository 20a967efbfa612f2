// Keeps the monitor list current: a burst of display reconfigurations leads to one refresh,
// kUpdateDelay after the last of them, then to the notification kMonitorInfoChangedNotification
// for the interface. The delay runs on the monotonic clock of an I/O service's timer, and the
// refresh runs on that service's worker, one at a time.
#pragma once

#include <boost/signals2/connection.hpp>

#include <chrono>
#include <functional>
#include <memory>

namespace boost::asio {
class io_context;
}

namespace rdshared {

class MonitorInfoHelper : public std::enable_shared_from_this<MonitorInfoHelper> {
public:
    static constexpr std::chrono::milliseconds kUpdateDelay{300};
    static constexpr char kMonitorInfoChangedNotification[] = "MonitorInfoChangedNotification";
    using Refresh = std::function<void()>;

    // The process-wide helper on the process-wide I/O service; it refreshes CMonitorInfo's instance.
    static std::shared_ptr<MonitorInfoHelper> Instance();
    static std::shared_ptr<MonitorInfoHelper> Create(boost::asio::io_context& service, Refresh refresh);
    ~MonitorInfoHelper();
    MonitorInfoHelper(const MonitorInfoHelper&) = delete;
    MonitorInfoHelper& operator=(const MonitorInfoHelper&) = delete;

    // From any thread: a refresh kUpdateDelay from now, in place of one already scheduled.
    void scheduleUpdate();
    // From any thread: no scheduled refresh runs.
    void cancelUpdate();
    // The refresh and the notification, now, on the calling thread.
    void updateMonitorInfos();

    // Called with the notification's name after each refresh, on the refreshing thread.
    boost::signals2::connection ConnectNotification(std::function<void(const char* name)> observer);

private:
    struct Impl;
    using CurrentService = std::function<boost::asio::io_context*()>;
    MonitorInfoHelper(CurrentService service, Refresh refresh);

    std::unique_ptr<Impl> m_impl;
};

} // namespace rdshared
