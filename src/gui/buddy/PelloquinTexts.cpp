#include "gui/buddy/PelloquinTexts.h"

namespace rdgui {

PelloquinTexts PelloquinTexts::Meeting()
{
    PelloquinTexts texts;
    texts.title = L"IDS_MEETING_PELLOQUIN_TITLE_P1";
    texts.askConfirmation = L"IDS_MEETING_PELLOQUIN_ASK_CONFIRMATION";
    texts.titleSecond = texts.title;
    texts.partnerRejected = L"IDS_MEETING_PELLOQUIN_PARTNER_REJECTED";
    texts.masterRejected = L"IDS_MEETING_PELLOQUIN_MASTER_REJECTED";
    texts.partnerNotAllowed = L"IDS_MEETING_PELLOQUIN_PARTNER_NOT_ALLOWED";
    texts.incompatible = L"IDS_MEETING_PELLOQUIN_MEETING_INCOMPATIBLE";
    texts.requestTimedOut = L"IDS_MEETING_PELLOQUIN_REQUEST_TIMED_OUT";
    return texts;
}

PelloquinTexts PelloquinTexts::RemoteControl()
{
    PelloquinTexts texts;
    texts.title = L"IDS_REMOTECONTROL_PELLOQUIN_TITLE_P1";
    texts.askConfirmation = L"IDS_REMOTECONTROL_PELLOQUIN_ASK_CONFIRMATION";
    texts.titleSecond = texts.title;
    texts.partnerRejected = L"IDS_REMOTECONTROL_PELLOQUIN_PARTNER_REJECTED";
    texts.masterRejected = L"IDS_REMOTECONTROL_PELLOQUIN_MASTER_REJECTED";
    texts.partnerNotAllowed = L"IDS_REMOTECONTROL_PELLOQUIN_PARTNER_NOT_ALLOWED";
    texts.incompatible = L"IDS_REMOTECONTROL_PELLOQUIN_PARTNER_INCOMPATIBLE";
    texts.requestTimedOut = L"IDS_REMOTECONTROL_PELLOQUIN_REQUEST_TIMED_OUT";
    return texts;
}

PelloquinTexts PelloquinTexts::VideoChat()
{
    PelloquinTexts texts;
    texts.title = L"IDS_VIDEOCHAT_PELLOQUIN_TITLE";
    texts.askConfirmation = L"IDS_VIDEOCHAT_PELLOQUIN_ASK_CONFIRMATION_P1";
    texts.titleSecond = texts.title;
    texts.partnerRejected = L"IDS_VIDEOCHAT_PELLOQUIN_PARTNER_REJECTED";
    texts.masterRejected = L"IDS_VIDEOCHAT_PELLOQUIN_MASTER_REJECTED";
    texts.partnerNotAllowed = L"IDS_VIDEOCHAT_PELLOQUIN_PARTNER_NOT_ALLOWED";
    // A video chat words these two as a meeting does.
    texts.incompatible = L"IDS_MEETING_PELLOQUIN_MEETING_INCOMPATIBLE";
    texts.partnerBusy = L"IDS_VIDEOCHAT_PELLOQUIN_PARTNER_BUSY";
    texts.requestTimedOut = L"IDS_MEETING_PELLOQUIN_REQUEST_TIMED_OUT";
    texts.askInvite = L"IDS_VIDEOCHAT_PELLOQUIN_ASK_INVITE_P1";
    texts.askCounterInvite = L"IDS_VIDEOCHAT_PELLOQUIN_ASK_COUNTERINVITE_P1";
    return texts;
}

} // namespace rdgui
