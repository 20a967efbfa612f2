/*
 * Connects a session's control with its tabs and widgets. Methods that need the session take a
 * strong reference through GetClient and give up when it is empty, so after DropSession new calls
 * find nothing while one already under way keeps its reference. Widgets arrive by two routes:
 * CreateSessionWidgets goes through the settings and finds or requests each one, while
 * AttachExistingWidgets adopts those the manager already holds. The session pointer and the tab
 * list have separate mutexes, and no method here holds both at once.
 */
#include "gui/client/CClientControl.h"

#include "gui/shell/LocalizedStrings.h"
#include "gui/client/CClient.h"
#include "gui/client/SessionManagerClient.h"
#include "gui/host/SessionWidgetSettings.h"
#include "gui/remote/CWidgetManager.h"
#include "gui/remote/ClientTabBase.h"
#include "gui/remote/IRDWidget.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"

#include <algorithm>

namespace rdgui {

namespace {

using Types = SessionWidgetSettings;

// Connection parameters made for a session that a change of direction created.
constexpr uint32_t kOriginDirectionChange = 2;

// The result points into the settings passed in and must not outlive them; null means a type
// without a group.
const SessionWidgetSettings::Group* GroupOfType(const SessionWidgetSettings& settings, uint32_t type)
{
    switch (type) {
    case Types::kSessionList: return &settings.sessionList;
    case Types::kFileBox: return &settings.fileBox;
    case Types::kVideo: return &settings.video;
    case Types::kAudioConference: return &settings.audioConference;
    case Types::kWhiteboard: return &settings.whiteboard;
    case Types::kChat: return &settings.chat;
    default: return nullptr;
    }
}

// The flags of a group: available, open at the start, (unused), start hidden.
constexpr size_t kFlagAvailable = 0;
constexpr size_t kFlagOpenAtStart = 1;
constexpr size_t kFlagStartHidden = 3;

} // namespace

CClientControl::CClientControl(std::weak_ptr<CClient> session)
    : m_session(std::move(session))
{
}

CClientControl::~CClientControl() = default;

std::shared_ptr<CClient> CClientControl::GetClient() const
{
    // Locking and resetting the same weak_ptr from two threads would be a data race, hence the
    // mutex here and in DropSession.
    std::lock_guard lock(m_sessionLock);
    return m_session.lock();
}

void CClientControl::DropSession()
{
    std::lock_guard lock(m_sessionLock);
    m_session.reset();
}

std::wstring CClientControl::GetName()
{
    return GetLocalizedWString(L"IDS_CLIENT_CONTROL_NAME");
}

void CClientControl::CloseSessions(bool endForEveryone)
{
    std::vector<std::weak_ptr<ClientTabBase>> tabs;
    {
        // The loop runs on a copy with the mutex released: a close that led back to RemoveTab on
        // this thread would otherwise lock it twice.
        std::lock_guard lock(m_tabsMutex);
        tabs = m_tabs;
    }
    bool closedTab = false;
    for (const auto& entry : tabs) {
        const auto tab = entry.lock();
        if (!tab)
            continue;
        tab->SetForceEndCollaboration(endForEveryone);
        tab->RequestClose(false);
        closedTab = true;
    }
    // A session that shows no tab (not yet synchronised, or in its waiting room) has nothing the
    // close would reach: its connection closes itself.
    if (!closedTab)
        if (const auto session = GetClient())
            session->CloseConnection(endForEveryone);
}

std::shared_ptr<IRDWidget> CClientControl::GetOrCreateWidget(uint32_t type, uint8_t a, uint8_t b, uint8_t c)
{
    const auto session = GetClient();
    const auto manager = CWidgetManager::GetInstance();
    if (!session || !manager)
        return nullptr;
    // A widget that already exists is returned as it is; a, b and c count only for a new request.
    if (auto widget = manager->FindWidget(type, session))
        return widget;
    return manager->RequestClientWidget(type, session, a, b, c, 0);
}

std::shared_ptr<CServerClientBaseGUI> CClientControl::GetSession()
{
    return GetClient();
}

bool CClientControl::HasSessionId(uint32_t sessionId)
{
    const auto session = GetClient();
    return session && session->GetSessionID() == sessionId;
}

void CClientControl::AddTab(std::weak_ptr<ClientTabBase> tab)
{
    std::lock_guard lock(m_tabsMutex);
    m_tabs.insert(m_tabs.begin(), std::move(tab));
}

void CClientControl::RemoveTab(std::weak_ptr<ClientTabBase> tab)
{
    // An expired argument must stop here: its null would equal the first expired entry below and
    // erase that one.
    const auto locked = tab.lock();
    if (!locked)
        return;
    std::lock_guard lock(m_tabsMutex);
    const auto found = std::find_if(m_tabs.begin(), m_tabs.end(),
                                    [&](const auto& entry) { return entry.lock() == locked; });
    if (found != m_tabs.end())
        m_tabs.erase(found);
}

void CClientControl::CreateSessionWidgets()
{
    const auto session = GetClient();
    if (!session)
        return;
    const auto participants = session->GetParticipantManager();
    // Without a participant manager this is false, so video and whiteboard are still considered.
    const bool meetingOptions = participants && participants->CheckSessionOptions();
    const auto settings = GetSessionWidgetSettings(*session);
    CreateWidgetFromSettings(settings, Types::kSessionList);
    CreateWidgetFromSettings(settings, Types::kFileBox);
    if (!meetingOptions)
        CreateWidgetFromSettings(settings, Types::kVideo);
    CreateWidgetFromSettings(settings, Types::kAudioConference);
    if (!meetingOptions)
        CreateWidgetFromSettings(settings, Types::kWhiteboard);
    CreateWidgetFromSettings(settings, Types::kChat);
}

void CClientControl::CreateWidgetFromSettings(const SessionWidgetSettings& settings, uint32_t type)
{
    const auto* group = GroupOfType(settings, type);
    // Flags 1,1,0,1 create the widget and then hide it; 1,0,0,1 create nothing, so the hidden flag
    // has no effect.
    if (!group || !(*group)[kFlagAvailable] || !(*group)[kFlagOpenAtStart])
        return;
    const auto widget = GetOrCreateWidget(type, 0, 0, 1);
    const auto view = widget ? widget->GetView() : nullptr;
    if (view && (*group)[kFlagStartHidden])
        view->Hide(false);
}

void CClientControl::AttachExistingWidgets()
{
    if (m_widgetsAttached.load())
        return;
    const auto session = GetClient();
    const auto manager = CWidgetManager::GetInstance();
    if (!session || !manager)
        return;
    const auto widgets = manager->GetSessionWidgets(session, CWidgetManager::kAllTypes);
    const auto& params = session->GetConnectParam();
    const bool directionChanged = params && params->OriginMarker == kOriginDirectionChange;
    const bool remoteControl = params && params->GetConnectionMode() == rdshared::CConnectParam::ModeRemoteControl;
    // Both refusals leave m_widgetsAttached false. Remote control passes only after a change of
    // direction; without parameters both flags are false and existing widgets are taken over.
    if (widgets.empty() || (remoteControl && !directionChanged))
        return;
    for (const auto& widget : widgets) {
        const auto view = widget ? widget->GetView() : nullptr;
        if (!view)
            continue;
        view->Unhide(directionChanged);
        // A second widget of a type already present is unhidden but not added.
        if (!HasWidgetOfType(widget->GetType()))
            AddWidget(view, false);
    }
    ApplyWidgetOrder();
    // Set even when no widget had a view, so later calls return at the top.
    m_widgetsAttached.store(true);
}

void CClientControl::DeactivateAll()
{
    const auto manager = SessionManagerClient::getInstance();
    if (!manager)
        return;
    for (const auto& client : manager->GetClients()) {
        if (!client)
            continue;
        // An expired control or one of another class casts to null and is skipped.
        if (const auto control = std::dynamic_pointer_cast<CClientControl>(client->GetControl().lock()))
            control->Deactivate();
    }
}

} // namespace rdgui
