// Carries a URL from a second instance to the running one over the user's distributed
// notifications, and hands it there to a callback (the running instance's ProtocolParser).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace rdgui {

class DistributedNotifications;

class URLStarterBridge {
public:
    static constexpr const char* kNotificationName = "com.rondelmark.urlStarterBridge";
    static constexpr const char* kURLKey = "URLStarterBridgeDistributedNotificationURL";
    using Callback = std::function<void(const std::string& url)>;

    // Observes the process's listener (DistributedNotifications::Shared) or the one given; without
    // one it receives nothing.
    static std::unique_ptr<URLStarterBridge> urlStarterBridgeWithCallback(Callback callback);
    explicit URLStarterBridge(Callback callback, std::shared_ptr<DistributedNotifications> center = nullptr);
    // Stops observing.
    ~URLStarterBridge();
    URLStarterBridge(const URLStarterBridge&) = delete;
    URLStarterBridge& operator=(const URLStarterBridge&) = delete;

    // Posts the URL to the user's running instance; false when none took it.
    static bool sendURL(const std::string& url);

    // A received notification's user info: the URL under kURLKey, when not empty, goes to the
    // callback. On the main thread.
    void receivedURLNotification(const std::map<std::string, std::string>& userInfo);

private:
    Callback m_receivedURLCallback;
    std::weak_ptr<DistributedNotifications> m_center;
    uint64_t m_observer = 0;
};

} // namespace rdgui
