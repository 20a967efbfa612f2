#include "gui/LocalizedStrings.h"

#include <map>

namespace {

const std::map<std::wstring, std::wstring>& Table()
{
    static const std::map<std::wstring, std::wstring> table{
        {L"IDS_OK", L"OK"},
        {L"IDS_RONDELMARK_TITLE", L"Rondelmark"},
        {L"IDS_RONDELMARK_OV_TITLE", L"Rondelmark QuickSupport"},
        {L"IDS_NO_INCOMING_CONNECTIONS", L"No incoming connections"},
        {L"IDS_ILLEGALID", L"This is not a valid partner ID."},
        {L"IDS_ID_ERROR", L"You cannot connect to your own ID."},
        {L"IDS_PRESENTATIONS_DISABLED", L"Presentations are not allowed on this computer."},
        {L"IDS_COMMAND_LINE_NOT_VALID", L"The given command line option is not allowed on this Rondelmark."},
        {L"IDS_CONNECTION_REQUESTED_CAPTION", L"Connection requested"},
        {L"IDS_CONNECTION_REQUESTED_TEXT", L"A connection is being set up. Please wait until it is ready."},
        {L"IDS_MULTIPLE_CONNECTION_CAPTION", L"Connection to the same partner"},
        {L"IDS_MULTIPLE_CONNECTION_STANDARD", L"There is already a connection to this partner. Connect once more?"},
        {L"IDS_MULTIPLE_CONNECTION_FILETRANSFER",
         L"A remote control session with this partner is running. Start a file transfer as well?"},
        {L"IDS_MULTIPLE_CONNECTION_VPN",
         L"A remote control session with this partner is running. Start a VPN connection as well?"},
        {L"IDS_MULTIPLE_CONNECTION_VPN_VPN", L"There is already a VPN connection to this partner."},
        {L"IDS_BUDDY_CHAT_MENU_CONNECT", L"Connect"},
        {L"IDS_CANCEL", L"Cancel"},
        {L"IDS_EXIT", L"Exit"},
        {L"IDS_CRITICAL_ERROR", L"Critical error"},
        {L"IDS_DESKTOP_START_FAILED",
         L"The remote session could not be started on this computer: its desktop program did not start."},
        {L"IDS_PROXY_AUTH_DESCRIPTION_TEMPLATE", L"The proxy %1% asks for a user name and a password."},
        {L"IDS_PROXY_AUTH_DESCRIPTION_MESSAGE", L"It says: %1%"},
        {L"IDS_INSTANTSUPPORT_INVALID_ASK_SUPPORTER",
         L"This support session is not valid. Please ask your supporter for a new one."},
        {L"IDS_AUTH_RETRY", L"The partner did not accept the password. Enter it again and connect."},
        {L"IDS_AUTH_RETRY_DYN_OR_FIXED_PWD",
         L"The partner did not accept the password. Enter its current password and connect again."},
        {L"IDS_AUTH_RETRY_PRES_PWD", L"The presentation password was not accepted. Enter it again and connect."},
        {L"IDS_LNG", L"en"},
        {L"IDS_MSGBOX_DONTSHOWAGAIN", L"Do not show this message again"},
        {L"IDS_UNKNOWN_REMOTE_PARTNER_NAME", L"Unknown partner"},
        {L"IDS_BUDDY_BROWSER", L"Browser"},
        {L"IDS_ACCESS_FULLACCESS", L"Allowed"},
        {L"IDS_ACCESS_CONFIRMALL", L"After confirmation"},
        {L"IDS_ACCESS_DENYALL", L"Denied"},
        {L"IDS_ACCESS_CONTROLTYPE_FULLACCESS", L"Full access"},
        {L"IDS_ACCESS_CONTROLTYPE_CONFIRMALL", L"Confirm all"},
        {L"IDS_ACCESS_CONTROLTYPE_VIEWANDSHOW", L"View and show"},
        {L"IDS_ACCESS_CUSTOM", L"Custom settings"},
        {L"IDS_ACCESS_PRESENTATION", L"Presentation"},
        {L"IDS_ACCESS_CONTROLTYPE_FTFULLACCESS", L"File transfer: full access"},
        {L"IDS_ACCESS_CONTROLTYPE_FTCONFIRMALL", L"File transfer: confirm all"},
        {L"IDS_ACCESS_CONTROLTYPE_VPNFULLACCESS", L"VPN: full access"},
        {L"IDS_ACCESS_CONTROLTYPE_VPNCONFIRMALL", L"VPN: confirm all"},
        {L"IDS_ACCESS_FILETRANSFERACCESS", L"File transfer"},
        {L"IDS_ACCESS_REMOTECONTROLACCESS", L"Remote control"},
        {L"IDS_ACCESS_DISABLEREMOTEINPUT", L"Disable remote input"},
        {L"IDS_ACCESS_CHANGESIDESALLOWED", L"Switch sides"},
        {L"IDS_ACCESS_CONTROLREMOTERD", L"Control the partner's Rondelmark"},
        {L"IDS_ACCESS_ALLOWVPN", L"VPN"},
        {L"IDS_ACCESS_ALLOWPARTNERVIEWDESKTOP", L"Partner may view my desktop"},
        {L"IDS_ACCESS_PRINTONREMOTEPRINTER_CLIENT", L"Print on the partner's printer"},
        {L"IDS_ACCESS_PRINTONMYPRINTER_SERVER", L"Print on my printer"},
        {L"IDS_COV_FILETRANSFER_TITLE_P1", L"File transfer request from %1%"},
        {L"IDS_ASK_COV_FOR_FILETRANSFER", L"%2% (account %1%) asks to transfer files with this computer. Allow?"},
        {L"IDS_REMOTE_CONTROL_PELLOQUIN_TITLE", L"Remote control request from %1%"},
        {L"IDS_ASK_FOR_QUICK_ACCESS_TEXT", L"%2% (account %1%) asks to control this computer. Allow?"},
        {L"IDS_SENDFILE_PELLOQUIN_TITLE_P1", L"%1% wants to send you files"},
        {L"IDS_SENDFILE_PELLOQUIN_ASK_CONFIRMATION", L"%2% (account %1%) wants to send files to this computer. Allow?"},
        {L"IDS_PRESENTATION_PELLOQUIN_TITLE", L"Presentation from %1%"},
        {L"IDS_ASK_FOR_QUICK_PRESENTATION_TEXT", L"%2% (account %1%) invites you to a presentation. Join?"},
        {L"IDS_STATUS_AUTHENTICATIONREJECTED", L"The connection was refused."},
        {L"IDS_MEETING_INFO_PRESENTER", L"Presenter"},
        {L"IDS_MEETING_INFO_ORGANIZER", L"Organizer"},
        {L"IDS_LOGIN_PARTNER_OLD_VERSION_TEXT",
         L"Your partner uses version %1%.%2%. Please ask your partner to update to the current version."},
        {L"IDS_PARTNER_HAS_OLD_VERSION_CAPTION", L"Partner uses an older version"},
        {L"IDS_PARTNER_NEW_MAJOR_VERSION", L"The partner's version cannot connect to this computer."},
        {L"IDS_INCOMING_BLOCKED_VIDEOCHAT", L"The partner's version cannot join this video chat."},
        {L"IDS_FT_NOGUIISRUNNING", L"File transfer is not possible: nobody is signed in at the partner's screen."},
        {L"IDS_SENDFILE_INCOMING_DENIED", L"The partner does not accept files."},
        {L"IDS_ACCESS_CONFIRMFOR", L"Confirmation for "},
        {L"IDS_ACCESS_ASKCONFIRMATION_TORECORDAUDIOVIDEO",
         L"The session is being recorded. May your video and voice be recorded too?"},
        {L"IDS_ALLOW", L"Allow"},
        {L"IDS_DENY", L"Deny"},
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
