// The texts of the clipboard download window by their string-table key, with the numbered
// placeholders ("%1%", "%2%") filled in.
#pragma once

#include <string>
#include <vector>

namespace rddatatransceiver {

class PasteboardDownloadTexts {
public:
    static std::wstring Format(const std::wstring& key, const std::vector<std::wstring>& arguments);
};

} // namespace rddatatransceiver
