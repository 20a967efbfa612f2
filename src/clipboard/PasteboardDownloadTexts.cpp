#include "clipboard/PasteboardDownloadTexts.h"

#include "gui/shell/LocalizedStrings.h"

namespace rddatatransceiver {

std::wstring PasteboardDownloadTexts::Format(const std::wstring& key, const std::vector<std::wstring>& arguments)
{
    const std::wstring pattern = GetLocalizedWString(key);
    // One pass over the pattern: an argument holding "%2%" is not filled in again.
    std::wstring text;
    for (size_t at = 0; at < pattern.size();) {
        if (pattern[at] == L'%') {
            const size_t end = pattern.find(L'%', at + 1);
            if (end != std::wstring::npos && end > at + 1 && end - at <= 3) {
                const std::wstring digits = pattern.substr(at + 1, end - at - 1);
                if (digits.find_first_not_of(L"0123456789") == std::wstring::npos) {
                    const size_t n = size_t(std::stoul(digits));
                    if (n >= 1 && n <= arguments.size()) {
                        text += arguments[n - 1];
                        at = end + 1;
                        continue;
                    }
                }
            }
        }
        text += pattern[at++];
    }
    return text;
}

} // namespace rddatatransceiver
