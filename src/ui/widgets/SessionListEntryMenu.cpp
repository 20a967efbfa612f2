#include "ui/widgets/SessionListEntryMenu.h"

#include "session/CConnectParam.h"
#include "ui/widgets/ISessionListParticipantEntry.h"

namespace rdgui {

namespace {

using E = ISessionListParticipantEntry;

// The right kind each rights item switches.
uint32_t MenuRightOf(uint32_t tag)
{
    switch (tag) {
    case SessionListEntryMenu::kAllowPoint: return E::kRightPoint;
    case SessionListEntryMenu::kAllowDraw: return E::kRightDraw;
    case SessionListEntryMenu::kAllowAudio: return E::kRightAudio;
    case SessionListEntryMenu::kAllowVideo: return E::kRightVideo;
    case SessionListEntryMenu::kAllowChat: return E::kRightChat;
    case SessionListEntryMenu::kAllowFiles: return E::kRightFiles;
    default: return 0;
    }
}

} // namespace

SessionListEntryMenu SessionListEntryMenu::Open(const ISessionListParticipantEntry& entry, uint32_t connectionMode)
{
    SessionListEntryMenu menu;
    menu.ticked[kAllowControl] = entry.GetRemoteControlState() == E::kShownOn;
    for (uint32_t tag = kAllowPoint; tag <= kAllowFiles; ++tag)
        menu.ticked[tag] = entry.HasRights(MenuRightOf(tag), E::kRightBit);
    menu.hidden[kChat] = entry.GetChatState(1) != E::kShownOn;
    menu.hidden[kRename] = !entry.CanRename();
    menu.hidden[kAddContact] = !entry.CanAddContact();
    menu.hidden[kNominateOrganizer] = !entry.CanNominate(E::kRoleOrganizer);
    menu.hidden[kNominatePresenter] = !entry.CanNominate(E::kRolePresenter);
    menu.hidden[kChangeDirection] = !entry.CanChangeDirection();
    menu.hidden[kAllowControl] = entry.GetRemoteControlState() == E::kNotShown;
    menu.hidden[kAllowPoint] = menu.hidden[kAllowDraw] = !entry.CanChangeRights(0);
    for (const uint32_t tag : {kAllowAudio, kAllowVideo, kAllowChat, kAllowFiles})
        menu.hidden[tag] = !entry.CanChangeRights(1);
    menu.hidden[kConnectionInfo] = !entry.CanShowPreferences();
    menu.hidden[kClose] = !entry.CanClose();
    menu.closeTitleKey = connectionMode == rdshared::CConnectParam::ModeMeeting ? L"IDS_REMOVE_PARTICIPANT" : L"IDS_CLOSE";
    return menu;
}

bool SessionListEntryMenu::Select(ISessionListParticipantEntry& entry, uint32_t tag, bool ticked)
{
    switch (tag) {
    case kChat: entry.OpenChat(); break;
    case kRename: return true;
    case kAddContact: entry.AddContact(); break;
    case kNominateOrganizer: entry.NominateOrganizer(); break;
    case kNominatePresenter:
    case kChangeDirection: entry.ChangePresenter(); break;
    case kAllowControl: entry.SetRemoteControl(entry.GetRemoteControlState() != E::kShownOn); break;
    case kAllowAudio: entry.SetRights(E::kRightAudio, E::kRightBit, !entry.HasRights(E::kRightAudio, E::kRightBit)); break;
    case kAllowPoint:
    case kAllowDraw:
    case kAllowVideo:
    case kAllowChat:
    case kAllowFiles: entry.SetRights(MenuRightOf(tag), E::kRightBit, !ticked); break;
    case kConnectionInfo: entry.ShowConnectionInfo(); break;
    case kClose: entry.Close(); break;
    default: break;
    }
    return false;
}

} // namespace rdgui
