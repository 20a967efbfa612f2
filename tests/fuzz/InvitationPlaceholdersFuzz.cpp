// A custom invitation template from the settings and the values the program fills in: the
// expansion ends, stays within its bound whatever the nesting, leaves a text without "@@" as it is
// when every key begins so, and gives what the plain reading gives: each key in order, every match
// in the text as the keys before left it, searched on behind the inserted value.
#include "core/PercentEncoding.h"
#include "core/TextConversion.h"
#include "gui/meeting/MailUtil.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

std::wstring PlainExpansion(const rdgui::MailUtil::PlaceholderMap& map, std::wstring text)
{
    const std::size_t bound = rdgui::MailUtil::kMaxTextLength;
    text.resize(std::min(text.size(), bound));
    for (const auto& [key, value] : map) {
        if (key.empty())
            continue;
        // Every match of the key that the bound leaves in the text is replaced, then the text is cut.
        for (std::size_t at = text.find(key); at != std::wstring::npos && at < bound; at = text.find(key, at + value.size()))
            text.replace(at, key.size(), value);
        text.resize(std::min(text.size(), bound));
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Lines: the template, then key and value pairs.
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::wstring text;
    rdgui::MailUtil::PlaceholderMap map;
    size_t begin = 0;
    std::wstring key;
    for (int line = 0; begin <= input.size(); ++line) {
        const size_t end = input.find('\n', begin);
        std::wstring piece = rdhelper::Utf8ToWString(std::string(input.substr(begin, end - begin)));
        if (line == 0) {
            text = std::move(piece);
            rdhelper::PercentDecodeInPlace(text);
        } else if (line % 2 == 1) {
            key = std::move(piece);
        } else {
            // A value may be long: it is repeated to reach the bound quickly.
            std::wstring value;
            for (int i = 0; i < 64; ++i)
                value += piece;
            rdgui::MailUtil::SetPlaceholder(map, key, value);
        }
        if (end == std::string_view::npos)
            break;
        begin = end + 1;
    }
    const std::wstring expanded = rdgui::MailUtil::ReplacePlaceholders(map, text);
    if (expanded.size() > rdgui::MailUtil::kMaxTextLength)
        std::abort();
    if (expanded != PlainExpansion(map, text))
        std::abort();
    const bool ours = std::all_of(map.begin(), map.end(), [](const auto& entry) { return entry.first.rfind(L"@@", 0) == 0; });
    if (ours && text.size() <= rdgui::MailUtil::kMaxTextLength && text.find(L"@@") == std::wstring::npos && expanded != text)
        std::abort();
    return 0;
}
