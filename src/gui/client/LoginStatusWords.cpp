#include "gui/client/LoginStatusWords.h"

#include "core/TextConversion.h"
#include "gui/shell/LocalizedStrings.h"

#include <map>

namespace rdgui {

std::string LoginStatusWords(const std::wstring& key)
{
    static const std::map<std::wstring, const char*> words = {
        {L"IDS_CONNECT_PROTOCOL_ERROR", "the partner ended the connection"},
        {L"IDS_STATUS_INCOMPATIBLE", "the partner's version is incompatible"},
        {L"IDS_STATUS_INCOMPATIBLE_VPN", "the partner cannot take a VPN connection"},
        {L"IDS_STATUS_AUTHENTICATED", "logged in"},
        // The last status while the connection to the partner was being made.
        {L"IDS_STATUS_CONNECTTOPARTNER", "the connection to the partner could not be made"},
        {L"IDS_STATUS_AUTHENTICATIONFAILED", "authentication failed"},
        {L"IDS_STATUS_AUTHENTICATIONREJECTED", "the partner rejected the login"},
        {L"IDS_STATUS_AUTHENTICATION_BLACKLISTED", "the partner does not accept this computer"},
        {L"IDS_STATUS_AUTHENTICATION_BLOCKED", "blocked after too many wrong passwords"},
        {L"IDS_STATUS_AUTHENTICATION_NOINCOMMING", "the partner accepts no incoming connections"},
        {L"IDS_STATUS_AUTHENTICATION_NOLANCONNECTION", "the partner accepts no LAN connections"},
        {L"IDS_STATUS_MODE_NOT_SUPPORTED", "the partner does not support this kind of connection"},
        {L"IDS_STATUS_MULTIPLE_CONNECTIONS", "the partner takes no further connection"},
        {L"IDS_QUICK_ACCESS_REJECTED", "the partner's user declined the connection"},
        {L"IDS_INCOMING_BLOCKED_DUE_MEETING", "the partner is in a meeting"},
        {L"IDS_FT_NOGUIISRUNNING", "nobody is logged in at the partner's computer"},
        {L"IDS_RESTART_ELEVATED", "the partner's program restarts"},
        {L"IDS_UAC_DENIED_AT_RESTART", "the partner's program could not restart"},
    };
    const auto found = words.find(key);
    if (found != words.end())
        return found->second;
    // Otherwise the table's sentence, which a person reads as well; never the key itself.
    if (const std::wstring text = GetLocalizedWString(key); text != key && !text.empty())
        return rdhelper::WStringToUtf8(text);
    return "the partner could not be reached";
}

} // namespace rdgui
