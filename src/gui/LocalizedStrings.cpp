#include "gui/LocalizedStrings.h"

#include <map>

namespace {

const std::map<std::wstring, std::wstring>& Table()
{
    static const std::map<std::wstring, std::wstring> table{
        {L"IDS_OK", L"OK"},
        {L"IDS_UNKNOWN_REMOTE_PARTNER_NAME", L"Unknown partner"},
        {L"IDS_BUDDY_BROWSER", L"Browser"},
        {L"IDS_MEETING_INFO_PRESENTER", L"Presenter"},
        {L"IDS_MEETING_INFO_ORGANIZER", L"Organizer"},
    };
    return table;
}

} // namespace

std::wstring GetLocalizedWString(const std::wstring& key)
{
    const auto& table = Table();
    const auto found = table.find(key);
    return found != table.end() ? found->second : key;
}
