// Splits an arbitrary answer text into its fields; escaping every field again and joining them
// with the separator must give the text back.
#include "core/MasterResponse.h"
#include "core/TextConversion.h"

#include <algorithm>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rdhelper::MasterResponse response;
    response.text = rdhelper::Utf8ToWString(std::string(reinterpret_cast<const char*>(data), size));
    const uint32_t count = static_cast<uint32_t>(std::count(response.text.begin(), response.text.end(), L'_')) + 1;

    if (!response.GetPart(0).empty() || !response.GetPart(count + 1).empty())
        std::abort();
    std::wstring joined;
    for (uint32_t n = 1; n <= count; ++n) {
        if (n > 1)
            joined += rdhelper::MasterResponse::kFieldSeparator;
        for (const wchar_t c : response.GetPart(n)) {
            if (c == rdhelper::MasterResponse::kFieldSeparator)
                joined += rdhelper::MasterResponse::kEscapedSeparator;
            else
                joined += c;
        }
    }
    if (joined != response.text)
        std::abort();
    return 0;
}
