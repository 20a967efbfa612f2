#include "gui/host/CServerGUI.h"

#include "core/BCommand.h"
#include "core/ByteArrayTuple.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "core/RandomInRange.h"
#include "gui/client/CClient.h"
#include "gui/client/SessionManagerClient.h"
#include "gui/host/CMarker.h"
#include "gui/host/CServerControl.h"
#include "gui/host/CServerThreadInfo.h"
#include "gui/host/MultipleSessionManager.h"
#include "gui/host/SessionManagerServer.h"
#include "gui/host/WindowsSessionStateManager.h"
#include "gui/remote/CWidgetManager.h"
#include "gui/shell/GuiPropertyAnnouncement.h"
#include "gui/support/SessionManagerMeetingClient.h"
#include "gui/widgets/SidePanelWidgetManager.h"
#include "ipc/InterProcessBase.h"
#include "session/CConnectParam.h"
#include "session/CPseudoSocket.h"
#include "session/CSRPPasswordHelper.h"
#include "login/LoginRegistry.h"
#include "settings/ISettings.h"
#include "settings/Property.h"
#include "settings/Settings.h"
#include "settings/UserSettingsKeys.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/sessionwidgets/IRDWidgetWhiteboard.h"
#include "ui/widgets/CRDWidgetSessionList.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cwchar>
#include <utility>
#include <variant>
#include <vector>

namespace rdgui {

namespace {

// The user's domain, loaded in the quick-support editions too, never sent (0x10).
constexpr uint32_t kFixedPasswordFlags = 0x40000000 | rdhelper::PropertyBit::UserDomain | 0x10 |
                                         rdhelper::PropertyBit::OrvatineEditions;
constexpr uint32_t kFixedPasswordType = rdhelper::PropertyType::StorageMarker256 | rdhelper::PropertyType::Text;

using rdinterprocessbase::InterProcessBase;

wchar_t AlphabetAt(uint32_t first, uint32_t last)
{
    return CServerGUI::kPasswordAlphabet[rdhelper::RandomInRange(first, last)];
}

// `digits` characters from indexes 1-9 and `letters` from 10-33, mixed by random bits.
std::wstring DigitsAndLetters(uint32_t digits, uint32_t letters)
{
    std::wstring text;
    while (digits + letters > 0) {
        const bool digit = letters == 0 || (digits > 0 && rdhelper::RandomInRange(0, 1) == 0);
        text += digit ? AlphabetAt(1, 9) : AlphabetAt(10, 33);
        --(digit ? digits : letters);
    }
    return text;
}

std::shared_ptr<InterProcessBase> Link()
{
    return rdshared::InterProcessSharedInstance.Get();
}

} // namespace

std::shared_ptr<CServerGUI> CServerGUI::Create(std::weak_ptr<rdhelper::ISettings> settings,
                                               const std::shared_ptr<InterProcessBase>& link)
{
    const auto server = rdinterprocessbase::MakeIpcCommandHandler<CServerGUI>(std::move(settings));
    if (link) {
        server->m_link = link;
        RegisterForCommands(server, link);
    }
    return server;
}

CServerGUI::CServerGUI(std::weak_ptr<rdhelper::ISettings> settings)
    : m_settings(std::move(settings)),
      m_partnerSender([](rdhelper::BCommand& command) {
          // Released at the shut-down.
          if (const auto sessions = MultipleSessionManager::FindInstance())
              sessions->SendCommandToAllSessions(command);
      })
{
    rdshared::WindowsSessionStateManager::getInstance()->SetLogonState(rdshared::WindowsSessionStateManager::LoggedOn);
}

CServerGUI::~CServerGUI() = default;

void CServerGUI::Init()
{
    const std::weak_ptr<CServerGUI> weakSelf = weak_from_this();
    // The host panel serves the sessions that the desktop process runs: it is there once that
    // process has linked. Made on the main thread, so that the link's thread (the network side's
    // too, in a stand-alone process) does not wait for the panel.
    if (const std::shared_ptr<InterProcessBase> link = m_link.lock())
        m_processConnection = link->ConnectOnProcessConnected([weakSelf](uint32_t type) {
            if (type != InterProcessBase::ProcessTypeDesktop)
                return;
            if (const auto self = weakSelf.lock())
                self->SendMeetingBlacklist();
            CMainThreadCall::RunOrPost([weakSelf] {
                if (weakSelf.lock())
                    CServerControl::GetInstance();
            });
        });
    const std::shared_ptr<rdhelper::ISettings> settings = m_settings.lock();
    if (!settings)
        return;
    // The presentation that starts here takes the meeting's session out of its viewing window.
    m_presentationConnection = settings->ConnectChanged(
        rdshared::UserSettingsKeys::PresentationRunning,
        rdhelper::ISettings::BoolChangedSlot([weakSelf](const std::wstring& key, bool) {
            const std::shared_ptr<CServerGUI> self = weakSelf.lock();
            const std::shared_ptr<rdhelper::ISettings> held = self ? self->m_settings.lock() : nullptr;
            if (!held || !held->GetBool(key))
                return;
            CMainThreadCall::RunOrPost([weakSelf] {
                if (const auto running = weakSelf.lock())
                    running->MovePresenterClientsToHostPanel();
            });
        }));
    // The write is stored here without a change signal: SetPasswordStrength follows it at once.
    m_strengthConnection = settings->ConnectInterceptor(
        kPasswordStrength, [weakSelf](const std::wstring& key, const rdhelper::PropertyValue& value,
                                      const rdhelper::ISettings::Continuation& store) {
            const std::shared_ptr<CServerGUI> self = weakSelf.lock();
            const std::shared_ptr<rdhelper::ISettings> held = self ? self->m_settings.lock() : nullptr;
            if (!held)
                return true;
            const int32_t* proposed = std::get_if<int32_t>(&value);
            if (!proposed) {
                RD_LOG(rdhelper::LogLevel::Error,
                       L"CServerGUI: Security_PasswordStrength: not an integer value, nothing stored");
                return false;
            }
            const int32_t before = held->GetInt(key);
            const int32_t strength = self->StoredStrength(*held, *proposed);
            store(key, strength);
            if (strength != before)
                self->SetPasswordStrength(strength);
            return false;
        });
}

void CServerGUI::MovePresenterClientsToHostPanel()
{
    const std::shared_ptr<SessionManagerServer> servers = SessionManagerServer::FindInstance();
    const std::shared_ptr<SessionManagerClient> clients = SessionManagerClient::getInstance();
    const std::shared_ptr<CWidgetManager> widgets = CWidgetManager::GetInstance();
    const std::shared_ptr<CServerControl> control = CServerControl::GetInstanceIfCreated();
    if (!servers || !clients)
        return;
    for (const std::shared_ptr<CServerThreadInfo>& server : servers->GetSessions()) {
        const auto& socket = server->GetSocket();
        const std::shared_ptr<CClient> client = socket ? clients->GetClientBySessionID(socket->GetSessionID()) : nullptr;
        if (!client)
            continue;
        IControl::WidgetViewList shown;
        if (const auto clientControl = client->GetControl().lock())
            shown = clientControl->GetWidgets();
        if (widgets)
            server->RestoreClientWidgets(widgets->GetSessionWidgets(client, CWidgetManager::kAllTypes));
        client->StopForDirectionChange();
        clients->RemoveClient(client);
        if (control)
            control->SetWidgetOrder(shown);
    }
    if (control)
        control->ShowControl();
}

void CServerGUI::Shutdown()
{
    m_strengthConnection.disconnect();
    m_presentationConnection.disconnect();
    // The link is gone by now, so no new login can start: the running ones are ended.
    if (const std::shared_ptr<rdshared::LoginRegistry> logins = rdshared::LoginRegistry::GetInstance())
        logins->StopAll();
    if (const std::shared_ptr<MultipleSessionManager> sessions = MultipleSessionManager::FindInstance())
        sessions->Release();
    SessionManagerMeetingClient::Release();
    SessionManagerClient::Shutdown();
    SessionManagerServer::Shutdown();
}

int32_t CServerGUI::StoredStrength(const rdhelper::ISettings& settings, int32_t proposed) const
{
    return proposed == 0 && settings.GetBool(kAlwaysOnline) ? 1 : proposed;
}

bool CServerGUI::HandleIpcCommand(const std::shared_ptr<rdhelper::BCommand>& command)
{
    if (!command ||
        command->GetParamU8(rdhelper::BCommand::ParamCommandClass).value != rdhelper::BCommand::ClassIpcControl)
        return false;
    switch (command->GetType()) {
    case kTypeSessionEvent:
        HandleSessionEvent(*command);
        return true;
    case kTypeWhiteboard:
        PassScreenshotToWhiteboards(command);
        return true;
    case kTypeCloseQuestion:
        CloseSessionListQuestion(*command);
        return true;
    case kTypeAcknowledged19:
    case kTypeAcknowledged69:
        return true;
    default:
        return false;
    }
}

// The desktop process's screenshot goes to the whiteboards, of which only the one that asked for it
// takes it.
void CServerGUI::PassScreenshotToWhiteboards(const std::shared_ptr<rdhelper::BCommand>& command)
{
    if (command->GetParamU32(InterProcessBase::ParamSenderType).value != InterProcessBase::ProcessTypeDesktop) {
        // Another local process may send this as often as it likes.
        static rdhelper::LogRepeatLimiter refusals{[] { return std::wstring(L"CServerGUI"); }};
        RD_LOG_LIMITED(refusals, L"foreign screenshot", rdhelper::LogLevel::Error,
                       L"CServerGUI: a screenshot from another process than the desktop is dropped");
        return;
    }
    CMainThreadCall::Post([command] {
        for (const auto& widget : SidePanelWidgetManager::GetInstance()->GetWidgets(WidgetTypeWhiteboard))
            if (const auto whiteboard = std::dynamic_pointer_cast<IRDWidgetWhiteboard>(widget))
                whiteboard->OnScreenshotReceived(command);
    });
}

// The answer to a presenter change of an incoming session: the session list's boxes waiting for it
// close, its nomination time-out ends, and it shows the roles as they now are.
void CServerGUI::CloseSessionListQuestion(const rdhelper::BCommand& command)
{
    const rdhelper::ParamResult<uint32_t> id = command.GetParamU32(kParamCloseQuestionId);
    if (id.length != sizeof(uint32_t))
        return;
    CMainThreadCall::RunOrPost([id = id.value] {
        const auto widgets = CWidgetManager::GetInstance();
        if (const auto list = std::dynamic_pointer_cast<CRDWidgetSessionList>(
                widgets ? widgets->FindWidget(WidgetTypeSessionList, nullptr) : nullptr))
            list->PresenterChangeAnswered(id);
    });
}

void CServerGUI::GetCommandsToRegister(rdinterprocessbase::IpcCommandTable& table)
{
    table[rdhelper::BCommand::ClassIpcControl][kPriority].insert(
        {kTypeWhiteboard, kTypeAcknowledged19, kTypeCloseQuestion, kTypeSessionEvent, kTypeAcknowledged69});
}

void CServerGUI::HandleSessionEvent(const rdhelper::BCommand& command)
{
    const rdhelper::ParamResult<uint32_t> event = command.GetParamU32(1);
    if (event.length != sizeof(uint32_t))
        return;
    rdshared::WindowsSessionStateManager::getInstance()->setLocalWindowsSessionInfo(event.value);
    // Partners read the event among their session commands.
    rdhelper::BCommand toPartners(kTypePartnerSessionEvent, rdhelper::BCommand::ClassSession);
    toPartners.SetParamU32(1, event.value);
    PartnerSender sender;
    {
        std::lock_guard lock(m_senderLock);
        sender = m_partnerSender;
    }
    if (sender)
        sender(toPartners);
}

void CServerGUI::SetPartnerSender(PartnerSender sender)
{
    std::lock_guard lock(m_senderLock);
    m_partnerSender = std::move(sender);
}

CServerGUI::MeetingRecord CServerGUI::GetMeetingRecord(uint32_t sessionId) const
{
    std::lock_guard lock(m_meetingsLock);
    const auto found = m_meetings.find(sessionId);
    return found != m_meetings.end() ? found->second : MeetingRecord{};
}

void CServerGUI::SetMeetingRecord(uint32_t sessionId, MeetingRecord record)
{
    std::lock_guard lock(m_meetingsLock);
    m_meetings[sessionId] = std::move(record);
}

void CServerGUI::AddFixedPasswordSetting(rdhelper::Settings& settings)
{
    if (!settings.HasProperty(kFixedPassword))
        settings.AddProperty(kFixedPassword, std::wstring(), kFixedPasswordFlags, kFixedPasswordType);
}

std::wstring CServerGUI::GeneratePassword(int32_t strength)
{
    switch (strength) {
    case 1:
        return DigitsAndLetters(3, 3);
    case 4:
        return DigitsAndLetters(4, 4);
    case 2: {
        const uint32_t last = uint32_t(std::wcslen(kPasswordAlphabet)) - 1;
        std::wstring text;
        for (int i = 0; i < 10; ++i)
            text += AlphabetAt(1, last);
        return text;
    }
    default: {
        std::wstring text(1, AlphabetAt(1, 9));
        for (int i = 0; i < 3; ++i)
            text += AlphabetAt(0, 9);
        return text;
    }
    }
}

void CServerGUI::UpdateSessionPassword(bool forceNew)
{
    const std::shared_ptr<rdhelper::ISettings> settings = m_settings.lock();
    if (!settings)
        return;
    const auto storeRecord = [&](const std::wstring& password) {
        const rdhelper::ByteArrayTuple record =
            password.empty() ? rdhelper::ByteArrayTuple()
                             : rdclientbase::CSRPPasswordHelper::StorePassword(password, *settings);
        settings->SetProperty(kSessionPasswordData, record, false, rdhelper::ChangedByLogic);
    };

    const std::wstring fixed = settings->GetString(kFixedPassword);
    if (!fixed.empty()) {
        // A generated text from before is no password any more: it is not left to be shown.
        settings->SetProperty(kSessionPasswordText, std::wstring(), false, rdhelper::ChangedByLogic);
        storeRecord(fixed);
        return;
    }
    const int32_t strength = settings->GetInt(kPasswordStrength);
    std::wstring text = forceNew ? std::wstring() : settings->GetString(kSessionPasswordText);
    if (text.empty() && strength != kNoGeneratedPassword)
        text = GeneratePassword(strength);
    settings->SetProperty(kSessionPasswordText, text, false, rdhelper::ChangedByLogic);
    storeRecord(text);
}

void CServerGUI::SetPasswordStrength(int32_t strength)
{
    const std::shared_ptr<rdhelper::ISettings> settings = m_settings.lock();
    if (!settings)
        return;
    if (settings->GetInt(kPasswordStrength) != strength) {
        settings->SetProperty(kPasswordStrength, strength, false, rdhelper::ChangedByUser);
        return;
    }
    UpdateSessionPassword(true);
    if (const std::shared_ptr<InterProcessBase> link = Link())
        link->SendValueToService(GuiPropertyAnnouncement::PasswordStrength, strength);
}

void CServerGUI::BlockWindowForRemoteInput(int64_t window)
{
    bool added = false;
    {
        std::lock_guard lock(m_windowLock);
        added = m_blockedWindows.insert(window).second;
    }
    if (added)
        SendBlockedWindows();
}

void CServerGUI::UnblockWindowForRemoteInput(int64_t window)
{
    bool removed = false;
    {
        std::lock_guard lock(m_windowLock);
        removed = m_blockedWindows.erase(window) != 0;
    }
    if (removed)
        SendBlockedWindows(true);
}

void CServerGUI::SendBlockedWindows(bool evenEmpty)
{
    const std::shared_ptr<InterProcessBase> link = Link();
    if (!link)
        return;
    std::lock_guard lock(m_windowLock);
    if (m_blockedWindows.empty() && !evenEmpty)
        return;
    const std::vector<uint8_t> bytes = rdshared::DesktopGuiCommands::EncodeWindowList(m_blockedWindows);
    rdhelper::BCommand command(kTypeBlockedWindows, rdhelper::BCommand::ClassIpcControl);
    command.SetParam(rdshared::DesktopGuiCommands::kParamWindowList, bytes.data(), int32_t(bytes.size()));
    link->SendCommand(command, InterProcessBase::ProcessTypeDesktop, {}, 0, false);
}

void CServerGUI::AddWindowToMeetingBlacklist(int64_t window)
{
    {
        std::lock_guard lock(m_windowLock);
        if (std::find(m_meetingBlacklist.begin(), m_meetingBlacklist.end(), window) == m_meetingBlacklist.end() &&
            m_meetingBlacklist.size() < rdshared::DesktopGuiCommands::kMaxBlacklistWindows)
            m_meetingBlacklist.push_back(window);
    }
    SendMeetingBlacklistChange(window, true);
}

void CServerGUI::RemoveWindowFromMeetingBlacklist(int64_t window)
{
    {
        std::lock_guard lock(m_windowLock);
        m_meetingBlacklist.erase(std::remove(m_meetingBlacklist.begin(), m_meetingBlacklist.end(), window),
                                 m_meetingBlacklist.end());
    }
    SendMeetingBlacklistChange(window, false);
}

void CServerGUI::SendMeetingBlacklistChange(int64_t window, bool add)
{
    rdhelper::BCommand command(kTypeMeetingBlacklist, rdhelper::BCommand::ClassIpcControl);
    command.SetParamInt64(kParamBlacklistWindow, window);
    command.SetParamU32(kParamBlacklistAction, add ? kBlacklistAdd : kBlacklistRemove);
    SendToDesktop(command, InterProcessBase::ProcessTypeDesktop);
}

void CServerGUI::SendMeetingBlacklist()
{
    std::vector<int64_t> windows;
    {
        std::lock_guard lock(m_windowLock);
        windows = m_meetingBlacklist;
    }
    for (const int64_t window : windows)
        SendMeetingBlacklistChange(window, true);
    if (!windows.empty())
        RD_LOG(rdhelper::LogLevel::Info,
               boost::wformat(L"CServerGUI: the meeting's black list of %1% windows goes to the desktop process") %
                   windows.size());
}

void CServerGUI::OnIncomingSessionRemoved(uint32_t sessionId, bool keepOpen)
{
    // At exit the manager may be released already; none is made to remove an entry.
    bool othersRemain = true;
    if (const std::shared_ptr<SessionManagerServer> sessions = SessionManagerServer::FindInstance())
        othersRemain = sessions->RemoveSession(sessionId);
    if (!othersRemain) {
        if (const std::shared_ptr<CServerControl> control = CServerControl::GetInstanceIfCreated()) {
            RD_LOG(rdhelper::LogLevel::Info, L"CServerGUI: no incoming session is left; the host panel closes");
            control->Release();
        }
    }
    if (keepOpen)
        return;
    rdhelper::BCommand command(kTypeTerminateSession, rdhelper::BCommand::ClassSessionControl);
    command.SetParamU32(kParamSessionId, sessionId);
    SendToDesktop(command, InterProcessBase::ProcessTypeService | InterProcessBase::ProcessTypeDesktop);
}

void CServerGUI::SetControlItemsFlag(bool hidden)
{
    if (const std::shared_ptr<CServerControl> control = CServerControl::GetInstanceIfCreated())
        for (const std::shared_ptr<CMarker>& marker : control->GetMarkers())
            marker->SetHidden(hidden);
}

std::shared_ptr<CMarker> CServerGUI::GetParticipantMarker(const rdhelper::ParticipantIdentifier& participant)
{
    const std::shared_ptr<CServerControl> control = CServerControl::GetInstanceIfCreated();
    return control ? control->GetMarker(participant) : nullptr;
}

void CServerGUI::PostDisplayState(uint32_t sessionId, int32_t state)
{
    CMainThreadCall::Post([self = shared_from_this(), sessionId, state] { self->HandleDisplayState(sessionId, state); });
}

void CServerGUI::HandleDisplayState(uint32_t sessionId, int32_t state)
{
    const std::shared_ptr<SessionManagerClient> clients = SessionManagerClient::getInstance();
    const std::shared_ptr<CClient> client = clients ? clients->GetClientBySessionID(sessionId) : nullptr;
    if (!client || client->GetConnectionMode() != rdshared::CConnectParam::ModeMeeting)
        return;
    client->SetDisplayState(state);
    switch (state) {
    case kDisplayStateActive:
        client->SetRemoteDisplayActive(true);
        break;
    case kDisplayStateFirstActive:
        if (m_displayStateFlag)
            client->SetRemoteDisplayActive(true);
        break;
    case kDisplayStateInactive:
        client->SetRemoteDisplayActive(false);
        break;
    default:
        break;
    }
    m_displayStateFlag = false;
}

void CServerGUI::SendToDesktop(rdhelper::BCommand& command, uint32_t destinationMask)
{
    if (const std::shared_ptr<InterProcessBase> link = Link())
        link->SendCommand(command, destinationMask, {}, 0, false);
}

} // namespace rdgui
