#include "session/SystemUILanguage.h"

#include "core/TextConversion.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace rdclientbase {
namespace {

constexpr const wchar_t* kDefaultLanguage = L"en";

std::string_view Variable(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string_view(value) : std::string_view();
}

// "de_DE.UTF-8@euro" -> "de-de". Locale names are ASCII; other bytes are kept as they come.
std::string ToLanguageTag(std::string_view locale)
{
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale == "C" || locale == "POSIX")
        return {};
    std::string tag(locale);
    for (char& c : tag) {
        if (c == '_')
            c = '-';
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return tag;
}

std::string_view PreferredLocale()
{
    // LANGUAGE lists the languages in order of preference, separated by colons.
    const std::string_view languages = Variable("LANGUAGE");
    for (size_t start = 0; start < languages.size();) {
        const size_t end = std::min(languages.find(':', start), languages.size());
        if (end > start)
            return languages.substr(start, end - start);
        start = end + 1;
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const std::string_view value = Variable(name); !value.empty())
            return value;
    return {};
}

} // namespace

std::wstring GetSystemUILanguage()
{
    const std::string tag = ToLanguageTag(PreferredLocale());
    return tag.empty() ? kDefaultLanguage : rdhelper::Utf8ToWString(tag);
}

} // namespace rdclientbase
