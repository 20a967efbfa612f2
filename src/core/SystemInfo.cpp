/*
 * Turns what the platform layer reports into the program's own texts and codes. The processor
 * answer, version text and description are worked out on first use and kept in function statics,
 * while the country is asked for again on each call.
 */
#include "core/SystemInfo.h"

#include "core/TextConversion.h"
#include "platform/OperatingSystem.h"

namespace rdhelper {

namespace {
constexpr int32_t kLocaleCode = 4096;
} // namespace

bool IsProcessor64Bit()
{
    // A 64-bit build runs only on a 64-bit processor; otherwise ask the kernel.
    static const bool is64Bit = sizeof(void*) == 8 || rdplatform::IsMachine64Bit(rdplatform::MachineName());
    return is64Bit;
}

std::wstring FormatOSVersionString(const std::string& osVersion)
{
    // Byte by byte: the version text is ASCII.
    return L"OSX" + std::wstring(osVersion.begin(), osVersion.end()) + L"i";
}

std::wstring GetOSVersionString()
{
    static const std::wstring text = FormatOSVersionString(rdplatform::OSVersionText());
    return text;
}

std::wstring GetOSDescription()
{
    static const std::wstring text = Utf8ToWString(rdplatform::OSDescription());
    return text;
}

std::wstring CountryCodeOfLocale(const std::string& localeName)
{
    // For "de_DE.UTF-8" the separator is at 2 and the end at 5, so 5 - 2 - 1 = 2 characters are
    // taken: "DE". "C" has no separator and gives an empty text.
    const size_t separator = localeName.find('_');
    if (separator == std::string::npos)
        return {};
    const size_t end = localeName.find_first_of(".@", separator + 1);
    std::string country = localeName.substr(separator + 1, end == std::string::npos ? std::string::npos : end - separator - 1);
    if (country.size() >= 3)
        country.resize(2);
    // Only A to Z are mapped, by hand, so the result doesn't depend on the process locale.
    std::wstring lower;
    for (unsigned char c : country)
        lower += static_cast<wchar_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lower;
}

std::wstring GetCountryCode()
{
    return CountryCodeOfLocale(rdplatform::CurrentLocaleName());
}

int32_t GetLocaleCode()
{
    return kLocaleCode;
}

} // namespace rdhelper
