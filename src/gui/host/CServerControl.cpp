#include "gui/host/CServerControl.h"

#include "core/Logging.h"
#include "gui/shell/LocalizedStrings.h"
#include "gui/host/CMarker.h"
#include "gui/host/CServerThreadInfo.h"
#include "gui/host/ServerControlPanel.h"
#include "gui/host/SessionManagerServer.h"
#include "gui/remote/CWidgetManager.h"
#include "gui/remote/IRDWidget.h"
#include "gui/shell/GuiSingletons.h"
#include "gui/shell/InterProcessGUI.h"
#include "session/CEventHub.h"
#include "session/CEventProperties.h"
#include "session/EventType.h"
#include "ui/kit/CMainThreadCall.h"

namespace rdgui {

namespace cservercontrol {

std::mutex g_hostControlLock;
// Never destroyed: sessions and posted steps may still reach it while the process ends.
std::shared_ptr<CServerControl>& g_hostControl = *new std::shared_ptr<CServerControl>;

} // namespace cservercontrol

using namespace cservercontrol;

CServerControl::CServerControl() = default;
CServerControl::~CServerControl() = default;

std::shared_ptr<CServerControl> CServerControl::GetInstance()
{
    std::shared_ptr<CServerControl> instance;
    bool made = false;
    {
        std::lock_guard lock(g_hostControlLock);
        if (!g_hostControl) {
            g_hostControl = rdinterprocessbase::MakeIpcCommandHandler<ServerControlPanel>();
            RegisterForCommands(g_hostControl, InterProcessGUIInstance.Get());
            made = true;
        }
        instance = g_hostControl;
    }
    // The panel is made on the main thread, which may itself be waiting for the lock above: the
    // maker waits for it outside the lock. Until then the control has no panel.
    if (made) {
        RD_LOG(rdhelper::LogLevel::Info, L"CServerControl: the host control is made");
        instance->FollowParticipantRemovals();
        instance->MakePanel();
    }
    instance->OnInstanceRequested();
    return instance;
}

void CServerControl::MakePanel()
{
    // The link and the network side start before the interface's loop runs: a desktop process or
    // a session arriving then would otherwise leave the one host control without a panel for good.
    const std::shared_ptr<IMainThreadLoop> loop = CMainThreadCall::GetLoop();
    if (loop && !loop->IsRunning() && !loop->IsLoopThread()) {
        const auto self = std::static_pointer_cast<CServerControl>(shared_from_this());
        if (CMainThreadCall::Post([self] { self->Init(kControlName); })) {
            RD_LOG(rdhelper::LogLevel::Info, L"CServerControl: the host panel is made once the main thread runs");
            return;
        }
    }
    Init(kControlName);
}

std::shared_ptr<CServerControl> CServerControl::GetInstanceIfCreated()
{
    std::lock_guard lock(g_hostControlLock);
    return g_hostControl;
}

std::shared_ptr<IRDWidget> CServerControl::GetOrCreateWidget(uint32_t type, uint8_t a, uint8_t b, uint8_t)
{
    const auto manager = CWidgetManager::GetInstance();
    if (!manager)
        return nullptr;
    // A control that no shared pointer holds any more has nothing to own the widget.
    const std::shared_ptr<CControlBase> self = weak_from_this().lock();
    if (!self) {
        RD_LOG(rdhelper::LogLevel::Error, L"CServerControl::CreateWidget: the control is gone, no widget made");
        return nullptr;
    }
    return manager->RequestClientWidget(type, GetSession(), b, false, true, a);
}

void CServerControl::SetConnectionMode(int) {}

std::shared_ptr<CServerClientBaseGUI> CServerControl::GetSession()
{
    const auto manager = SessionManagerServer::FindInstance();
    return manager ? manager->GetFirstServerThread() : nullptr;
}

std::wstring CServerControl::GetName() { return GetLocalizedWString(kNameKey); }

bool CServerControl::HasSessionId(uint32_t sessionId)
{
    const auto manager = SessionManagerServer::FindInstance();
    return manager && manager->FindServerThreadInfo(sessionId) != nullptr;
}

void CServerControl::CloseSessions(bool endMeeting)
{
    if (const auto manager = SessionManagerServer::FindInstance())
        manager->CloseAllServerThreads(endMeeting);
}

std::shared_ptr<CMarker> CServerControl::FindMarker(const rdhelper::ParticipantIdentifier& participant) const
{
    std::lock_guard lock(m_markersLock);
    const auto found = m_markers.find(participant);
    return found == m_markers.end() ? nullptr : found->second;
}

std::shared_ptr<CMarker> CServerControl::GetMarker(const rdhelper::ParticipantIdentifier& participant)
{
    if (auto marker = FindMarker(participant))
        return marker;
    const std::weak_ptr<CControlBase> weak = weak_from_this();
    CMainThreadCall::RunAndWait([weak, participant] {
        if (const auto self = std::dynamic_pointer_cast<CServerControl>(weak.lock()))
            self->CreateMarker(participant);
    });
    return FindMarker(participant);
}

void CServerControl::CreateMarker(const rdhelper::ParticipantIdentifier& participant)
{
    std::lock_guard lock(m_markersLock);
    if (!m_markers.contains(participant))
        m_markers.emplace(participant, ::rdgui::CreateMarker());
}

void CServerControl::FollowParticipantRemovals()
{
    const auto hub = rdshared::CEventHub::GetInstance();
    if (!hub)
        return;
    const std::weak_ptr<CControlBase> weak = weak_from_this();
    m_participantRemoved = hub->Connect(
        rdshared::EVENT_MEETING_REMOVED_PARTICIPANT,
        [weak](rdshared::eEventType, const std::shared_ptr<rdshared::CEventProperties>& properties) {
            const auto self = std::dynamic_pointer_cast<CServerControl>(weak.lock());
            if (!self || !properties)
                return;
            const auto id = uint64_t(properties->GetInt64(rdshared::EventParam::ParticipantID));
            self->DropMarker(rdhelper::ParticipantIdentifier(uint32_t(id), int32_t(uint32_t(id >> 32))));
        });
}

void CServerControl::NotifyServerControlEntries(bool value)
{
    for (const auto& view : GetWidgets())
        if (const auto widget = view ? view->GetWidget() : nullptr)
            widget->OnServerControlNotification(value);
}

void CServerControl::DropMarker(const rdhelper::ParticipantIdentifier& participant)
{
    std::shared_ptr<CMarker> marker;
    {
        std::lock_guard lock(m_markersLock);
        const auto found = m_markers.find(participant);
        if (found == m_markers.end())
            return;
        marker = std::move(found->second);
        m_markers.erase(found);
    }
    // Its label goes outside the lock: the marker's destructor hands it to the main thread.
    marker.reset();
}

std::vector<std::shared_ptr<CMarker>> CServerControl::GetMarkers() const
{
    std::vector<std::shared_ptr<CMarker>> markers;
    std::lock_guard lock(m_markersLock);
    for (const auto& [participant, marker] : m_markers)
        markers.push_back(marker);
    return markers;
}

} // namespace rdgui
