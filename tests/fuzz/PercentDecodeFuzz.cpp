// Decodes arbitrary text in place: decoding never lengthens a text or makes a NUL, and it undoes
// the encoding of whatever the text holds up to its first NUL.
#include "core/PercentEncoding.h"
#include "core/TextConversion.h"

#include <algorithm>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace rdhelper;
    const std::wstring text = Utf8ToWString(std::string(reinterpret_cast<const char*>(data), size));

    std::wstring decoded = text;
    PercentDecodeInPlace(decoded);
    if (decoded.size() > text.size() || std::count(decoded.begin(), decoded.end(), L'\0') != std::count(text.begin(), text.end(), L'\0'))
        std::abort();

    const std::wstring plain = text.substr(0, text.find(L'\0'));
    std::wstring roundTrip = PercentEncodeWide(plain);
    PercentDecodeInPlace(roundTrip);
    if (roundTrip != plain)
        std::abort();
    return 0;
}
