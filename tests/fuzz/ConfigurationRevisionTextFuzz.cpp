// The configuration server's revision text: whatever the body, reading it never throws and gives
// what a plain reading of the rule gives (line breaks removed anywhere, an optional sign, decimal
// digits within 32 bits, a negative value wrapped), and nothing for a body past the bound.
#include "gui/customizable/CustomConfigurationUpdater.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string body(reinterpret_cast<const char*>(data), size);
    uint32_t revision = 0xdeadbeef;
    std::string error;
    const bool read = rdcustomizable::ParseRevisionText(body, revision, error);

    std::string text;
    for (char c : body)
        if (c != '\r' && c != '\n')
            text += c;
    bool expected = body.size() <= rdcustomizable::kMaxRevisionTextBytes;
    const bool sign = !text.empty() && (text[0] == '+' || text[0] == '-');
    const std::string digits = sign ? text.substr(1) : text;
    expected = expected && !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
    uint64_t value = 0;
    for (size_t i = 0; expected && i < digits.size(); ++i) {
        value = value * 10 + uint64_t(digits[i] - '0');
        expected = value <= UINT32_MAX;
    }
    if (read != expected || (!read && (revision != 0xdeadbeef || error.empty())))
        std::abort();
    if (read && revision != (text[0] == '-' ? uint32_t(0u - uint32_t(value)) : uint32_t(value)))
        std::abort();
    return 0;
}
