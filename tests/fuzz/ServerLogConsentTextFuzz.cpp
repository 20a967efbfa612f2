// Feeds arbitrary partner names and folders to the host file-transfer log's question text and
// checks what the host is shown: one line per listed path (six, then "  ..."), nothing that
// breaks a line, turns text around or hides itself, and every path within its length.
#include "core/TextConversion.h"
#include "gui/host/FileTransferServerLog.h"
#include "gui/shell/LocalizedStrings.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// What must never reach the box as itself.
bool Hidden(wchar_t c)
{
    const auto u = static_cast<uint32_t>(c);
    return u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == 0x061c || (u >= 0x200b && u <= 0x200f) ||
           (u >= 0x2028 && u <= 0x202e) || (u >= 0x2060 && u <= 0x2069) || u == 0xfeff || (u >= 0xd800 && u <= 0xdfff) ||
           u > 0x10ffff;
}

std::size_t Lines(const std::wstring& text) { return std::size_t(std::count(text.begin(), text.end(), L'\n')); }

// The input's parts between 0xff bytes: the folder first, then the names.
std::vector<std::string> Parts(const uint8_t* data, size_t size)
{
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0xff)
            parts.emplace_back();
        else
            parts.back() += char(data[i]);
    }
    return parts;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using rdgui::FileTransferServerLog;
    std::vector<std::string> names = Parts(data, size);
    // The folder as wide characters of any value, the names as the partner's UTF-8.
    std::wstring folder;
    for (std::size_t i = 0; i + 4 <= names.front().size(); i += 4)
        folder += wchar_t(uint32_t(uint8_t(names.front()[i])) | uint32_t(uint8_t(names.front()[i + 1])) << 8 |
                          uint32_t(uint8_t(names.front()[i + 2])) << 16 | uint32_t(uint8_t(names.front()[i + 3])) << 24);
    names.erase(names.begin());

    const wchar_t* const key = L"IDS_FT_SERVER_UPLOAD_DENIED";
    const std::wstring question = FileTransferServerLog::ListQuestion(key, names, folder);
    const std::size_t listed = std::min(names.size(), FileTransferServerLog::kListedPaths + 1);
    if (Lines(question) != Lines(GetLocalizedWString(key)) + listed)
        std::abort();
    for (const wchar_t c : question)
        if (c != L'\n' && Hidden(c))
            std::abort();

    for (std::size_t i = 0; i < listed && i < FileTransferServerLog::kListedPaths; ++i) {
        const std::wstring shown = FileTransferServerLog::ShownText(rdhelper::Utf8ToWString(names[i]));
        if (question.find(L"  " + shown + L"\n") == std::wstring::npos)
            std::abort();
        // Each escape is at most ten characters long, the cut adds "...".
        if (shown.size() > FileTransferServerLog::kMaxShownPath + 10 + 3)
            std::abort();
    }
    if (names.size() > FileTransferServerLog::kListedPaths && question.find(L"  ...\n") == std::wstring::npos)
        std::abort();
    return 0;
}
