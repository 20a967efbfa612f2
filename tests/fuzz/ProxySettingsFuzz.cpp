// Reads arbitrary text as a stored found-proxy element and as a proxy URL from the environment.
// A stored element that reads back must store again to an element that reads back the same.
#include "network/CProxyConfiguration.h"
#include "platform/SystemProxySettings.h"
#include "../support/QuietLogging.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    rdplatform::ProxyAddressFromUrl(text);
    rdplatform::IsProxyBypassed(text, "master.example");

    const std::wstring element(text.begin(), text.end());
    if (const auto info = rdnetwork::CProxyConfiguration::FromStoredForm(element)) {
        const auto again = rdnetwork::CProxyConfiguration::FromStoredForm(rdnetwork::CProxyConfiguration::StoredForm(*info));
        if (!again || again->host != info->host || again->port != info->port)
            std::abort();
    }
    return 0;
}
