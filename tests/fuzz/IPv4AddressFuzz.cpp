// Reads arbitrary text as an IPv4 address and as a host:port text. A parsed number must survive
// the dotted form, and the text and number tests of private ranges must agree on that form.
#include "core/CLogging.h"
#include "core/LocalAddress.h"
#include "core/TextConversion.h"

#include <cstdlib>
#include <string>

// Unparsable ports are logged; writing nothing keeps the runs fast.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace rdhelper;
    const std::wstring text = Utf8ToWString(std::string(reinterpret_cast<const char*>(data), size));

    const uint32_t address = ParseIPv4(text);
    const std::wstring dotted = IPv4ToString(address);
    if (ParseIPv4(dotted) != address)
        std::abort();
    if (IsPrivateAddressText(dotted) != IsPrivateAddress(address))
        std::abort();
    (void)IsPrivateAddressText(text);

    const std::wstring host = GetHostPart(text);
    if (host.size() > text.size() || text.compare(0, host.size(), host) != 0)
        std::abort();
    const std::optional<uint16_t> port = GetPortFromIP(text);
    if (port && host == text)
        std::abort();
    return 0;
}
