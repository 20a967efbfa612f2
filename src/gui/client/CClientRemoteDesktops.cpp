// The client session's remote desktops, one per screen stream of the partner: binding them to the
// streams, routing the screen commands of the client thread to them, the session-level state of
// the display parameters, the partner's secure desktop and the notices of its session events.
#include "gui/client/CClient.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "core/ModuleType.h"
#include "gui/client/CRemoteDesktop.h"
#include "gui/client/ClientTabRemoteDesktopLink.h"
#include "gui/remote/ClientTabBase.h"
#include "gui/remote/ClientWindowBase.h"
#include "gui/remote/IRemoteDesktopPanel.h"
#include "ipc/CDeadlineTimer.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "session/DataStream.h"
#include "session/ParticipantDestination.h"

#include <boost/format.hpp>
#include <boost/system/error_code.hpp>

#include <climits>
#include <mutex>
#include <shared_mutex>

namespace rdgui {

using rdhelper::BCommand;
namespace LogLevel = rdhelper::LogLevel;

namespace {

// The stream type of a screen.
constexpr uint32_t kRemoteDesktopStreamTypeScreen = 2;
// Parameters of the stream subscription command.
constexpr uint8_t kRemoteDesktopSubscriptionStream = 3;
constexpr uint8_t kRemoteDesktopSubscriptionState = 4;
constexpr uint8_t kRemoteDesktopSubscriptionType = 100;
// The partner's session events (type 56, parameter 1).
constexpr uint8_t kRemoteDesktopSessionEvent = 1;

bool IsRemoteDesktopMode(uint32_t mode)
{
    using rdshared::CConnectParam;
    return mode == CConnectParam::ModeRemoteControl || mode == CConnectParam::ModeMeeting ||
           mode == CConnectParam::ModeRemoteSupport;
}

} // namespace

std::shared_ptr<CRemoteDesktop> CClient::FindRemoteDesktop(uint32_t streamId) const
{
    std::shared_lock lock(m_remoteDesktopsMutex);
    for (const auto& remoteDesktop : m_remoteDesktops)
        if (remoteDesktop->GetStreamId() == streamId || remoteDesktop->GetUpdateStreamId() == int32_t(streamId))
            return remoteDesktop;
    return nullptr;
}

std::shared_ptr<CRemoteDesktop> CClient::FindUnboundRemoteDesktop() const { return FindRemoteDesktop(0); }

void CClient::OnStreamRegistrationChanged(const rdhelper::DataStream& stream, bool registered)
{
    if (ForwardRemoteAudioStream(stream, registered))
        return;
    if (stream.type != kRemoteDesktopStreamTypeScreen)
        return;
    const rdhelper::ParticipantIdentifier own = GetMyParticipantIdentifier();
    if (own != rdhelper::ParticipantIdentifier() && stream.source == own)
        return;
    if (registered) {
        // A meeting shows the presenter's screen alone, as the registry holds the role: a screen
        // the router subscribed everybody to at its owner's word would show without it. The
        // role's arrival binds the screen then.
        if (GetConnectionMode() == rdshared::CConnectParam::ModeMeeting) {
            const auto manager = GetParticipantManager();
            if (!manager || !manager->IsPresenter(stream.source)) {
                RD_LOG_LIMITED(*m_logLimiter, L"screen of a non-presenter", LogLevel::Info,
                               boost::wformat(L"CClient: screen stream %1% of participant %2% not shown, its owner is "
                                              L"not the presenter") %
                                   stream.streamId % rdclientbase::ParticipantIdentifierText(stream.source));
                return;
            }
        }
        // Announced again (a repeated registration, or the owner's role before the registry's
        // publication): the screen keeps the remote desktop it has.
        if (stream.streamId != 0 && FindRemoteDesktop(stream.streamId)) {
            if (GetConnectionMode() == rdshared::CConnectParam::ModeMeeting && !stream.flag102)
                if (const auto manager = GetParticipantManager())
                    SubscribePresentedScreen(*manager, stream.streamId);
            return;
        }
        auto remoteDesktop = FindUnboundRemoteDesktop();
        if (remoteDesktop) {
            remoteDesktop->SetStreamId(stream.streamId);
            remoteDesktop->SetParticipantId(stream.source);
        } else if (GetRemoteDesktops().size() >= kMaxRemoteDesktops) {
            RD_LOG_LIMITED(*m_logLimiter, L"remote desktops at their limit", LogLevel::Warning,
                           boost::wformat(L"CClient: session %1% has %2% remote desktops, screen stream %3% "
                                          L"not shown") %
                               GetSessionID() % kMaxRemoteDesktops % stream.streamId);
            return;
        } else {
            remoteDesktop = CreateRemoteDesktop(stream.streamId, &stream, GetConnectionMode(), false);
        }
        if (!remoteDesktop)
            return;
        RD_LOG(LogLevel::Info, boost::wformat(L"RemoteDesktop %1%: StreamID=%2%") % remoteDesktop->GetGuid() %
                                   stream.streamId);
        // A meeting's screen reaches only its subscribers, and a presenter's screen is registered
        // without subscribing the others: the viewer that shows it asks for it, as closing it ends
        // that subscription again.
        if (GetConnectionMode() == rdshared::CConnectParam::ModeMeeting && !stream.flag102)
            if (const auto manager = GetParticipantManager())
                SubscribePresentedScreen(*manager, stream.streamId);
        return;
    }
    {
        std::lock_guard lock(m_screenSubscriptionsMutex);
        m_screenSubscriptions.erase(stream.streamId);
    }
    const auto remoteDesktop = FindRemoteDesktop(stream.streamId);
    if (!remoteDesktop || stream.streamId == 0)
        return;
    remoteDesktop->SetStreamId(0);
    remoteDesktop->SetParticipantId(rdhelper::ParticipantIdentifier());
    RD_LOG(LogLevel::Info, boost::wformat(L"RemoteDesktop %1%: StreamID=0") % remoteDesktop->GetGuid());
    // In remote control the one that shows the lowest monitor waits, unbound, for the next stream.
    if (GetConnectionMode() != rdshared::CConnectParam::ModeRemoteControl ||
        remoteDesktop->GetSelectedMonitor() <= GetLowestSelectedMonitor())
        return;
    CloseRemoteDesktop(remoteDesktop, false);
    // Closed with its stream, nothing shows it again: it leaves the session too, or a partner
    // that registers and drops streams would fill the session with them.
    std::unique_lock lock(m_remoteDesktopsMutex);
    m_remoteDesktops.erase(remoteDesktop);
}

void CClient::SubscribePresentedScreen(rdshared::CParticipantManager& manager, uint32_t streamId)
{
    // The owner and the role as the registry holds them: any participant may register a screen,
    // and the meeting shows the presenter's alone.
    rdhelper::DataStream registered;
    if (manager.GetRegisteredStream(streamId, registered) != rdshared::CParticipantManager::StatusDone)
        return;
    if (!manager.IsPresenter(registered.source)) {
        RD_LOG_LIMITED(*m_logLimiter, L"screen of a non-presenter", LogLevel::Info,
                       boost::wformat(L"CClient: screen stream %1% of participant %2% not subscribed, its owner is "
                                      L"not the presenter") %
                           streamId % rdclientbase::ParticipantIdentifierText(registered.source));
        return;
    }
    {
        std::lock_guard lock(m_screenSubscriptionsMutex);
        if (!m_screenSubscriptions.insert(streamId).second)
            return;
    }
    manager.CheckAndSubscribeNewStream(registered);
}

void CClient::OnPresenterChanged(const rdhelper::ParticipantIdentifier& participant)
{
    if (GetConnectionMode() != rdshared::CConnectParam::ModeMeeting)
        return;
    const auto manager = GetParticipantManager();
    if (!manager)
        return;
    const rdhelper::ParticipantIdentifier own = manager->GetMyParticipantIdentifier();
    if (participant == own)
        return;
    // The role as it stands now: of two quick changes the later one may be heard first.
    const bool presenter = manager->IsPresenter(participant);
    for (const auto& [streamId, registered] : manager->GetRegisteredStreams()) {
        if (registered.source != participant || registered.stream.type != kRemoteDesktopStreamTypeScreen)
            continue;
        rdhelper::DataStream stream = registered.stream;
        stream.source = registered.source;
        stream.streamId = streamId;
        if (presenter) {
            // As at the registration: the screen takes a remote desktop, which asks for it.
            OnStreamRegistrationChanged(stream, true);
            continue;
        }
        // A former presenter's screen shows no more, even where the router sends it to everybody.
        if (stream.flag102) {
            OnStreamRegistrationChanged(stream, false);
            continue;
        }
        bool asked = false;
        {
            std::lock_guard lock(m_screenSubscriptionsMutex);
            asked = m_screenSubscriptions.erase(streamId) != 0;
        }
        if (asked || registered.subscribers.count(own)) {
            RD_LOG_LIMITED(*m_logLimiter, L"screen of a former presenter", LogLevel::Info,
                           boost::wformat(L"CClient: screen stream %1% of participant %2% unsubscribed, its owner no "
                                          L"longer presents") %
                               streamId % rdclientbase::ParticipantIdentifierText(participant));
            manager->UnsubscribeStream(streamId);
        }
        OnStreamRegistrationChanged(stream, false);
    }
}

std::shared_ptr<CRemoteDesktop> CClient::CreateRemoteDesktop(uint32_t streamId, const rdhelper::DataStream* stream,
                                                             uint32_t connectionMode, bool withholdContent)
{
    const auto remoteDesktop = CRemoteDesktop::Create(
        streamId, stream ? stream->source : rdhelper::ParticipantIdentifier(), weak_from_this());
    const auto link = ClientTabRemoteDesktopLink::Factory(remoteDesktop, withholdContent);
    if (!link)
        return nullptr;
    size_t count = 0;
    {
        std::unique_lock lock(m_remoteDesktopsMutex);
        // The session's end closes the remote desktops it finds under this lock: one made after that
        // (a stream registered while the session ends) would keep its window for ever.
        if (IsFinished())
            return nullptr;
        m_remoteDesktops.insert(remoteDesktop);
        m_remoteDesktopLinks.insert(link);
        count = m_remoteDesktops.size();
    }
    RD_LOG(LogLevel::Info, boost::wformat(L"Client: RemoteDesktop %1% created (rdp-id = %2%)") %
                               remoteDesktop->GetGuid() % (count - 1));
    // The window's view mediator, which would give the link its panel, does not exist yet: the
    // registered panel factory stands in for it.
    if (const auto factory = RemoteDesktopPanelFactoryInstance.Get())
        link->SetPanel(factory->CreatePanel());
    const bool newWindow = !withholdContent && (connectionMode == rdshared::CConnectParam::ModeSessionPlayer ||
                                                connectionMode == rdshared::CConnectParam::ModeMeeting ||
                                                rdhelper::IsPelloquinModule());
    const auto tab = CreateClientTab(link, newWindow, connectionMode);
    if (tab && tab->GetOwnerWindow())
        tab->SetContentMode(GetContentMode());
    // The end may have begun while the tab was made and closed this remote desktop before its tab
    // existed: the tab and its window go now, on this thread, since the main thread may be ending.
    if (IsFinished()) {
        link->DetachRemoteDesktop();
        {
            std::unique_lock lock(m_remoteDesktopsMutex);
            m_remoteDesktops.erase(remoteDesktop);
            m_remoteDesktopLinks.erase(link);
        }
        if (tab) {
            RemoveClientTab(tab);
            if (const auto window = tab->GetWindow())
                window->RemoveTab(tab);
        }
        RD_LOG(LogLevel::Info, boost::wformat(L"Client: RemoteDesktop %1% closed with the session's end") %
                                   remoteDesktop->GetGuid());
        return nullptr;
    }
    return remoteDesktop;
}

int CClient::GetLowestSelectedMonitor() const
{
    std::shared_lock lock(m_remoteDesktopsMutex);
    int lowest = INT_MAX;
    for (const auto& remoteDesktop : m_remoteDesktops)
        lowest = std::min(lowest, int(remoteDesktop->GetSelectedMonitor()));
    return lowest;
}

void CClient::CloseRemoteDesktop(const std::shared_ptr<CRemoteDesktop>& remoteDesktop, bool end)
{
    if (!remoteDesktop)
        return;
    CancelStopCastTimer();
    if (!remoteDesktop->GetPanel() && !remoteDesktop->GetClientTab()) {
        bool remain = false;
        {
            std::unique_lock lock(m_remoteDesktopsMutex);
            m_remoteDesktops.erase(remoteDesktop);
            remain = !m_remoteDesktops.empty();
        }
        if (const uint32_t streamId = remoteDesktop->GetStreamId(); streamId != 0) {
            {
                std::lock_guard lock(m_screenSubscriptionsMutex);
                m_screenSubscriptions.erase(streamId);
            }
            BCommand subscription(kTypeStreamSubscription, BCommand::ClassMeeting);
            subscription.SetParamU32(kRemoteDesktopSubscriptionStream, streamId);
            subscription.SetParamU32(kRemoteDesktopSubscriptionState, 0);
            subscription.SetParamU8(kRemoteDesktopSubscriptionType, 0);
            if (const auto socket = GetSocket())
                socket->Send(subscription, rdshared::CPseudoSocket::SendClassSession,
                             rdshared::CPseudoSocket::DestinationService, {}, 0);
        }
        if (remain)
            UpdateClientTabs();
        else
            CloseConnection(end);
        return;
    }
    const auto link = GetRemoteDesktopLink(remoteDesktop);
    if (!link)
        return;
    link->DetachRemoteDesktop();
    std::unique_lock lock(m_remoteDesktopsMutex);
    m_remoteDesktopLinks.erase(link);
}

std::shared_ptr<ClientTabRemoteDesktopLink> CClient::GetRemoteDesktopLink(
    const std::shared_ptr<CRemoteDesktop>& remoteDesktop) const
{
    std::shared_lock lock(m_remoteDesktopsMutex);
    for (const auto& link : m_remoteDesktopLinks)
        if (link->GetRemoteDesktop() == remoteDesktop)
            return link;
    return nullptr;
}

CClient::RemoteDesktopSet CClient::GetRemoteDesktops() const
{
    std::shared_lock lock(m_remoteDesktopsMutex);
    return m_remoteDesktops;
}

CClient::RemoteDesktopLinkSet CClient::GetRemoteDesktopLinks() const
{
    std::shared_lock lock(m_remoteDesktopsMutex);
    return m_remoteDesktopLinks;
}

uint32_t CClient::StampSessionPlayerStream(BCommand& command)
{
    std::shared_ptr<CRemoteDesktop> only;
    {
        std::shared_lock lock(m_remoteDesktopsMutex);
        if (m_remoteDesktops.size() != 1)
            return 0;
        only = *m_remoteDesktops.begin();
    }
    const uint32_t streamId = only->GetStreamId();
    command.SetParamU32(BCommand::ParamStreamId, streamId);
    return streamId;
}

void CClient::ReceivedDisplayParams(const std::shared_ptr<BCommand>& command)
{
    if (!command)
        return;
    if (!m_displayParamsSeen.exchange(true)) {
        FinishActivity(L"Remote Display Parameters");
        StartActivity(L"First Screen Update", nullptr, 5000);
    }
    const uint32_t bits = command->GetParamU32(CRemoteDesktop::kParamBitsPerPixel).value;
    m_bitsPerPixel.store(bits != 0 ? bits : 32);
    const bool singleWindow = command->GetParamBool(CRemoteDesktop::kParamSingleWindow).value;
    m_singleWindow.store(singleWindow);
    m_usingSingleWindow.Set(singleWindow);
    const auto monitors = int32_t(command->GetParamU32(CRemoteDesktop::kParamMonitorCount).value);
    const int32_t count = monitors > 0 ? monitors : 1;
    m_monitorCount.store(count);
    m_countOfMonitors.Set(count);
    const uint32_t mode = GetConnectionMode();
    if (monitors >= 2 && mode != rdshared::CConnectParam::ModeSessionPlayer &&
        mode != rdshared::CConnectParam::ModeMeeting && !m_multiMonitorNoticeShown.exchange(true))
        ShowMultiMonitorNotice();
    if (const auto& params = GetConnectParam())
        params->QualitySettings.ReadFromDisplayParams(*command);
    if (m_contentMode.load() == 1 && mode != rdshared::CConnectParam::ModeSessionPlayer)
        SetContentMode(0);
}

// The notice's box belongs to the application's message boxes, which this side cannot reach yet:
// the session logs that it would be shown, once.
void CClient::ShowMultiMonitorNotice()
{
    RD_LOG(LogLevel::Info, L"CClient: IDS_MULTI_MONITOR_INFORMATION_TEXT");
}

void CClient::DispatchToRemoteDesktop(const std::shared_ptr<BCommand>& command, uint32_t streamId)
{
    const uint32_t mode = GetConnectionMode();
    const bool player = mode == rdshared::CConnectParam::ModeSessionPlayer;
    if (!command || (!player && (!IsRemoteDesktopMode(mode) || GetPartnerParticipant() == rdhelper::ParticipantIdentifier())))
        return;
    if (command->GetType() == kTypeScreenUpdate && !m_firstUpdateSeen.load() &&
        command->GetParam(CRemoteDesktop::kParamFrameEnd).length != 0 && !m_firstUpdateSeen.exchange(true))
        FinishActivity(L"First Screen Update");
    auto remoteDesktop = FindRemoteDesktop(streamId);
    // A meeting's screen is bound at its registration, and only the presenter's: the pictures of a
    // stream none shows do not take the waiting remote desktop.
    if (!remoteDesktop && mode != rdshared::CConnectParam::ModeMeeting)
        remoteDesktop = FindUnboundRemoteDesktop();
    if (!remoteDesktop && player) {
        std::shared_lock lock(m_remoteDesktopsMutex);
        if (!m_remoteDesktops.empty())
            remoteDesktop = *m_remoteDesktops.begin();
        if (remoteDesktop && streamId != 0)
            remoteDesktop->SetStreamId(streamId);
    }
    if (!remoteDesktop) {
        RD_LOG_LIMITED_IF(m_logLimiter.get(), L"unknown ClientWindow", LogLevel::Error,
                          boost::wformat(L"Received BCommand for unknown ClientWindow. StreamID: %1%") % streamId);
        return;
    }
    remoteDesktop->ProcessCommand(command);
}

void CClient::DispatchToAllRemoteDesktops(const std::shared_ptr<BCommand>& command)
{
    const uint32_t mode = GetConnectionMode();
    if (!command || (mode != rdshared::CConnectParam::ModeSessionPlayer &&
                     (!IsRemoteDesktopMode(mode) || GetPartnerParticipant() == rdhelper::ParticipantIdentifier())))
        return;
    for (const auto& remoteDesktop : GetRemoteDesktops())
        remoteDesktop->ProcessCommand(command);
}

void CClient::ReceivedSecureDesktopState(const std::shared_ptr<BCommand>& command)
{
    if (!command)
        return;
    const bool started = command->GetParamBool(0).value;
    const auto remoteDesktops = GetRemoteDesktops();
    const auto first = remoteDesktops.empty() ? nullptr : *remoteDesktops.begin();
    const auto panel = first ? first->GetPanel() : nullptr;
    if (!started) {
        if (panel)
            panel->ToggleMessage(IRemoteDesktopPanel::kNoticeSecureDesktop, false);
        RD_LOG_LIMITED(*m_logLimiter, L"remote: secure desktop finished", LogLevel::Info,
                       L"remote: secure desktop finished");
        return;
    }
    const auto socket = GetSocket();
    if (socket)
        socket->SendControl(kControlSecureDesktop, 1);
    RD_LOG_LIMITED(*m_logLimiter, L"remote: secure desktop start", LogLevel::Info, L"remote: secure desktop start");
    if (!first) {
        RD_LOG(LogLevel::Error, L"CClient: IDS_CLIENT_CONNECTION_CLOSED_BECAUSE_PARTNERS_DESKTOP_NOT_AVAILABLE");
        if (socket)
            socket->Close(false);
        return;
    }
    if (panel)
        panel->ToggleMessage(IRemoteDesktopPanel::kNoticeSecureDesktop, true);
}

void CClient::ReceivedRemoteSessionEvent(const std::shared_ptr<BCommand>& command)
{
    if (!command)
        return;
    const auto event = command->GetParamU32(kRemoteDesktopSessionEvent);
    if (event.length == 0)
        return;
    for (const auto& link : GetRemoteDesktopLinks()) {
        const auto panel = link->GetPanel();
        if (!panel)
            continue;
        switch (event.value) {
        case 3:
        case 256:
            panel->ToggleMessage(IRemoteDesktopPanel::kNoticeCannotCapture, false);
            break;
        case 4:
        case 128:
            panel->ToggleMessage(IRemoteDesktopPanel::kNoticeCannotCapture, true);
            break;
        case 512:
            panel->ToggleMessage(IRemoteDesktopPanel::kNoticeApplicationHidden, true);
            break;
        case 1024:
            panel->ToggleMessage(IRemoteDesktopPanel::kNoticeApplicationHidden, false);
            break;
        case 2048:
            panel->ToggleMessage(IRemoteDesktopPanel::kNoticeSharingStopped, true);
            if (link->GetRemoteDesktop())
                StartStopCastTimer(link);
            break;
        default:
            break;
        }
    }
}

void CClient::StartStopCastTimer(const std::shared_ptr<ClientTabRemoteDesktopLink>& link)
{
    if (IsFinished() || !m_ioTimer)
        return;
    {
        std::unique_lock lock(m_remoteDesktopsMutex);
        m_stopCastLink = link;
    }
    m_ioTimer->ExpiresAfter(std::chrono::seconds(kStopCastTimeoutSeconds));
    m_ioTimer->AsyncWait([weak = weak_from_this(), weakLink = std::weak_ptr<ClientTabRemoteDesktopLink>(link)](
                             const boost::system::error_code& error) {
        const auto self = weak.lock();
        const auto link = weakLink.lock();
        if (error || !self || !link)
            return;
        const auto remoteDesktop = link->GetRemoteDesktop();
        link->DetachRemoteDesktop();
        {
            std::unique_lock lock(self->m_remoteDesktopsMutex);
            self->m_remoteDesktopLinks.erase(link);
        }
        if (remoteDesktop)
            self->CloseRemoteDesktop(remoteDesktop, false);
    });
}

void CClient::CancelStopCastTimer()
{
    if (m_ioTimer)
        m_ioTimer->Cancel();
}

void CClient::UpdateClientTabs()
{
    ClientTabList tabs;
    {
        std::shared_lock lock(m_clientTabsMutex);
        tabs = m_clientTabs;
    }
    for (const auto& weak : tabs)
        if (const auto tab = weak.lock())
            tab->Update();
}

void CClient::SetContentMode(int32_t value)
{
    m_contentMode.store(value);
    ClientTabList tabs;
    {
        std::shared_lock lock(m_clientTabsMutex);
        tabs = m_clientTabs;
    }
    for (const auto& weak : tabs) {
        const auto tab = weak.lock();
        if (!tab)
            continue;
        tab->SetContentMode(value);
        if (value != 1)
            continue;
        if (const auto window = tab->GetOwnerWindow(); window && !window->IsVisible())
            window->ShowWindow();
    }
}

void CClient::SendPendingMouseMoves(int32_t interval)
{
    for (const auto& link : GetRemoteDesktopLinks())
        if (const auto panel = link->GetPanel())
            panel->SendPendingMouseMove(uint32_t(interval));
}

int32_t CClient::GetCountOfMonitors() const { return m_monitorCount.load(); }

bool CClient::IsUsingSingleWindow() const { return m_singleWindow.load(); }

} // namespace rdgui
