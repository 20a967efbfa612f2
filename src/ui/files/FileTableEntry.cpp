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

} // namespace rdgui
