// Reads arbitrary text as the kernel's IPv4 routing table. Every gateway found must be a dotted
// address of four bytes, and the same text must give the same gateways again.
#include "core/CLogging.h"
#include "network/UdpFirewallConsiderationAndroid.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using rdnetwork::UdpFirewallConsiderationAndroid;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::istringstream table(text);
    const auto gateways = UdpFirewallConsiderationAndroid::ReadDefaultGateways(table);
    for (const std::string& gateway : gateways) {
        unsigned a = 0, b = 0, c = 0, d = 0;
        char tail = 0;
        if (std::sscanf(gateway.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4 || a > 255 || b > 255 ||
            c > 255 || d > 255)
            std::abort();
    }
    std::istringstream again(text);
    if (UdpFirewallConsiderationAndroid::ReadDefaultGateways(again) != gateways)
        std::abort();
    return 0;
}
