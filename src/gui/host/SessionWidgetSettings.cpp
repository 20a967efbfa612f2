#include "gui/host/SessionWidgetSettings.h"

#include "gui/host/CServerClientBaseGUI.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"

namespace rdgui {

// The session list in both forms; the per-widget groups are the widgets' own to fill in.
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
