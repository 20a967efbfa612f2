#include "transport/TunnelClientSettings.h"

namespace rdasiolib {

HttpClientSettings TunnelClientSettings(const std::optional<rdhelper::ProxyOptions>& proxy, int connectTimeoutSeconds)
{
    HttpClientSettings settings;
    settings.RetryDelay = std::chrono::seconds(10);
    settings.LongRetryDelay = std::chrono::seconds(60);
    settings.Timeout = std::chrono::seconds(15);
    settings.RetryPeriod = HttpDuration::zero();
    settings.LongRetryDelayAfter = std::chrono::seconds(120);
    settings.MaxRedirects = 0;
    settings.ConnectTimeout = std::chrono::seconds(connectTimeoutSeconds);
    settings.MaxRunningRequests = 2;
    settings.ClientCertificateFile.clear();
    settings.ClientKeyFile.clear();
    settings.VerifyPeer = true;
    settings.UsePlatformTlsSetup = false;
    settings.Verbose = false;
    settings.Proxy = proxy;
    return settings;
}

} // namespace rdasiolib
