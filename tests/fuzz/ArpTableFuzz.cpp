// Reads arbitrary text as the kernel's ARP cache, looking for two gateways. No more addresses come
// out than the text has lines after its header, and each survives its colon text.
#include "core/CLogging.h"
#include "network/UdpFirewallConsiderationAndroid.h"

#include <algorithm>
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
    std::istringstream cache(text);
    const auto addresses =
        UdpFirewallConsiderationAndroid::ReadGatewayMacAddresses(cache, {"192.168.1.1", "10.0.0.1"});
    if (addresses.size() > size_t(std::count(text.begin(), text.end(), '\n')))
        std::abort();
    for (const MACaddress& address : addresses)
        if (MACaddress(address.Format(MACaddress::Colon, true)) != address)
            std::abort();
    return 0;
}
