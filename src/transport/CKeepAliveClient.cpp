#include "transport/CKeepAliveClient.h"

#include "core/ClientIdForServer.h"
#include "core/Guid.h"
#include "core/Logging.h"
#include "core/MID.h"
#include "core/MasterServerName.h"
#include "core/SharedInstance.h"
#include "core/TextConversion.h"
#include "ipc/CStrand.h"
#include "settings/Settings.h"
#include "transport/AsioSettings.h"
#include "transport/ConnectionTables.h"
#include "transport/OnlineStatus.h"
#include "transport/TransportSettings.h"

#include <boost/format.hpp>
#include <boost/uuid/uuid.hpp>

#include <algorithm>
#include <string>
#include <utility>

namespace Rondelmark_ClientFunctions {

using rdasiolib::KeepAliveSessionState;
using rdhelper::LogLevel::Critical;
using rdhelper::LogLevel::Info;
using rdhelper::LogLevel::Warning;
using Master = CMasterConnectorAsio;

namespace {

constexpr const wchar_t* kMIDAttractionGUID = L"MIDAttractionGUID";
constexpr const wchar_t* kMIDAttractionGUIDBackup = L"MIDAttractionGUIDBackup";
constexpr const wchar_t* kMIDForceUpdate = L"MIDForceUpdate";

constinit rdhelper::SharedInstance<CKeepAliveClient> g_Client;

std::shared_ptr<rdasiolib::AsioSettings> Settings() { return rdasiolib::GetTransportSettings(); }

void Store(const wchar_t* key, const rdhelper::PropertyValue& value)
{
    if (const auto settings = Settings())
        settings->SetProperty(key, value, false, rdhelper::ChangedByLogic);
}

uint32_t CachedClientID()
{
    const auto settings = Settings();
    return settings ? static_cast<uint32_t>(settings->GetClientID()) : 0;
}

// The process-wide current ID; the empty server name addresses it.
uint32_t CurrentClientID() { return static_cast<uint32_t>(rdhelper::GetClientIdForServer(Settings(), L"")); }
void SetCurrentClientID(uint32_t id) { rdhelper::SetClientIdForServer(Settings(), static_cast<int32_t>(id), L""); }

// The master the requests went to, as the person who configured it would write it.
std::wstring MasterText(rdasiolib::ConnectionTables::ConnectionProtocol protocol)
{
    const auto settings = Settings();
    const std::wstring configured = settings ? settings->GetString(rdhelper::Settings::kGatewayname) : std::wstring();
    const int32_t port = settings ? settings->GetInt(L"MasterPort") : 0;
    return rdhelper::GetMasterServerName(CachedClientID(), configured, false) + L":" +
           std::to_wstring(port != 0 ? uint16_t(port) : rdasiolib::GetDefaultPort(protocol));
}

} // namespace

CKeepAliveClient::CKeepAliveClient()
    : KeepAliveSessionOutgoing(std::wstring(), 0),
      m_RepeatWait(kReconnectWait)
{
}

CKeepAliveClient::~CKeepAliveClient() = default;

std::shared_ptr<CKeepAliveClient> CKeepAliveClient::GetInstance() { return g_Client.Get(); }

void CKeepAliveClient::SetInstance(std::shared_ptr<CKeepAliveClient> client) { g_Client.Set(std::move(client)); }

void CKeepAliveClient::ResetInstance() { g_Client.Reset(); }

template <class Answer>
std::function<void(const Answer&)> CKeepAliveClient::OnStrand(void (CKeepAliveClient::*handler)(const Answer&))
{
    // This very object rather than the process-wide pointer: the same client once installed, and
    // never an empty pointer while the start-up or shut-down replaces it.
    auto self = std::static_pointer_cast<CKeepAliveClient>(shared_from_this());
    return [self, handler](const Answer& answer) {
        self->GetStrand().Post([self, handler, answer] { ((*self).*handler)(answer); });
    };
}

// The derived client binds its own answers with these.
template std::function<void(const CKeepAliveClient::LoginUserResponse&)>
CKeepAliveClient::OnStrand(void (CKeepAliveClient::*)(const LoginUserResponse&));
template std::function<void(const CKeepAliveClient::RegisterUserResponse&)>
CKeepAliveClient::OnStrand(void (CKeepAliveClient::*)(const RegisterUserResponse&));

void CKeepAliveClient::RequestLogin(Master::LoginCallback answer)
{
    Master::LoginUser(std::move(answer), GetConnectionProtocol(), m_Proxy);
}

void CKeepAliveClient::RequestRegister(Master::RegisterCallback answer, uint32_t previousClientID)
{
    Master::RegisterUser(std::move(answer), GetConnectionProtocol(), m_Proxy, previousClientID);
}

void CKeepAliveClient::LogIn() { RequestLogin(OnStrand(&CKeepAliveClient::HandleLoginUserAnswer)); }

void CKeepAliveClient::Register(uint32_t previousClientID)
{
    RequestRegister(OnStrand(&CKeepAliveClient::HandleRegisterUserAnswer), previousClientID);
}

void CKeepAliveClient::BeginConnect()
{
    if (CachedClientID() != 0)
        LogIn();
    else
        Register(0);
}

void CKeepAliveClient::Stop()
{
    m_RegisteringUnknownID = false;
    KeepAliveSessionOutgoing::Stop();
}

void CKeepAliveClient::RepeatLoginStepAfterWait()
{
    const std::chrono::milliseconds wait = m_RepeatWait;
    m_RepeatWait = std::min<std::chrono::milliseconds>(wait * 2, kRepeatWaitCeiling);
    RD_LOG(Info, boost::wformat(L"CKeepAliveClient::RepeatLoginStepAfterWait(): next login step in %1% ms") %
                     wait.count());
    ScheduleReconnect(wait);
}

void CKeepAliveClient::ConnectToKeepAliveServer(const std::string& address, uint16_t port)
{
    SetServer(rdhelper::Utf8ToWString(address), port);
    Connect();
}

void CKeepAliveClient::HandleLoginUserAnswer(const LoginUserResponse& response)
{
    if (GetState() != KeepAliveSessionState::Connecting) {
        RD_LOG(Warning, boost::wformat(L"CKeepAliveClient::HandleLoginUserAnswer(): State is %1%") %
                            static_cast<uint32_t>(GetState()));
        return;
    }
    switch (response.code) {
    case Master::Login_Unknown: {
        const uint32_t previous = CurrentClientID();
        SetCurrentClientID(0);
        OnClientIDChanged();
        m_RegisteringUnknownID = true;
        Register(previous);
        return;
    }
    case Master::Login_WaitForConnection: {
        m_RepeatWait = kReconnectWait;
        RD_LOG(Warning, L"CKeepAliveClient::HandleLoginUserAnswer(): WaitForConnect. Create KeepAliveChannel to Master.");
        const auto settings = Settings();
        const std::wstring configured = settings ? settings->GetString(rdhelper::Settings::kGatewayname) : std::wstring();
        const std::wstring host = rdhelper::GetMasterServerName(CachedClientID(), configured, false);
        ConnectToKeepAliveServer(rdhelper::WStringToUtf8(host), kMasterKeepAlivePort);
        return;
    }
    case Master::Login_KeepAliveServerGiven:
        m_RepeatWait = kReconnectWait;
        RD_LOG(Warning, boost::wformat(L"CKeepAliveClient::HandleLoginUserAnswer(): KeepAliveServer %1%:%2%") %
                            rdhelper::Utf8ToWString(response.keepAliveServerHost) % response.keepAliveServerPort);
        ConnectToKeepAliveServer(response.keepAliveServerHost, response.keepAliveServerPort);
        return;
    case Master::Login_Blocked:
        RD_LOG(Critical, L"CKeepAliveClient::HandleLoginUserAnswer(): ID is blocked");
        ScheduleReconnect(false);
        return;
    case Master::Login_InvalidAttGuid:
    case Master::Login_AttGuidVersionNotSupported:
        ResetAttractionGUID(false);
        ScheduleReconnect(false);
        return;
    case Master::Login_AttGuidBlocked:
        ResetAttractionGUID(true);
        ScheduleReconnect(false);
        return;
    case Master::Login_MasterRequestFailed:
        rdasiolib::ReportOnlineStatus(false, L"master " + MasterText(GetConnectionProtocol()) + L" unreachable, retrying");
        ScheduleReconnect(false);
        return;
    case Master::Login_NoKeepAliveServer:
        RD_LOG(Critical, L"CKeepAliveClient::HandleLoginUserAnswer: no keep-alive servers available");
        ScheduleReconnect(true);
        return;
    default:
        RD_LOG(Critical, L"CKeepAliveClient::HandleLoginUserAnswer Unknown LoginUserAnswer: " +
                             std::to_wstring(response.code));
        rdasiolib::ReportOnlineStatus(false, L"master " + MasterText(GetConnectionProtocol()) + L" refused the login (answer " +
                                                 std::to_wstring(response.code) + L"), retrying");
        ScheduleReconnect(false);
        return;
    }
}

void CKeepAliveClient::HandleRegisterUserAnswer(const RegisterUserResponse& response)
{
    if (GetState() != KeepAliveSessionState::Connecting) {
        RD_LOG(Warning, boost::wformat(L"CKeepAliveClient::HandleRegisterUserAnswer(): State is %1%") %
                            static_cast<uint32_t>(GetState()));
        return;
    }
    // A new ID for one the master did not know is no progress when the master keeps answering so.
    const bool afterUnknownID = std::exchange(m_RegisteringUnknownID, false);
    switch (response.code) {
    case Master::Register_Registered: {
        RD_LOG(Info, boost::wformat(L"CKeepAliveClient::HandleRegisterUserAnswer(): Register successful: ClientID %1%, "
                                    L"ClientIC %2%") %
                         response.clientID % response.clientIC);
        if (const std::shared_ptr<rdhelper::MID> mid = rdhelper::MID::GetInstance()) {
            if (response.midVersion > mid->GetMIDVersion())
                Store(kMIDForceUpdate, int32_t(1));
            mid->SetMIDVersion(response.midVersion);
        }
        if (!response.attractionGUID.empty()) {
            const boost::uuids::uuid guid = rdhelper::StringToGuid(response.attractionGUID);
            if (!guid.is_nil())
                Store(kMIDAttractionGUID, rdhelper::GuidToString(guid, rdhelper::GuidBraced));
        }
        if (response.clientIC != 0)
            Store(rdhelper::Settings::kClientIC, static_cast<int32_t>(response.clientIC));
        else
            OnNoClientIC();
        SetCurrentClientID(response.clientID);
        OnClientIDChanged();
        Store(rdhelper::Settings::kClientID, static_cast<int32_t>(response.clientID));
        if (afterUnknownID)
            RepeatLoginStepAfterWait();
        else
            BeginConnect();
        return;
    }
    case Master::Register_RenewIGuid:
        RenewInitiativeGUID();
        SetCurrentClientID(response.previousClientID);
        OnClientIDChanged();
        RepeatLoginStepAfterWait();
        return;
    case Master::Register_InvalidAttGuid:
    case Master::Register_AttGuidVersionNotSupported:
        ResetAttractionGUID(false);
        ScheduleReconnect(false);
        return;
    case Master::Register_AttGuidBlocked:
        ResetAttractionGUID(true);
        ScheduleReconnect(false);
        return;
    case Master::Register_MasterRequestFailed:
        rdasiolib::ReportOnlineStatus(false, L"master " + MasterText(GetConnectionProtocol()) + L" unreachable, retrying");
        ScheduleReconnect(false);
        return;
    default:
        RD_LOG(Critical, L"CKeepAliveClient::HandleRegisterUserAnswer(): Unknown RegisterUserAnswer: " +
                             std::to_wstring(response.code));
        ScheduleReconnect(false);
        return;
    }
}

bool CKeepAliveClient::ResetAttractionGUID(bool noBackup)
{
    const auto settings = Settings();
    const boost::uuids::uuid guid =
        rdhelper::StringToGuid(settings ? settings->GetString(kMIDAttractionGUID) : std::wstring());
    if (guid.is_nil())
        return false;
    if (!noBackup)
        Store(kMIDAttractionGUIDBackup, rdhelper::GuidToString(guid, rdhelper::GuidBraced));
    Store(kMIDAttractionGUID, std::wstring());
    SetCurrentClientID(0);
    OnClientIDChanged();
    return true;
}

} // namespace Rondelmark_ClientFunctions
