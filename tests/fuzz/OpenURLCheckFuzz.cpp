// Link texts come from partners and servers: the check must never accept a text with a control
// character or one that does not begin with an allowed scheme, whatever the bytes.
#include "core/OpenURL.h"

#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view url(reinterpret_cast<const char*>(data), size);
    if (!rdhelper::IsOpenableURL(url))
        return 0;
    for (unsigned char c : url)
        if (c < 0x20 || c == 0x7f)
            std::abort();
    std::string lower;
    for (char c : url.substr(0, url.find(':')))
        lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (lower != "http" && lower != "https" && lower != "mailto" && lower != rdhelper::kOwnURLScheme)
        std::abort();
    return 0;
}
