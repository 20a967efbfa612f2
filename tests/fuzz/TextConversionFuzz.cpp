// Feeds arbitrary bytes to the UTF-8 and UTF-16 decoders; whatever they return must survive a
// strict round trip, since the lenient forms drop every invalid sequence.
#include "core/TextConversion.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace rdhelper;
    boost::system::error_code ec;

    const std::wstring fromUtf8 = Utf8ToWString(std::string(reinterpret_cast<const char*>(data), size));
    const std::string utf8 = WStringToUtf8WithError(fromUtf8, ec);
    if (ec || UtfToWString(utf8, ec) != fromUtf8 || ec)
        std::abort();

    for (bool terminated : {false, true}) {
        const std::wstring fromUtf16 = Utf16BufferToWString(data, uint32_t(size), terminated);
        if (Utf16BufferToWString(WStringToUtf16Buffer(fromUtf16, true), true) != fromUtf16)
            std::abort();
    }
    (void)WStringToInt(fromUtf8, 0);
    return 0;
}
