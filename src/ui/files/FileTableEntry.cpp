#include "ui/files/FileTableEntry.h"

#include "gui/shell/LocalizedStrings.h"

namespace rdgui {

FileTableEntry FileTableEntry::NavigateUpwardsEntry()
{
    FileTableEntry entry;
    entry.name = kNavigateUpwardsName;
    entry.type = GetLocalizedWString(L"IDS_FT_STRING_FOLDER");
    entry.directory = true;
    entry.icon.kind = FileIcon::OfFolder;
    return entry;
}

std::wstring FileTableEntry::OneLine(const std::wstring& text)
{
    std::wstring line = text.size() > kMaxShownLength ? text.substr(0, kMaxShownLength - 1) + L'\u2026' : text;
    for (wchar_t& c : line) {
        const uint32_t u = uint32_t(c);
        const bool control = u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029;
        const bool direction = u == 0x061C || u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E) ||
                               (u >= 0x2066 && u <= 0x2069);
        if (control || direction)
            c = L'\uFFFD';
    }
    return line;
}

} // namespace rdgui
