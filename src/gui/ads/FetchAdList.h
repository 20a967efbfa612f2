// The fetch of the advertisement list: an https GET with a time-out of 30 seconds whose body is
// the answer when the status is 2xx and a body came. A 407 while a proxy is set turns the proxy
// off for later fetches. Nothing in this program attaches it to the handler.
#pragma once

#include "core/ProxyOptions.h"
#include "gui/ads/CAdHandler.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace rdasiolib {
class HttpClient;
class HttpRequest;
}

namespace rdgui {

class AdListRequester : public CAdHandler::ListRequester {
public:
    static constexpr int kTimeoutSeconds = 30;
    static constexpr int kProxyAuthenticationRequired = 407;

    // `caFile`: the certificate authorities trusted for the list's server; empty: the system's.
    explicit AdListRequester(const std::optional<rdhelper::ProxyOptions>& proxy, std::string caFile = {});
    ~AdListRequester() override;

    int Fetch(const std::string& url, std::string& body) override;
    void Cancel() override;
    bool UsesProxy() const;

private:
    std::unique_ptr<rdasiolib::HttpClient> m_client;
    mutable std::mutex m_lock;
    std::shared_ptr<rdasiolib::HttpRequest> m_request;
    bool m_proxy = false;
    bool m_cancelled = false;
};

// 0 and the body for a 2xx answer with a body, else 1.
int FetchAdList(AdListRequester& requester, const std::string& url, std::string& answer);

} // namespace rdgui
