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
        {L"IDS_LOGIN_PARTNER_OLD_VERSION_TEXT",
         L"Your partner uses version %1%.%2%. Please ask your partner to update to the current version."},
        {L"IDS_PARTNER_HAS_OLD_VERSION_CAPTION", L"Partner uses an older version"},
        {L"IDS_PARTNER_NEW_MAJOR_VERSION", L"The partner's version cannot connect to this computer."},
        {L"IDS_INCOMING_BLOCKED_VIDEOCHAT", L"The partner's version cannot join this video chat."},
        {L"IDS_FT_NOGUIISRUNNING", L"File transfer is not possible: nobody is signed in at the partner's screen."},
        {L"IDS_SENDFILE_INCOMING_DENIED", L"The partner does not accept files."},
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
