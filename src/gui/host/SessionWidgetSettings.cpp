#include "gui/host/SessionWidgetSettings.h"

#include "gui/host/CServerClientBaseGUI.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"

namespace rdgui {

uint32_t GetWidgetFlagWord(const SessionWidgetSettings& settings, uint32_t widgetType)
{
    const SessionWidgetSettings::Group* group = nullptr;
    switch (widgetType) {
    case SessionWidgetSettings::kChat: group = &settings.chat; break;
    case SessionWidgetSettings::kAudioConference: group = &settings.audioConference; break;
    case SessionWidgetSettings::kVideo: group = &settings.video; break;
    case SessionWidgetSettings::kBackMonitor: group = &settings.backMonitor; break;
    case SessionWidgetSettings::kWhiteboard: group = &settings.whiteboard; break;
    case SessionWidgetSettings::kSessionList: group = &settings.sessionList; break;
    case SessionWidgetSettings::kFileBox: group = &settings.fileBox; break;
    default: return 0;
    }
    return uint32_t((*group)[0]) | uint32_t((*group)[1]) << 8 | uint32_t((*group)[2]) << 16 |
           uint32_t((*group)[3]) << 24;
}

// The session list in both forms, and the groups a remote-control session always has; the groups
// that follow the participants' rights stay 0 until the participant list answers for them.
SessionWidgetSettings GetSessionWidgetSettings(const CServerClientBaseGUI& session)
{
    SessionWidgetSettings settings;
    settings.sessionList[0] = 1;
    settings.sessionList[1] = 1;
    const auto& params = session.GetConnectParam();
    const bool meeting = params && params->GetConnectionMode() == rdshared::CConnectParam::ModeMeeting;
    settings.meetingForm = meeting;
    settings.meeting = meeting;
    settings.titleKey = meeting ? L"IDS_WIDGET_SESSIONLIST_TITLE" : L"IDS_WIDGET_SESSIONLIST_TITLE_RC";
    settings.secondTitleKey = settings.titleKey;
    if (meeting) {
        // What the own participant's roles and rights offer; the chat opens on demand (its button
        // or a partner's message), the others at the start.
        const auto manager = session.GetParticipantManager();
        const bool options = manager && manager->CheckSessionOptions();
        settings.sessionList[2] = options ? 1 : 0;
        if (!manager)
            return settings;
        const auto own = manager->GetMyParticipantIdentifier();
        const bool presenter = manager->IsPresenter(own);
        settings.audioConference = {uint8_t(manager->HasMyAudioRight() || manager->IsOrganizer(own)), 1,
                                    uint8_t(!options), 0};
        settings.backMonitor = {uint8_t(presenter), 1, uint8_t(options), 0};
        settings.chat = {uint8_t(manager->HasChatRight(own) || manager->HasChatRight2(own)), 0, 1, 0};
        settings.fileBox = {uint8_t(manager->HasAnyFileSharingRight(own)), 1, 1, 0};
        settings.video = {uint8_t(manager->HasVideoRight(own)), 1, 1, 0};
        settings.whiteboard = {uint8_t(manager->HasWhiteboardRight(own) && !options), 1, 1, 0};
        return settings;
    }
    if (params && params->GetConnectionMode() == rdshared::CConnectParam::ModeRemoteControl) {
        settings.audioConference = {1, 0, 1, 0};
        settings.chat = {1, 0, 1, 0};
        settings.video = {1, 0, 1, 0};
        // The file box is offered to a partner that speaks the meeting protocols, unless our access
        // control keeps the partner's files from us.
        settings.fileBox[0] = uint8_t(params->ParticipantSynchronisation &&
                                      params->AccessControl.getShareFilesWithMe() ==
                                          rdclientbase::RCAccessControl::Allowed);
        settings.fileBox[3] = 1;
        // Offered where this side presents or may draw; never opened at the start, as the
        // partner's switch opens it.
        if (const auto manager = session.GetParticipantManager())
            settings.whiteboard[0] = manager->HasWhiteboardRight(manager->GetMyParticipantIdentifier()) ? 1 : 0;
    }
    return settings;
}

bool GetSessionWidgetSettingsIfSynchronised(const CServerClientBaseGUI& session, SessionWidgetSettings& settings)
{
    const auto manager = session.GetParticipantManager();
    if (!manager || manager->GetSyncState() != CServerClientBaseGUI::kSyncStateSynchronised)
        return false;
    settings = GetSessionWidgetSettings(session);
    return true;
}

} // namespace rdgui
