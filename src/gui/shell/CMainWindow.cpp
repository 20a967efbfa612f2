#include "gui/shell/CMainWindow.h"

#include "core/Logging.h"
#include "core/ModuleType.h"
#include "gui/host/CServerGUI.h"
#include "gui/host/ServerGUIInterface.h"
#include "gui/shell/LocalizedStrings.h"
#include "gui/client/SessionManagerClient.h"
#include "gui/shell/GuiSingletons.h"
#include "gui/shell/InterProcessGUI.h"
#include "gui/shell/MainWindowGuiCommandHandler.h"
#include "gui/support/InstantSupportCase.h"
#include "session/AccessControlHelpers.h"
#include "session/CConnectParam.h"
#include "session/CGUIStateBeacon.h"
#include "session/CGUIStateBeaconCommon.h"
#include "session/CIPCMessageBox.h"
#include "session/ClientSettingsKeys.h"
#include "session/ClientTextHelpers.h"
#include "session/IMessageBox.h"
#include "settings/Settings.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/kit/IDialogViews.h"
#include "ui/shell/IMainWindowController.h"
#include "ui/shell/NotificationPool.h"
#include "ui/kit/CGUIStateManager.h"
#include "ui/kit/CIDLabelContent.h"
#include "platform/LocalNetwork.h"
#include "core/TextConversion.h"

#include <boost/format.hpp>

#include <exception>
#include <initializer_list>
#include <stdexcept>

namespace rdgui {

namespace LogLevel = rdhelper::LogLevel;
namespace Keys = rdclientbase::ClientSettingsKeys;
using rdshared::IMessageBox;
using rdshared::TextKey;

namespace {

constexpr const wchar_t* kTitle = L"IDS_RONDELMARK_TITLE";

// The calls into a controller that this thread is making: a thread that sets the controller from
// within one does not wait for itself.
thread_local uint32_t t_controllerUsesHere = 0;

std::shared_ptr<rdshared::UserSettings> Settings() { return rdshared::UserSettingsInstance.Get(); }

bool ReadBool(const wchar_t* key)
{
    const auto settings = Settings();
    return settings && settings->GetBool(key);
}

int32_t ReadInt(const wchar_t* key)
{
    const auto settings = Settings();
    return settings ? settings->GetInt(key) : 0;
}

std::wstring ReadString(const wchar_t* key)
{
    const auto settings = Settings();
    return settings ? settings->GetString(key) : std::wstring();
}

void Write(const wchar_t* key, const rdhelper::PropertyValue& value)
{
    if (const auto settings = Settings())
        settings->SetProperty(key, value, false, rdhelper::ChangedByLogic);
}

// A box shown modally; the pressed button, NoButton when no box could be shown. Button kinds in
// the order default, alternate; 0 leaves one out.
int ShowModalBox(const wchar_t* title, const std::wstring& text, bool textIsKey, std::initializer_list<int> buttons,
                 int cancelButton = -1, int icon = 0)
{
    const std::shared_ptr<IDialogViews> views = IDialogViews::Registered();
    const std::shared_ptr<IMessageBox> box = views ? views->CreateMessageBox() : nullptr;
    if (!box) {
        RD_LOG(LogLevel::Warning, L"CMainWindow: no dialog views, box '" + text + L"' not shown");
        return IMessageBox::NoButton;
    }
    box->SetTitle(TextKey(title));
    if (textIsKey)
        box->SetMessage(TextKey(text));
    else
        box->SetMessage(text);
    if (icon != 0)
        box->SetIcon(icon);
    int index = 0;
    for (const int kind : buttons) {
        if (const auto key = rdshared::CIPCMessageBox::StandardButtonKey(kind)) {
            if (index == 0)
                box->SetDefaultButton(TextKey(*key), {});
            else
                box->SetAlternateButton(TextKey(*key), {});
        }
        ++index;
    }
    if (cancelButton >= 0)
        box->SetCancelButton(cancelButton);
    return box->ShowModal();
}

void ShowOkBox(const wchar_t* text) { ShowModalBox(kTitle, text, true, {1}); }

std::wstring OwnIdText()
{
    const int32_t id = ReadInt(Keys::kClientIdOfSession);
    return std::to_wstring(static_cast<uint32_t>(id));
}

std::wstring PartnerIdOf(const rdshared::CConnectParam& params)
{
    if (!params.PartnerText.empty())
        return params.PartnerText;
    return params.PartnerID != 0 ? std::to_wstring(params.PartnerID) : std::wstring();
}

std::vector<std::wstring> DefaultLocalAddresses()
{
    std::vector<std::string> addresses;
    int error = 0;
    rdplatform::ListLocalIPv4Addresses(addresses, error);
    std::vector<std::wstring> wide;
    for (const std::string& address : addresses)
        if (address.rfind("127.", 0) != 0)
            wide.push_back(rdhelper::Utf8ToWString(address));
    return wide;
}

} // namespace

std::shared_ptr<CMainWindow> CMainWindow::Create() { return Create(Services{}); }

std::shared_ptr<CMainWindow> CMainWindow::Create(Services services)
{
    RD_LOG(LogLevel::Verbose, L"CMainWindow::Create");
    std::shared_ptr<CMainWindow> window(new CMainWindow(std::move(services)));
    window->m_self = window;
    return window;
}

CMainWindow::CMainWindow(Services services)
    : m_stateManager(CGUIStateManager::Create(InterProcessGUIInstance.Get())), m_services(std::move(services))
{
    if (!m_services.sendValueToService)
        m_services.sendValueToService = [](uint32_t usage, int64_t value) {
            if (const auto link = InterProcessGUIInstance.Get())
                link->SendValueToService(usage, value);
        };
    if (!m_services.localIPv4Addresses)
        m_services.localIPv4Addresses = DefaultLocalAddresses;
    if (!m_services.makeBeacon)
        m_services.makeBeacon = [](int32_t kind, int32_t detail) -> std::shared_ptr<rdclientbase::CGUIStateBeacon> {
            return std::make_shared<rdshared::CGUIStateBeaconCommon>(kind, detail, true);
        };
    if (!m_services.canBeReused)
        m_services.canBeReused = [](int32_t notificationId, uint32_t flags) {
            return NotificationPool::sharedInstance().canBeReused(uint32_t(notificationId), flags);
        };
    if (!m_services.showNotification)
        m_services.showNotification = [](const std::shared_ptr<TrayNotificationData>& data, double timeoutSeconds,
                                          bool inProgress) {
            // Both handlers keep the data alive while the pool holds them.
            NotificationPool::sharedInstance().showNotificationFromTrayNotification(
                data->message, data->title, uint32_t(data->notificationId), timeoutSeconds, inProgress,
                [data] {
                    if (data->closeCallback)
                        data->closeCallback();
                },
                [data] {
                    if (data->windowClickCallback)
                        data->windowClickCallback();
                },
                data->flags, data->accountId, rdhelper::WStringToUtf8(data->pictureURL), uint32_t(data->iconType),
                data->cancelAction ? NotificationPool::Handler([data] { data->cancelAction(); })
                                   : NotificationPool::Handler());
        };
    if (!m_services.dismissNotification)
        m_services.dismissNotification = [](int32_t notificationId) {
            NotificationPool::sharedInstance().dismissNotificationWithId(uint32_t(notificationId));
        };
    if (!m_services.terminate)
        m_services.terminate = [] { RD_LOG(LogLevel::Info, L"CMainWindow: terminating"); };
    if (const auto link = InterProcessGUIInstance.Get())
        m_commandHandler = MainWindowGuiCommandHandler::Create(link);
}

CMainWindow::~CMainWindow()
{
    m_subscriptions.clear();
    m_stateManager.reset();
    m_supportCase.reset();
}

void CMainWindow::SetMainWindowController(IMainWindowController* controller)
{
    {
        std::unique_lock lock(m_controllerLock);
        m_controller = controller;
        // A use on this very thread (a controller call that sets another) cannot end while it waits.
        m_controllerIdle.wait(lock, [&] { return m_controllerUses <= t_controllerUsesHere; });
    }
    m_subscriptions.clear();
    const auto settings = Settings();
    if (!controller || !settings)
        return;
    for (const wchar_t* key : {rdshared::UserSettingsKeys::SessionPasswordText, Keys::kPermanentPassword, Keys::kSecurity_PasswordStrength,
                               Keys::kClientIdOfSession, Keys::kIs_Logged_In, Keys::kGeneral_DirectLAN, Keys::kLanOnly,
                               Keys::kNetworkAvail, Keys::kSecurity_AcceptIncoming, Keys::kCOVPasswordData})
        m_subscriptions.emplace_back(settings->ConnectChanged(
            key, [self = m_self](const std::wstring&, const rdhelper::PropertyValue&) {
                if (const auto window = self.lock())
                    window->UpdatePassword();
            }));
    UpdatePassword();
    m_subscriptions.emplace_back(settings->ConnectChanged(
        rdshared::UserSettingsKeys::CGSIDLabelContent, [self = m_self](const std::wstring&, int32_t) {
            if (const auto window = self.lock())
                window->IdLabelContentChanged();
        }));
    m_subscriptions.emplace_back(settings->ConnectChanged(
        rdshared::UserSettingsKeys::CGSComplexStatus, [self = m_self](const std::wstring&, const rdhelper::PropertyValue&) {
            if (const auto window = self.lock())
                window->ComplexStatusChanged();
        }));
    m_stateManager->AddState(CIDLabelContent::Create(settings));
    m_stateManager->RegisterAllStates();
    // The label shows what the key holds from the start, not only after its first change.
    IdLabelContentChanged();
    ComplexStatusChanged();
}

void CMainWindow::SetConnectionServices(decltype(Services::startConnection) start,
                                        decltype(Services::outgoingConnectionMode) outgoingMode)
{
    m_services.startConnection = std::move(start);
    m_services.outgoingConnectionMode = std::move(outgoingMode);
}

IMainWindowController* CMainWindow::GetMainWindowController() const
{
    std::lock_guard lock(m_controllerLock);
    return m_controller;
}

bool CMainWindow::WithController(const std::function<void(IMainWindowController&)>& use) const
{
    IMainWindowController* controller = nullptr;
    {
        std::lock_guard lock(m_controllerLock);
        if (!m_controller)
            return false;
        controller = m_controller;
        ++m_controllerUses;
    }
    ++t_controllerUsesHere;
    struct Done {
        const CMainWindow& window;
        ~Done()
        {
            --t_controllerUsesHere;
            {
                std::lock_guard lock(window.m_controllerLock);
                --window.m_controllerUses;
            }
            window.m_controllerIdle.notify_all();
        }
    } done{*this};
    use(*controller);
    return true;
}

bool CMainWindow::IsVisible() const
{
    bool visible = false;
    WithController([&](IMainWindowController& controller) { visible = controller.IsVisible(); });
    return visible;
}

int64_t CMainWindow::GetWindowNumber() const
{
    int64_t number = 0;
    WithController([&](IMainWindowController& controller) { number = controller.WindowNumber(); });
    return number;
}

void CMainWindow::ShowWindow()
{
    CMainThreadCall::RunOrPost([self = m_self] {
        if (const auto window = self.lock())
            window->WithController([](IMainWindowController& controller) { controller.ShowWindow(); });
    });
}

void CMainWindow::Miniaturize()
{
    WithController([](IMainWindowController& controller) { controller.Miniaturize(); });
}

void CMainWindow::Deminiaturize()
{
    WithController([](IMainWindowController& controller) { controller.Deminiaturize(); });
}

bool CMainWindow::ShouldShowDynamicPassword() const
{
    const int32_t id = ReadInt(Keys::kClientIdOfSession);
    const bool ka = ReadBool(Keys::kIs_Logged_In);
    const bool lanAllowed = ReadBool(Keys::kGeneral_DirectLAN);
    const bool lanOnly = ReadBool(Keys::kLanOnly);
    const bool networkState = ReadBool(Keys::kNetworkAvail);
    const bool allowIncoming = ReadBool(Keys::kSecurity_AcceptIncoming);
    const bool dynPw = ReadInt(Keys::kSecurity_PasswordStrength) != kNoRandomPassword;
    const bool unreachable =
        lanOnly ? !networkState : (id == 0 || !ka) ? (lanAllowed ? !networkState : true) : false;
    if (dynPw && allowIncoming && !unreachable)
        return true;
    RD_LOG(LogLevel::Info, boost::wformat(L"CMainWindow::ShouldShowDynamicPassword(): dynPw=%1% allowIncoming=%2% "
                                          L"id=%3% ka=%4% lanAllowed=%5% lanOnly=%6% networkState=%7%") %
                               dynPw % allowIncoming % id % ka % lanAllowed % lanOnly % networkState);
    return false;
}

void CMainWindow::UpdatePassword()
{
    if (!ReadString(Keys::kServerPasswordAES).empty())
        m_services.sendValueToService(kUsagePermanentPassword, 1);
    const bool show = ShouldShowDynamicPassword();
    const int32_t strength = ReadInt(Keys::kSecurity_PasswordStrength);
    const bool incoming = ReadBool(Keys::kSecurity_AcceptIncoming);
    std::wstring text = L"-";
    if (!incoming) {
        text = GetLocalizedWString(L"IDS_NO_INCOMING_CONNECTIONS");
    } else if (strength != kNoRandomPassword && show) {
        text = ReadString(rdshared::UserSettingsKeys::SessionPasswordText);
        // A password fixed by the settings is the session password in force; there is no
        // generated one beside it.
        if (const std::wstring fixed = ReadString(CServerGUI::kFixedPassword); !fixed.empty())
            text = fixed;
        if (m_services.hidesFixedPassword && m_services.hidesFixedPassword())
            text = L"****";
    }
    Post(IMainWindowController::kPasswordDidUpdate, text);
}

std::wstring CMainWindow::GetFormattedID() const
{
    try {
        const int32_t id = ReadInt(Keys::kClientIdOfSession);
        if (id == 0)
            return L"-";
        std::wstring text = rdclientbase::GroupDigits(std::to_wstring(static_cast<uint32_t>(id)));
        if (ReadBool(kUsesCustomServer))
            text += L"@" + ReadString(rdhelper::Settings::kGatewayname);
        return text;
    } catch (const std::exception& e) {
        rdhelper::LogException(L"CMainWindow::GetFormattedID()", e);
        return {};
    }
}

void CMainWindow::ComplexStatusChanged()
{
    if (CMainThreadCall::IsMainThread()) {
        ShowComplexStatus();
        return;
    }
    // The value changes with every status text of the link's thread: a burst while the main thread
    // is busy must not queue one call (and text) each.
    if (m_complexStatusPending.exchange(true))
        return;
    CMainThreadCall::RunOrPost([self = m_self] {
        if (const auto window = self.lock()) {
            window->m_complexStatusPending = false;
            window->ShowComplexStatus();
        }
    });
}

void CMainWindow::ShowComplexStatus()
{
    const auto settings = Settings();
    if (!settings)
        return;
    // The controller judges the value: the state, then the text.
    const rdhelper::PropertyValue value = settings->GetValue(rdshared::UserSettingsKeys::CGSComplexStatus);
    WithController([&](IMainWindowController& controller) { controller.ComplexStatusChanged(value); });
}

void CMainWindow::IdLabelContentChanged()
{
    switch (ReadInt(rdshared::UserSettingsKeys::CGSIDLabelContent)) {
    case 0:
        Post(IMainWindowController::kIdDidUpdate, L"-");
        break;
    case 1:
        Post(IMainWindowController::kIdDidUpdate, GetFormattedID());
        break;
    case 2: {
        std::wstring text = L"-";
        if (ReadBool(Keys::kNetworkAvail) && ReadBool(Keys::kGeneral_DirectLAN)) {
            text.clear();
            for (const std::wstring& address : m_services.localIPv4Addresses())
                text += (text.empty() ? L"" : L"; ") + address;
        }
        Post(IMainWindowController::kIdDidUpdate, text);
        UpdatePassword();
        break;
    }
    default:
        break;
    }
}

void CMainWindow::Post(const std::wstring& name, const std::wstring& object)
{
    WithController([&](IMainWindowController& controller) { controller.PostNotification(name, object, {}); });
}

std::shared_ptr<rdclientbase::CGUIStateBeacon> CMainWindow::MakeConnectingBeacon(uint32_t mode) const
{
    return m_services.makeBeacon(rdclientbase::CGUIStateBeacon::kKindConnecting,
                                 rdclientbase::CGUIStateBeacon::GetSBPConnectingDetail(int32_t(mode)));
}

bool CMainWindow::Connect(const std::wstring& partnerId, uint32_t mode)
{
    if (rdclientbase::IsMeetingId(partnerId) || !AccessControlHelpers::IsConnectionModeAllowed())
        return false;
    if (mode == kModeMeeting && !AccessControlHelpers::IsConnectionModeAllowed(kModeMeeting)) {
        ShowOkBox(L"IDS_PRESENTATIONS_DISABLED");
        return false;
    }
    Write(rdshared::UserSettingsKeys::Is_Not_Running_Test_Connection,
          partnerId != std::to_wstring(rdshared::CConnectParam::kSpecialPartnerID));
    const std::wstring normalised = rdclientbase::NormalizeIdText(partnerId);
    if (normalised.empty()) {
        ShowModalBox(kTitle, L"IDS_ILLEGALID", true, {1}, -1, kIconKind);
        return false;
    }
    if (normalised == OwnIdText()) {
        ShowOkBox(L"IDS_ID_ERROR");
        return false;
    }
    std::shared_ptr<rdshared::CConnectParam> params = rdshared::CConnectParam::CreateForOutgoing(normalised, 0, nullptr);
    if (!params)
        params = std::make_shared<rdshared::CConnectParam>();
    params->PartnerText = normalised;
    params->OpeningValue = kOriginMainWindow;
    // The connection that starts from them keeps the log line; a refused request leaves none.
    params->LogOnRelease = false;
    if (mode == kModePelloquin || rdhelper::IsPelloquinModule()) {
        params->SetConnectionMode(kModePelloquin);
    } else if (mode == kModeMeeting) {
        params->SetConnectionMode(kModeMeeting);
    } else {
        params->SetConnectionMode(mode);
        const uint32_t set = params->GetConnectionMode();
        if (set == kModeVPN)
            Write(rdshared::UserSettingsKeys::PreferredMode, int32_t(4));
        else if (set == kModeFileTransfer)
            Write(rdshared::UserSettingsKeys::PreferredMode, int32_t(3));
        else if (set == kModeRemoteControl)
            Write(rdshared::UserSettingsKeys::PreferredMode, int32_t(1));
        m_services.sendValueToService(kUsagePreferredConnectionMode,
                                      ReadInt(rdshared::UserSettingsKeys::PreferredMode));
    }
    if (!CheckMultipleConnections(params))
        return false;
    if (ReadBool(rdshared::UserSettingsKeys::CGSIsConnecting)) {
        ShowModalBox(L"IDS_CONNECTION_REQUESTED_CAPTION", L"IDS_CONNECTION_REQUESTED_TEXT", true, {1}, -1, kIconKind);
        return false;
    }
    const auto beacon = MakeConnectingBeacon(params->GetConnectionMode());
    if (params->GetConnectionMode() == 0)
        return false;
    return StartConnection(params, beacon);
}

bool CMainWindow::ConnectToPartner(const std::wstring& partnerId, const std::wstring& password, uint32_t mode)
{
    const std::wstring trimmed = rdclientbase::NormalizeIdText(partnerId);
    // A support session's code, as the customer's window shows it, connects to that session with
    // the password typed; the waiting room shows until the partner takes it.
    if (mode != kModeMeeting && ServerGUIInterface::IsSessionCodeText(trimmed)) {
        if (!AccessControlHelpers::IsConnectionModeAllowed())
            return false;
        if (ServerGUIInterface::sharedInstance().startInstantSupportSession(trimmed, password, true))
            return true;
        ShowOkBox(L"IDS_SESSION_CODE_CONNECT_FAILED");
        return false;
    }
    if (mode == kModeMeeting || rdclientbase::IsMeetingId(trimmed) ||
        trimmed == rdhelper::MeetingIdentifier::NewMeetingText)
        return ConnectToMeeting(trimmed, password);
    return Connect(partnerId, mode);
}

bool CMainWindow::HostScheduledMeeting(const std::wstring& meetingId)
{
    const rdhelper::MeetingIdentifier meeting(rdclientbase::NormalizeIdText(meetingId));
    if (meeting.IsSpecial() || meeting.GetNumber() <= 0) {
        RD_LOG(LogLevel::Error, L"CMainWindow::HostScheduledMeeting(): no meeting ID");
        ShowModalBox(kTitle, L"IDS_ILLEGALID", true, {1}, -1, kIconKind);
        return false;
    }
    return ConnectToMeeting(meeting.ToString(), {}, true);
}

bool CMainWindow::ConnectToMeeting(const std::wstring& meetingId, const std::wstring& password, bool host)
{
    if (!AccessControlHelpers::IsConnectionModeAllowed())
        return false;
    if (!AccessControlHelpers::IsConnectionModeAllowed(kModeMeeting)) {
        ShowOkBox(L"IDS_PRESENTATIONS_DISABLED");
        return false;
    }
    // The network side takes the meeting by its canonical text: "m12-345-678", or the new-meeting
    // text, which asks the master for a new meeting hosted here.
    const rdhelper::MeetingIdentifier meeting(meetingId);
    if (!meeting.IsSpecial() && meeting.GetNumber() <= 0) {
        ShowModalBox(kTitle, L"IDS_ILLEGALID", true, {1}, -1, kIconKind);
        return false;
    }
    const std::wstring text = meeting.ToString();
    std::shared_ptr<rdshared::CConnectParam> params =
        rdshared::CConnectParam::CreateForOutgoing(text, kModeMeeting, SessionManagerClient::getInstance());
    if (!params)
        params = std::make_shared<rdshared::CConnectParam>();
    params->PartnerText = text;
    params->OpeningValue = kOriginMainWindow;
    params->LogOnRelease = false;
    params->SetConnectionMode(kModeMeeting);
    params->MeetingID = meeting;
    params->HostsMeeting = host && !meeting.IsSpecial();
    params->Outgoing.MeetingPassword = password;
    // A meeting hosted with a password asks each joiner for it; a joiner proves it.
    if (!password.empty())
        params->MeetingFlagsWord |= kMeetingFlagPassword;
    if (!CheckMultipleConnections(params))
        return false;
    if (ReadBool(rdshared::UserSettingsKeys::CGSIsConnecting)) {
        ShowModalBox(L"IDS_CONNECTION_REQUESTED_CAPTION", L"IDS_CONNECTION_REQUESTED_TEXT", true, {1}, -1, kIconKind);
        return false;
    }
    RD_LOG(LogLevel::Info, boost::wformat(L"CMainWindow::ConnectToPartner(): %1% meeting %2%") %
                               (meeting.IsSpecial() ? L"hosting a" : host ? L"hosting the" : L"joining the") % text);
    return StartConnection(params, MakeConnectingBeacon(kModeMeeting));
}

bool CMainWindow::StartConnection(const std::shared_ptr<rdshared::CConnectParam>& params,
                                  const std::shared_ptr<rdclientbase::CGUIStateBeacon>& beacon)
{
    // The start-up's service adds what the window's least form holds (the typed password).
    if (m_services.startConnection)
        return m_services.startConnection(params, beacon);
    const auto manager = SessionManagerClient::getInstance();
    return manager && manager->StartConnection(params, beacon, {});
}

void CMainWindow::ConnectWithConnectParam(const std::shared_ptr<rdshared::CConnectParam>& params)
{
    if (!params)
        return;
    const auto beacon = MakeConnectingBeacon(params->GetConnectionMode());
    const std::wstring partner = PartnerIdOf(*params);
    if (partner.empty() || partner == OwnIdText()) {
        ShowModalBox(kTitle, L"IDS_ILLEGALID", true, {1}, -1, kIconKind);
        return;
    }
    if (!AccessControlHelpers::IsConnectionModeAllowed(params->GetConnectionMode())) {
        RD_LOG(LogLevel::Critical, L"The given command line option is not allowed on this Rondelmark");
        ShowOkBox(L"IDS_COMMAND_LINE_NOT_VALID");
        return;
    }
    if (!CheckMultipleConnections(params))
        return;
    CMainThreadCall::RunOrPost([self = m_self] {
        if (const auto window = self.lock())
            window->WithController([](IMainWindowController& controller) { controller.BringToFront(); });
    });
    StartConnection(params, beacon);
}

bool CMainWindow::CheckMultipleConnections(const std::shared_ptr<rdshared::CConnectParam>& params)
{
    if (!params)
        return true;
    const std::wstring partner = PartnerIdOf(*params);
    const std::optional<uint32_t> incoming =
        m_services.incomingSessionMode ? m_services.incomingSessionMode(partner) : std::nullopt;
    const std::optional<uint32_t> outgoing =
        m_services.outgoingConnectionMode ? m_services.outgoingConnectionMode(partner) : std::nullopt;
    if (!incoming && !outgoing)
        return true;
    bool ask = true;
    const wchar_t* message = L"IDS_MULTIPLE_CONNECTION_STANDARD";
    switch (params->GetConnectionMode()) {
    case kModeRemoteControl:
        if (incoming)
            ask = *incoming != kModeMeeting;
        break;
    case kModeFileTransfer:
        if (outgoing == kModeRemoteControl)
            message = L"IDS_MULTIPLE_CONNECTION_FILETRANSFER";
        break;
    case kModeVPN:
        if (outgoing == kModeRemoteControl)
            message = L"IDS_MULTIPLE_CONNECTION_VPN";
        else if (outgoing == kModeVPN) {
            ShowModalBox(L"IDS_MULTIPLE_CONNECTION_CAPTION", L"IDS_MULTIPLE_CONNECTION_VPN_VPN", true, {1});
            return false;
        }
        break;
    case kModeMeeting:
        if (outgoing)
            ask = *outgoing != kModeRemoteControl;
        break;
    default:
        break;
    }
    if (!ask)
        return true;
    const int pressed = ShowModalBox(L"IDS_MULTIPLE_CONNECTION_CAPTION", message, true, {kButtonConnect, kButtonCancel},
                                     IMessageBox::AlternateButton);
    return pressed != IMessageBox::AlternateButton;
}

void CMainWindow::ShowProxyAuthentification(
    const std::wstring& proxy, const std::wstring& message,
    std::function<void(bool, const std::wstring&, const std::wstring&, bool)> callback, const std::wstring& user,
    const std::wstring& password)
{
    if (!GetMainWindowController())
        return;
    std::wstring description;
    try {
        description = (boost::wformat(GetLocalizedWString(L"IDS_PROXY_AUTH_DESCRIPTION_TEMPLATE")) % proxy).str();
        if (!message.empty())
            description +=
                L" " + (boost::wformat(GetLocalizedWString(L"IDS_PROXY_AUTH_DESCRIPTION_MESSAGE")) % message).str();
    } catch (const std::exception&) {
        description = L"Proxy authentication required";
        RD_LOG(LogLevel::Error, L"CMainWindow::ShowProxyAuthentification() invalid format string after translation");
    }
    WithController([&](IMainWindowController& controller) {
        controller.ShowProxyAuthentification(
            description, user, password,
            [callback = std::move(callback)](bool accepted, const std::wstring& name, const std::wstring& secret,
                                             bool save) {
                if (callback)
                    callback(accepted, name, secret, save);
            });
    });
}

void CMainWindow::CloseProxyAuthentification()
{
    WithController([](IMainWindowController& controller) { controller.CloseProxyAuthentification(); });
}

void CMainWindow::ProcessInstantSupportError(uint32_t errorType, const std::wstring& errorMessage)
{
    if (CMainThreadCall::IsMainThread() || !CMainThreadCall::GetLoop()) {
        ProcessInstantSupportErrorHere(errorType, errorMessage);
        return;
    }
    CMainThreadCall::Post([self = m_self, errorType, errorMessage] {
        if (const auto window = self.lock())
            window->ProcessInstantSupportErrorHere(errorType, errorMessage);
    });
}

void CMainWindow::ProcessInstantSupportErrorHere(uint32_t errorType, const std::wstring& errorMessage)
{
    // The text comes from another process: the log gets its start only.
    constexpr size_t kLoggedTextLength = 256;
    RD_LOG_LIMITED(m_logLimiter, L"instant-support error", LogLevel::Error,
                   boost::wformat(L"CMainWindow::ProcessInstantSupportError(): errorType=%1% errorMessage=%2%") %
                       errorType % errorMessage.substr(0, kLoggedTextLength));
    if (m_instantSupportErrorShown) {
        RD_LOG_LIMITED(m_logLimiter, L"instant-support error dropped", LogLevel::Warning,
                       boost::wformat(L"CMainWindow::ProcessInstantSupportError(): error %1% dropped, the box of "
                                      L"an earlier one is open") %
                           errorType);
        return;
    }
    // The message of another type is shown as the server gave it: a text that is no key of the
    // table stands for itself.
    std::wstring text;
    if (errorType == 1) {
        text = L"IDS_INSTANTSUPPORT_INVALID_ASK_SUPPORTER";
    } else if (errorType == 2 || errorType == 3) {
        if (m_supportCase && m_supportCase->instantSupportCasePtr()->HasFixedSessionCode())
            text = L"IDS_INSTANTSUPPORT_INVALID_ASK_SUPPORTER";
        else
            RestartInstantSupportCase();
    } else {
        text = errorMessage;
    }
    if (text.empty())
        return;
    const std::shared_ptr<IDialogViews> views = IDialogViews::Registered();
    const std::shared_ptr<IMessageBox> box = views ? views->CreateMessageBox() : nullptr;
    if (!box)
        return;
    box->SetTitle(TextKey(L"IDS_RONDELMARK_OV_TITLE"));
    box->SetMessage(TextKey(text));
    box->SetDefaultButton(GetLocalizedWString(L"IDS_EXIT"), {}, 2);
    box->SetCancelButton(0);
    // The box runs the main loop until it is answered: errors that come meanwhile find it open.
    m_instantSupportErrorShown = true;
    const int pressed = box->ShowModal();
    m_instantSupportErrorShown = false;
    if (pressed == IMessageBox::DefaultButton)
        m_services.terminate();
}

void CMainWindow::InitializeInstantSupportCase()
{
    const auto supportCase = std::make_shared<InstantSupportCase>();
    m_supportCase = InstantSupportCaseWrapper::Make(supportCase);
    supportCase->Initialize(m_self);
}

void CMainWindow::RestartInstantSupportCase()
{
    if (!m_supportCase)
        return;
    const auto& supportCase = m_supportCase->instantSupportCasePtr();
    supportCase->DeleteSession();
    supportCase->CreateNewSupportSession();
}

void CMainWindow::ShowNotification(const std::shared_ptr<TrayNotificationData>& data)
{
    if (!data)
        return;
    if (!m_services.canBeReused(data->notificationId, data->flags))
        data->notificationId = ++m_notificationCounter;
    m_services.showNotification(data, data->timeoutMilliseconds / 1000.0, data->state == 1);
}

void CMainWindow::DismissNotification(int32_t notificationId) { m_services.dismissNotification(notificationId); }

void CMainWindow::AddMostRecentlyUsedItem(const std::wstring& id, uint32_t mode)
{
    const wchar_t* name = nullptr;
    if (mode == kModeRemoteControl || mode == kModeFileTransfer || mode == kModeVPN)
        name = IMainWindowController::kAddMostRecentlyUsedItemRemoteControl;
    else if (mode == kModeMeeting)
        name = IMainWindowController::kAddMostRecentlyUsedItemMeeting;
    if (!name)
        return;
    WithController([&](IMainWindowController& controller) {
        controller.PostNotification(name, {},
                                    {{IMainWindowController::kMostRecentlyUsedIdKey, id},
                                     {IMainWindowController::kMostRecentlyUsedModeKey, mode}});
    });
}

void CMainWindow::EnableChat(bool enable)
{
    Post(enable ? IMainWindowController::kEnableChat : IMainWindowController::kDisableChat, {});
}

void CMainWindow::UnregisterGuiStates()
{
    if (m_stateManager)
        m_stateManager->StopAllStates();
}

void NotifyAudioLevel(uint32_t event, double level)
{
    const wchar_t* name = event == 255 ? L"AudioDeviceInputLevelChangedNotification"
                          : event == 6 ? L"AudioDeviceOutputLevelChangedNotification"
                                       : nullptr;
    const auto window = MainWindowInstance.Get();
    if (!name || !window)
        return;
    window->WithController([&](IMainWindowController& controller) {
        controller.PostNotification(name, {}, {{L"AudioDeviceLevelChangedKey", level}});
    });
}

} // namespace rdgui
