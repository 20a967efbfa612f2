// Decodes arbitrary text and checks that re-encoding the result decodes to the same bytes.
#include "ipc/Base64.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string decoded = rdhelper::Base64Decode(std::string(reinterpret_cast<const char*>(data), size));
    if (decoded.size() > size)
        std::abort();
    const std::string encoded = rdhelper::Base64Encode(reinterpret_cast<const uint8_t*>(decoded.data()), uint32_t(decoded.size()));
    if (rdhelper::Base64Decode(encoded) != decoded)
        std::abort();
    return 0;
}
