// Parses arbitrary text as a MAC address; whatever parses must come back unchanged from each of
// its text forms.
#include "core/CException.h"
#include "core/MACaddress.h"
#include "core/TextConversion.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::wstring text = rdhelper::Utf8ToWString(std::string(reinterpret_cast<const char*>(data), size));
    MACaddress address;
    try {
        address = MACaddress(text);
    } catch (const rdhelper::CException&) {
        return 0;
    }
    if (text.empty() && !address.IsZero())
        std::abort();
    for (int32_t separator : {0, 1, 2})
        for (bool upper : {false, true})
            if (MACaddress(address.Format(separator, upper)) != address)
                std::abort();
    return 0;
}
