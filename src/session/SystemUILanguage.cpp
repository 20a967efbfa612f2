#include "session/SystemUILanguage.h"

#include <cstdlib>
#include <string>

namespace rdclientbase {
namespace {

// "de_DE.UTF-8@euro" gives "de-de"; "C" and "POSIX" name no language.
std::wstring LanguageCode(std::string entry)
{
    entry = entry.substr(0, entry.find_first_of(".@"));
    if (entry.empty() || entry == "C" || entry == "POSIX")
        return {};
    std::wstring code;
    for (char c : entry) {
        if (c == '_')
            code.push_back(L'-');
        else if (c >= 'A' && c <= 'Z')
            code.push_back(wchar_t(c - 'A' + 'a'));
        else
            code.push_back(wchar_t(static_cast<unsigned char>(c)));
    }
    return code;
}

} // namespace

std::wstring GetSystemUILanguage()
{
    for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (!value || !*value)
            continue;
        const std::string text = value;
        std::wstring code = LanguageCode(text.substr(0, text.find(':')));
        if (!code.empty())
            return code;
    }
    return L"en";
}

} // namespace rdclientbase
