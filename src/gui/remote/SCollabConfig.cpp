#include "gui/remote/SCollabConfig.h"

#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"

#include <algorithm>

namespace rdgui {

namespace collabconfig {

using Answer = CServerClientBaseGUI::eSCMD_RT;

// Standard button captions of the collaboration question.
constexpr int32_t kButtonEndMeeting = 31;
constexpr int32_t kButtonLeaveMeeting = 32;
constexpr int32_t kButtonEndRemoteControl = 38;
constexpr int32_t kButtonLeaveRemoteControl = 39;

constexpr int32_t kKindMeeting = 2;
constexpr int32_t kKindRemoteControl = 3;

constexpr const wchar_t* kEndRemoteControl = L"IDS_COLLAB_DIALOG_END_REMOTECONTROL_FOR_EVERYONE";
constexpr const wchar_t* kLeaveRemoteControl = L"IDS_COLLAB_DIALOG_LEAVE_REMOTECONTROL";
constexpr const wchar_t* kEndMeeting = L"IDS_COLLAB_DIALOG_END_MEETING_FOR_EVERYONE";
constexpr const wchar_t* kLeaveMeeting = L"IDS_COLLAB_DIALOG_LEAVE_MEETING";

void SetButtons(SCollabConfigCloseDialog& dialog, const wchar_t* message, int32_t first, Answer firstAnswer,
                int32_t second = 0, Answer secondAnswer = Answer::eSCMD_RT_None)
{
    dialog.messageKey = message;
    dialog.defaultCaption = first;
    dialog.defaultResult = firstAnswer;
    dialog.otherCaption = second;
    dialog.otherResult = secondAnswer;
}

} // namespace collabconfig

bool DescribeSessionEndChoice(const std::shared_ptr<rdshared::CConnectParam>& params, SCollabConfig& config)
{
    using namespace collabconfig;
    const auto manager = params ? params->ParticipantManager : nullptr;
    if (!manager || manager->GetSyncState() != CServerClientBaseGUI::kSyncStateSynchronised)
        return false;
    const uint32_t mode = params->GetConnectionMode();
    if (mode != rdshared::CConnectParam::ModeRemoteControl && mode != rdshared::CConnectParam::ModeMeeting)
        return true;
    const auto me = manager->GetMyParticipantIdentifier();
    const bool presenter = manager->IsPresenter(me);
    const bool organizer = manager->IsOrganizer(me);
    const unsigned count = manager->GetParticipantCount();
    auto& dialog = config.closeDialog;
    if (mode == rdshared::CConnectParam::ModeRemoteControl) {
        config.kind = kKindRemoteControl;
        config.texts = PelloquinTexts::RemoteControl();
        if (count <= 2) {
            config.askCloseFirst = !presenter;
            return true;
        }
        dialog.askUser = true;
        if (presenter)
            SetButtons(dialog, kEndRemoteControl, kButtonEndRemoteControl, Answer::eSCMD_RT_EndForEveryone);
        else if (organizer)
            SetButtons(dialog, kEndRemoteControl, kButtonLeaveRemoteControl, Answer::eSCMD_RT_Leave,
                       kButtonEndRemoteControl, Answer::eSCMD_RT_EndForEveryone);
        else
            SetButtons(dialog, kLeaveRemoteControl, kButtonLeaveRemoteControl, Answer::eSCMD_RT_Leave);
        return true;
    }
    config.kind = kKindMeeting;
    config.texts = PelloquinTexts::Meeting();
    dialog.askUser = !manager->CheckSessionOptions() && count > 1;
    dialog.endForEveryone = count < 3;
    if (!organizer) {
        SetButtons(dialog, kLeaveMeeting, kButtonLeaveMeeting, Answer::eSCMD_RT_Leave);
        return true;
    }
    const auto participants = manager->GetParticipantIdentifiers();
    const auto organizers = std::count_if(participants.begin(), participants.end(),
                                          [&](const auto& id) { return manager->IsOrganizer(id); });
    if (organizers <= 1)
        SetButtons(dialog, kEndMeeting, kButtonEndMeeting, Answer::eSCMD_RT_EndForEveryone);
    else
        SetButtons(dialog, kEndMeeting, kButtonLeaveMeeting, Answer::eSCMD_RT_Leave, kButtonEndMeeting,
                   Answer::eSCMD_RT_EndForEveryone);
    return true;
}

} // namespace rdgui
