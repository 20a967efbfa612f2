#include "transport/CMasterConnectorAsio.h"

#include "core/Guid.h"
#include "core/LocalAddress.h"
#include "core/Logging.h"
#include "core/MasterResponse.h"
#include "core/ModuleType.h"
#include "core/RunTimeClock.h"
#include "core/SystemInfo.h"
#include "core/TextConversion.h"
#include "network/MIDHandlingHardware.h"
#include "settings/Settings.h"
#include "transport/AsioSettings.h"
#include "transport/CAsioStatistics.h"
#include "transport/CProcessCommandHandlerMasterConnect.h"
#include "transport/TransportSettings.h"

#include <boost/format.hpp>

#include <limits>
#include <mutex>

namespace Rondelmark_ClientFunctions {

using rdhelper::LogLevel::Critical;
using rdhelper::LogLevel::Error;
using rdhelper::LogLevel::Warning;
using rdhelper::MasterCommand;
using rdhelper::MasterResponse;
using MasterConnect = rdasiolib::CProcessCommandHandlerMasterConnect;

namespace {

std::mutex& BuilderLock()
{
    static std::mutex lock;
    return lock;
}
CMasterConnectorAsio::CommandBuilder& LoginBuilder()
{
    static CMasterConnectorAsio::CommandBuilder builder;
    return builder;
}
CMasterConnectorAsio::CommandBuilder& RegisterBuilder()
{
    static CMasterConnectorAsio::CommandBuilder builder;
    return builder;
}
CMasterConnectorAsio::CommandBuilder Copy(const CMasterConnectorAsio::CommandBuilder& slot)
{
    std::lock_guard held(BuilderLock());
    return slot;
}

// Adjacent separators give an empty field between them; an empty text is one empty field.
std::vector<std::wstring> Split(const std::wstring& text, wchar_t separator)
{
    std::vector<std::wstring> fields;
    size_t start = 0;
    for (size_t at; (at = text.find(separator, start)) != std::wstring::npos; start = at + 1)
        fields.push_back(text.substr(start, at - start));
    fields.push_back(text.substr(start));
    return fields;
}

// Decimal digits only, within the limit.
std::optional<uint64_t> ParseUnsigned(const std::wstring& text, uint64_t limit)
{
    if (text.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9')
            return std::nullopt;
        value = value * 10 + uint64_t(c - L'0');
        if (value > limit)
            return std::nullopt;
    }
    return value;
}

// A token read as a number: 0 for an empty or non-numeric one.
int32_t TokenNumber(const std::wstring& token) { return rdhelper::WStringToInt(token, 0); }

uint32_t UnsignedNumber(const std::wstring& text)
{
    return static_cast<uint32_t>(ParseUnsigned(text, std::numeric_limits<uint32_t>::max()).value_or(0));
}

std::optional<uint16_t> Port(const std::wstring& text)
{
    const std::optional<uint64_t> value = ParseUnsigned(text, 0xFFFF);
    return value ? std::optional<uint16_t>(static_cast<uint16_t>(*value)) : std::nullopt;
}

struct ClientValues {
    int32_t id = 0;
    int32_t ic = 0;
    std::wstring version;
};

ClientValues ReadClientValues()
{
    ClientValues values;
    if (const std::shared_ptr<rdasiolib::AsioSettings> settings = rdasiolib::GetTransportSettings()) {
        values.id = settings->GetClientID();
        values.ic = settings->GetInt(rdhelper::Settings::kClientIC);
        values.version = settings->GetVersion();
    }
    return values;
}

} // namespace

void CMasterConnectorAsio::SetLoginUserCommandBuilder(CommandBuilder builder)
{
    std::lock_guard held(BuilderLock());
    LoginBuilder() = std::move(builder);
}

void CMasterConnectorAsio::SetRegisterUserCommandBuilder(CommandBuilder builder)
{
    std::lock_guard held(BuilderLock());
    RegisterBuilder() = std::move(builder);
}

void CMasterConnectorAsio::InstallRegisterUserBuilder()
{
    SetRegisterUserCommandBuilder(&CMasterConnectorAsio::CreateNetworkRegisterUserCommand);
}

void CMasterConnectorAsio::AddMachineID(MasterCommand& command)
{
    const auto [text, version] = MasterConnect::CurrentMachineID();
    command.SetParameter(L"MID", text);
    command.SetParameter(L"MIDv", version);
}

MasterCommand CMasterConnectorAsio::CreateLoginUserCommand()
{
    const ClientValues client = ReadClientValues();
    const auto runtime = static_cast<int32_t>(static_cast<uint32_t>(rdhelper::GetMonotonicSeconds()) -
                                              rdhelper::GetStartTime());
    const auto activeKeepAlives =
        static_cast<int32_t>(rdasiolib::CAsioStatistics::GetInstance()->GetGauge(0));
    MasterCommand command;
    command.SetParameter(L"F", L"Login");
    command.SetParameter(L"Keepalive", 1);
    command.SetParameter(L"Runtime", runtime);
    command.SetParameter(L"TCPOUT", 1);
    command.SetParameter(L"HTTPOUT", 2);
    command.SetParameter(L"PORT443OUT", 1);
    command.SetParameter(L"Client", L"RD");
    command.SetParameter(L"V", client.version);
    command.SetParameter(L"NoOfActiveKeepalive", activeKeepAlives);
    command.SetParameter(L"ID", client.id);
    command.SetParameter(L"IC", client.ic);
    AddMachineID(command);
    command.SetParameter(L"GWID", client.id);
    command.SetParameter(L"GWIC", client.ic);
    return command;
}

MasterCommand CMasterConnectorAsio::CreateRegisterUserCommand()
{
    MasterCommand command;
    command.SetParameter(L"F", L"Reg");
    AddMachineID(command);
    command.SetParameter(L"MAC", rdhelper::MIDHandlingHardware::GetPrimaryMACAddressText());
    command.SetParameter(L"IC", ReadClientValues().ic);
    command.SetParameter(L"OS", rdhelper::GetOSVersionString());
    return command;
}

MasterCommand CMasterConnectorAsio::CreateNetworkRegisterUserCommand()
{
    MasterCommand command = CreateRegisterUserCommand();
    if (rdhelper::IsPelloquinModule())
        command.SetParameter(L"TemporaryID", L"1");
    return command;
}

void CMasterConnectorAsio::LoginUser(LoginCallback callback, ConnectionProtocol protocol, const Proxy& proxy)
{
    const CommandBuilder builder = Copy(LoginBuilder());
    const MasterCommand command = builder ? builder() : CreateLoginUserCommand();
    MasterConnect::CreateMasterConnect(
        [callback = std::move(callback)](const MasterResponse& response) {
            const LoginUserResponse answer = HandleMasterResponseLogin(response);
            if (callback)
                callback(answer);
        },
        command, protocol, proxy, false);
}

void CMasterConnectorAsio::RegisterUser(RegisterCallback callback, ConnectionProtocol protocol, const Proxy& proxy,
                                        uint32_t previousClientID)
{
    const CommandBuilder builder = Copy(RegisterBuilder());
    const MasterCommand command = builder ? builder() : CreateRegisterUserCommand();
    MasterConnect::CreateMasterConnect(
        [callback = std::move(callback), previousClientID](const MasterResponse& response) {
            const RegisterUserResponse answer = HandleMasterResponseRegister(response, previousClientID);
            if (callback)
                callback(answer);
        },
        command, protocol, proxy, false);
}

CMasterConnectorAsio::LoginUserResponse CMasterConnectorAsio::HandleMasterResponseLogin(const MasterResponse& response)
{
    LoginUserResponse answer;
    if (response.code != 0) {
        RD_LOG(Error, L"CMasterConnectorAsio::HandleMasterResponseLogin(): MasterConnect failed. ErrorCode=" +
                          std::to_wstring(response.code));
        answer.code = Login_MasterRequestFailed;
        return answer;
    }
    const std::pair<const wchar_t*, LoginUserAnswer> words[] = {
        {kAnswerUnknown, Login_Unknown},
        {kAnswerBlocked, Login_Blocked},
        {kAnswerAttGuidVersionNotSupported, Login_AttGuidVersionNotSupported},
        {kAnswerInvalidAttGuid, Login_InvalidAttGuid},
        {kAnswerAttGuidBlocked, Login_AttGuidBlocked},
        {kAnswerNoKeepAliveServer, Login_NoKeepAliveServer},
    };
    for (const auto& [word, code] : words) {
        if (response.text == word) {
            if (code == Login_Unknown)
                RD_LOG(Warning, L"CMasterConnectorAsio::HandleMasterResponseLogin: ID is unknown. New register client.");
            answer.code = code;
            return answer;
        }
    }

    answer.masterServerName = response.GetPart(kTokenMasterServerName);
    const std::wstring keepAliveServer = response.GetPart(kTokenKeepAliveServer);
    if (!keepAliveServer.empty()) {
        const size_t colon = keepAliveServer.rfind(L':');
        answer.keepAliveServerHost = rdhelper::WStringToUtf8(keepAliveServer.substr(0, colon));
        if (colon != std::wstring::npos)
            answer.keepAliveServerPort = ::GetPortFromIP(keepAliveServer).value_or(0);
    }
    answer.keyChecksum = TokenNumber(response.GetPart(kTokenKeyChecksum));
    answer.udpPingDestination1 = response.GetPart(kTokenUdpPingDestination1);
    answer.udpPingDestination2 = response.GetPart(kTokenUdpPingDestination2);
    answer.demoAvailable = TokenNumber(response.GetPart(kTokenDemoAvailable));
    answer.masterClientID = TokenNumber(response.GetPart(kTokenMasterClientID));
    const std::wstring alternatives = response.GetPart(kTokenAlternativeKeepAliveServers);
    if (!alternatives.empty())
        answer.alternativeKeepAliveServers = Split(alternatives, L',');

    const std::wstring whatNow = response.GetPart(kTokenWhatNow);
    if (whatNow == L"2")
        answer.code = Login_KeepAliveServerGiven;
    else if (whatNow == L"1")
        answer.code = Login_WaitForConnection;
    else
        RD_LOG(Critical, boost::wformat(L"CMasterConnectorAsio::HandleMasterResponseLogin: whatNow = '%1%'") % whatNow);
    return answer;
}

CMasterConnectorAsio::RegisterUserResponse
CMasterConnectorAsio::HandleMasterResponseRegister(const MasterResponse& response, uint32_t previousClientID)
{
    RegisterUserResponse answer;
    if (response.code != 0) {
        RD_LOG(Error, L"CMasterConnectorAsio::HandleMasterResponseRegister(): MasterConnect failed.ErrorCode=" +
                          std::to_wstring(response.code));
        answer.code = Register_MasterRequestFailed;
        return answer;
    }
    const std::pair<const wchar_t*, RegisterUserAnswer> words[] = {
        {kAnswerRenewIGuid, Register_RenewIGuid},
        {kAnswerAttGuidVersionNotSupported, Register_AttGuidVersionNotSupported},
        {kAnswerInvalidAttGuid, Register_InvalidAttGuid},
        {kAnswerAttGuidBlocked, Register_AttGuidBlocked},
    };
    for (const auto& [word, code] : words) {
        if (response.text == word) {
            answer.code = code;
            if (code == Register_RenewIGuid)
                answer.previousClientID = previousClientID;
            return answer;
        }
    }

    const std::vector<std::wstring> parts = Split(response.text, L'+');
    const std::vector<std::wstring> identity = Split(parts[0], L':');
    answer.clientID = UnsignedNumber(identity[0]);
    if (identity.size() == 2)
        answer.clientIC = UnsignedNumber(identity[1]);
    if (parts.size() > 1)
        answer.midVersion = TokenNumber(parts[1]);
    if (parts.size() > 2)
        answer.attractionGUID = parts[2];
    answer.code = answer.clientID != 0 ? Register_Registered : Register_NoID;
    return answer;
}

void CMasterConnector::GetUDPConnectivity(uint32_t clientID, uint32_t threadID, Callback callback,
                                          CMasterConnectorAsio::ConnectionProtocol protocol,
                                          const CMasterConnectorAsio::Proxy& proxy)
{
    MasterCommand command;
    command.SetParameter(L"F", L"GetUDPConnectivity");
    command.SetParameter(L"ClientID", std::to_wstring(clientID));
    command.SetParameter(L"ThreadID", std::to_wstring(threadID));
    MasterConnect::CreateMasterConnect(
        [callback = std::move(callback)](const MasterResponse& response) {
            const rdhelper::rdudp::UdpConnectivity answer = HandleUDPConnectivityResponse(response);
            if (callback)
                callback(answer);
        },
        command, protocol, proxy, false);
}

rdhelper::rdudp::UdpConnectivity CMasterConnector::HandleUDPConnectivityResponse(const MasterResponse& response)
{
    rdhelper::rdudp::UdpConnectivity record;
    if (response.code != 0)
        return record;
    const std::vector<std::wstring> segments = Split(response.text, L'+');
    const std::vector<std::wstring> fields = Split(segments[0], L':');
    if (response.text == kAnswerUnknown || fields.size() < 2)
        return record;

    record.notAvailable = 0;
    if (segments.size() > 1) {
        const std::vector<std::wstring> values = Split(segments[1], L':');
        std::optional<uint16_t> read[3];
        for (size_t i = 0; i < 3 && i < values.size(); ++i)
            read[i] = Port(values[i]);
        if (read[0])
            record.segment1Value1 = static_cast<uint8_t>(*read[0]);
        if (read[1])
            record.segment1Value2 = static_cast<uint8_t>(*read[1]);
        if (read[2])
            record.segment1Value3 = *read[2];
        if (!read[0] || !read[1] || !read[2]) {
            RD_LOG(Error, L"UDPInitPorts: parse segments[1] failed!");
            record.segment1Value1 = 0;
        }
    }
    if (segments.size() > 2) {
        if (const std::optional<uint16_t> value = Port(segments[2]))
            record.segment2Value = *value;
        else
            RD_LOG(Error, L"UDPInitPorts: parse segments[2] failed!");
    }
    record.address = rdhelper::WStringToUtf8(fields[0]);
    record.ports.assign(rdhelper::rdudp::UdpConnectivity::kPortCount, 0);
    for (size_t i = 1; i < fields.size() && i < rdhelper::rdudp::UdpConnectivity::kPortCount; ++i) {
        if (const std::optional<uint16_t> port = Port(fields[i]))
            record.ports[i - 1] = *port;
        else
            RD_LOG(Error, boost::wformat(L"CMasterConnector::GetUDPConnectivity: '%1%' is no port") % fields[i]);
    }
    return record;
}

void RenewInitiativeGUID()
{
    if (const std::shared_ptr<rdasiolib::AsioSettings> settings = rdasiolib::GetTransportSettings())
        settings->SetProperty(L"MIDInitiativeGUID", rdhelper::CreateGuidString(0), false, rdhelper::ChangedByLogic);
}

} // namespace Rondelmark_ClientFunctions
