// A custom invitation template from the settings and the values the program fills in: the
// expansion ends, stays within its bound whatever the nesting, and leaves a text without
// placeholders as it is.
#include "core/PercentEncoding.h"
#include "core/TextConversion.h"
#include "gui/meeting/MailUtil.h"

#include <cstdlib>
#include <string>
#include <string_view>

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
    if (expanded != rdgui::MailUtil::ReplacePlaceholders(map, text))
        std::abort();
    if (text.size() <= rdgui::MailUtil::kMaxTextLength && text.find(L"@@") == std::wstring::npos && expanded != text)
        std::abort();
    return 0;
}
