// Fills a message text's placeholders from any texts and names: every name that a keyword takes
// is in the result as it was given, a text without placeholders comes back unchanged, and nothing
// may crash. The input is a list of texts split at NUL bytes: the message first, then the
// replacements; display names are the fallbacks themselves, or a name of the input's own.
#include "core/TextConversion.h"
#include "ui/kit/MessageBoxMediator.h"
#include "../support/QuietLogging.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rdtest::SwitchLoggingOff();
    std::vector<std::wstring> texts(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            texts.emplace_back();
        else
            texts.back().push_back(wchar_t(data[i]));
    }
    const std::wstring message = texts.front();
    const std::vector<std::wstring> replacements(texts.begin() + 1, texts.end());
    std::vector<std::wstring> names;
    const auto displayName = [&names](uint32_t accountId, const std::wstring& fallback) {
        std::wstring name = accountId % 2 ? L"%s@@" + std::to_wstring(accountId) : fallback;
        if (name.empty())
            name = rdgui::MessageBoxMediator::kUnknownUser;
        names.push_back(name);
        return name;
    };
    const std::wstring filled = rdgui::MessageBoxMediator::ReplacePlaceholders(replacements, message, displayName);
    for (const std::wstring& name : names)
        if (filled.find(name) == std::wstring::npos)
            std::abort();
    if (message.find(L'%') == std::wstring::npos && message.find(L'@') == std::wstring::npos && filled != message)
        std::abort();
    return 0;
}
