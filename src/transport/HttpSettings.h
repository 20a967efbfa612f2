// The settings of the HTTP client: the six per-request fields (time-out, retry policy, redirects),
// which a single request may override, and the client-wide rest (connect time-out, running
// limit, TLS files, proxy). A zero duration means "none" wherever a limit or period is meant.
#pragma once

#include "core/ProxyOptions.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace rdasiolib {

using HttpDuration = std::chrono::microseconds;

struct HttpRequestSettings {
    static constexpr HttpDuration kDefaultRetryDelay = std::chrono::seconds(10);
    static constexpr HttpDuration kDefaultLongRetryDelay = std::chrono::seconds(60);
    static constexpr HttpDuration kDefaultLongRetryDelayAfter = std::chrono::seconds(120);

    // Wait before a retry while the request is younger than LongRetryDelayAfter.
    HttpDuration RetryDelay = kDefaultRetryDelay;
    HttpDuration LongRetryDelay = kDefaultLongRetryDelay;
    // Limit for one whole transfer, in whole seconds; 0 is no limit.
    HttpDuration Timeout{0};
    // A retry is offered only while the request is younger than this; 0 is never.
    HttpDuration RetryPeriod{0};
    HttpDuration LongRetryDelayAfter = kDefaultLongRetryDelayAfter;
    // 0: redirects are not followed.
    int32_t MaxRedirects = 0;
};

struct HttpClientSettings : HttpRequestSettings {
    static constexpr int32_t kDefaultMaxRunningRequests = 2;

    // In whole seconds; 0 leaves curl's own default.
    HttpDuration ConnectTimeout{0};
    // 0: no limit.
    int32_t MaxRunningRequests = kDefaultMaxRunningRequests;
    std::string ClientCertificateFile;
    std::string ClientKeyFile;
    bool VerifyPeer = true;
    // A PEM file of the certificate authorities trusted for this client's servers; empty: the
    // system's store.
    std::string CertificateAuthorityFile;
    bool UsePlatformTlsSetup = false;
    // Requests and their redirects may use https only (addresses a partner gave us).
    bool HttpsOnly = false;
    bool Verbose = false;
    // Empty: curl's own proxy rules (its environment variables).
    std::optional<rdhelper::ProxyOptions> Proxy;
};

} // namespace rdasiolib
