#include "network/CMasterConnectorAsio.h"
#include "session/HelperFuncs.h"

#include "core/ClientIdForServer.h"
#include "core/Logging.h"
#include "core/MasterResponse.h"
#include "core/TextConversion.h"
#include "network/CProxyConfiguration.h"
#include "network/MachineSettings.h"
#include "network/NetworkSingletons.h"
#include "network/NetworkToConnectionProtocol.h"
#include "session/ClientSettingsKeys.h"
#include "settings/Settings.h"
#include "transport/AsioSettings.h"
#include "transport/CProcessCommandHandlerMasterConnect.h"
#include "transport/TransportSettings.h"

#include <boost/format.hpp>

#include <cstring>
#include <limits>

namespace rdnetwork {

using rdhelper::LogLevel::Error;
using rdhelper::LogLevel::Warning;
using rdhelper::MasterCommand;
using rdhelper::MasterResponse;

namespace {

// The master's texts reach the log cut to this length.
constexpr std::size_t kMaxLoggedMasterAnswerText = 256;

constexpr const wchar_t* kConnectPrefix = L"CONNECT@";
constexpr const wchar_t* kNoRoutePrefix = L"NOROUTE_";
constexpr size_t kPrefixLength = 8;
constexpr const wchar_t* kAnswerOK = L"OK";
constexpr int32_t kByteBDivisor = 10000;

std::wstring Setting(const wchar_t* key)
{
    const std::shared_ptr<rdasiolib::AsioSettings> settings = rdasiolib::GetTransportSettings();
    return settings && settings->HasProperty(key) ? settings->GetString(key) : std::wstring();
}

rdasiolib::ConnectionTables::ConnectionProtocol Protocol()
{
    const std::shared_ptr<rdasiolib::AsioSettings> settings = rdasiolib::GetTransportSettings();
    const int32_t network = settings && settings->HasProperty(MachineSettings::kConnectionProtocol)
                                ? settings->GetInt(MachineSettings::kConnectionProtocol)
                                : 0;
    return NetworkToConnectionProtocol(static_cast<uint32_t>(network));
}

std::optional<rdhelper::ProxyOptions> CurrentProxy()
{
    const std::shared_ptr<CProxyConfiguration> proxies = ProxyConfigurationInstance.Get();
    return proxies ? proxies->GetCurrentProxyOptions() : std::nullopt;
}

// The ID under which the master knows this client.
uint32_t CurrentClientID() { return static_cast<uint32_t>(rdhelper::GetClientIdForServer(nullptr, L"")); }

void SetUnsigned(MasterCommand& command, const wchar_t* key, uint32_t value)
{
    command.SetParameter(key, std::to_wstring(value));
}

// Sent only for a user of another terminal-server session than this client's own.
void AddTerminalServerUser(MasterCommand& command, uint32_t tsUserID)
{
    if (tsUserID != 0 && tsUserID != CurrentClientID())
        SetUnsigned(command, L"TSUserID", tsUserID);
}

void SetBinary(MasterCommand& command, const rdhelper::ByteArrayTuple& bytes)
{
    command.payloadLength = bytes.length;
    command.payload.reset();
    if (bytes.length != 0 && bytes.data) {
        command.payload = std::make_unique<uint8_t[]>(bytes.length);
        std::memcpy(command.payload.get(), bytes.data.get(), bytes.length);
    } else {
        command.payloadLength = 0;
    }
}

rdhelper::ByteArrayTuple CopyOfData(const MasterResponse& response)
{
    rdhelper::ByteArrayTuple copy = rdhelper::ByteArrayTuple::Allocate(response.data ? response.dataLength : 0);
    if (copy.length != 0)
        std::memcpy(copy.data.get(), response.data.get(), copy.length);
    return copy;
}

// A number token read as signed and kept as its 32 bits: "-1" reads 4294967295.
uint32_t Number(const MasterResponse& response, uint32_t token)
{
    return static_cast<uint32_t>(rdhelper::WStringToInt(response.GetPart(token), 0));
}
uint8_t LowByte(uint32_t value) { return static_cast<uint8_t>(value); }
bool IsOne(const MasterResponse& response, uint32_t token) { return response.GetPart(token) == L"1"; }
bool StartsWith(const std::wstring& text, const wchar_t* prefix) { return text.rfind(prefix, 0) == 0; }

// From behind "CONNECT@" up to the first "_".
std::wstring RouterOf(const std::wstring& text)
{
    const size_t end = text.find(MasterResponse::kFieldSeparator, kPrefixLength);
    return text.substr(kPrefixLength, end == std::wstring::npos ? std::wstring::npos : end - kPrefixLength);
}

template <class Answer>
void Deliver(const std::function<void(const Answer&)>& callback, const Answer& answer)
{
    if (callback)
        callback(answer);
}

void Send(const MasterCommand& command, bool encrypt, std::function<void(const MasterResponse&)> handler)
{
    rdasiolib::CProcessCommandHandlerMasterConnect::CreateMasterConnect(std::move(handler), command, Protocol(),
                                                                        CurrentProxy(), encrypt);
}

// The tokens a route answer shares with an instant-support answer of bit 0.
template <class Answer>
void ReadExtendedTokens(const MasterResponse& response, Answer& answer)
{
    answer.terms.timeLimit = Number(response, 2);
    answer.terms.packetRateLimit = Number(response, 3);
    answer.terms.byteB = LowByte(static_cast<uint32_t>(static_cast<int32_t>(Number(response, 6)) / kByteBDivisor));
    answer.terms.byteA = LowByte(Number(response, 9));
    answer.terms.termValueA = Number(response, 10);
    answer.terms.termValueB = Number(response, 11);
    answer.streamSettings = response.GetPart(12);
    answer.forwardedValueC = Number(response, 13);
    answer.extraValue = Number(response, 14);
}

// The route and instant-support answers: a failure, a router with its tokens, no route, or an
// answer that fits no rule.
template <class Answer, class ReadConnect>
Answer ReadRouteAnswer(const MasterResponse& response, const wchar_t* failureText, ReadConnect readConnect)
{
    Answer answer;
    if (response.code != 0) {
        RD_LOG(Error, failureText + std::to_wstring(response.code));
        answer.result = RoutingAnswer::kFailure;
    } else if (StartsWith(response.text, kConnectPrefix)) {
        answer.result = RoutingAnswer::kConnect;
        answer.routerAddress = RouterOf(response.text);
        readConnect(answer);
    } else if (StartsWith(response.text, kNoRoutePrefix)) {
        answer.result = RoutingAnswer::kNoRoute;
        answer.noRouteReason = response.text.substr(kPrefixLength);
    } else {
        RD_LOG(Error, L"CMasterConnectorAsio::HandleMasterResponseRequestRoute(): unexpected response: " +
                          rdclientbase::HelperFuncs::LogField(response.text, kMaxLoggedMasterAnswerText));
        answer.result = RoutingAnswer::kFailure;
    }
    return answer;
}

KeyResponse ReadKeyAnswer(const MasterResponse& response, const wchar_t* failureText)
{
    KeyResponse answer;
    if (response.code != 0) {
        RD_LOG(Error, failureText + std::to_wstring(response.code));
        answer.result = KeyResponse::kFailure;
    } else if (response.text == kAnswerOK) {
        answer.result = KeyResponse::kOK;
        answer.keyData = CopyOfData(response);
        answer.keyLength = answer.keyData.length;
    } else {
        answer.result = KeyResponse::kOtherAnswer;
    }
    return answer;
}

} // namespace

MasterCommand CMasterConnectorAsio::CreateRequestRouteCommand(const std::wstring& partnerID, const std::wstring& router,
                                                              const std::wstring& controlID, uint32_t tsUserID,
                                                              int32_t connectionMode,
                                                              const ServiceAccessData& serviceAccess, int32_t actionID)
{
    MasterCommand command;
    command.SetParameter(L"F", L"RequestRoute2");
    SetUnsigned(command, L"ID1", CurrentClientID());
    command.SetParameter(L"Client", L"RD");
    command.SetParameter(L"ID2", partnerID);
    const std::wstring routerToAsk = router.empty() ? Setting(rdclientbase::ClientSettingsKeys::kCustomRouter) : router;
    if (!routerToAsk.empty())
        command.SetParameter(L"Router", routerToAsk);
    command.SetParameter(L"Homeserver", Setting(rdhelper::Settings::kGatewayname));
    if (serviceAccess.kind != 0) {
        command.SetParameter(L"SA_Access", serviceAccess.kind);
        SetUnsigned(command, L"SA_AccountID", serviceAccess.accountID);
        SetUnsigned(command, L"SA_TargetBuddyID", serviceAccess.targetBuddyID);
        command.SetParameter(L"SA_PasswordMD5HashBase64Encoded",
                             rdhelper::Utf8ToWString(serviceAccess.passwordMD5HashBase64));
        command.SetParameter(L"SA_SessionSecret", serviceAccess.sessionSecret);
        SetUnsigned(command, L"SA_SessionID", serviceAccess.sessionID);
    }
    if (!controlID.empty())
        command.SetParameter(L"ControlID", controlID);
    AddTerminalServerUser(command, tsUserID);
    if (connectionMode != 0)
        command.SetParameter(L"ConnectionMode", connectionMode);
    if (actionID != 0)
        command.SetParameter(L"ActionID", actionID);
    return command;
}

MasterCommand CMasterConnectorAsio::CreateRequestInstantSupportCommand(const rdhelper::SupportSessionIdentifier& session,
                                                                       int32_t flags, int32_t connectionMode,
                                                                       uint32_t tsUserID, const std::wstring& router)
{
    MasterCommand command;
    command.SetParameter(L"F", L"RequestInstantSupport");
    command.SetParameter(L"SupportSessionID", session.ToString());
    command.SetParameter(L"SupportSessionFlags", flags);
    command.SetParameter(L"ConnectionMode", connectionMode);
    AddTerminalServerUser(command, tsUserID);
    if (!router.empty())
        command.SetParameter(L"Router", router);
    return command;
}

MasterCommand CMasterConnectorAsio::CreateConnectToMeetingCommand(const std::wstring& meetingID, int32_t flags,
                                                                  uint32_t accountID, uint32_t accountSessionID,
                                                                  const rdhelper::ByteArrayTuple& accountSessionSecret,
                                                                  const rdhelper::ByteArrayTuple& accountData,
                                                                  const rdhelper::ByteArrayTuple& passwordData,
                                                                  uint32_t salt, uint32_t tsUserID)
{
    MasterCommand command;
    command.SetParameter(L"F", L"ConnectToMeeting");
    command.SetParameter(L"MeetingID", meetingID);
    command.SetParameter(L"Flags", flags);
    command.SetParameter(L"CFlags", kMeetingCFlags);
    if (flags & kMeetingFlagPassword) {
        SetUnsigned(command, L"Salt", salt);
        SetBinary(command, passwordData);
    } else if (accountID != 0) {
        SetUnsigned(command, L"AccountID", accountID);
        SetBinary(command, accountData);
        command.SetParameter(L"AccountSessionSecret", accountSessionSecret);
        SetUnsigned(command, L"AccountSessionID", accountSessionID);
    }
    const std::wstring customRouter = Setting(rdclientbase::ClientSettingsKeys::kCustomRouter);
    if (!customRouter.empty())
        command.SetParameter(L"Router", customRouter);
    AddTerminalServerUser(command, tsUserID);
    return command;
}

MasterCommand CMasterConnectorAsio::CreateServerUnavailableCommand(const std::wstring& serverAddress, int32_t actionID,
                                                                   int32_t meetingID)
{
    MasterCommand command;
    command.SetParameter(L"F", L"ServerUnavailable");
    command.SetParameter(L"ServerIP", serverAddress);
    if (actionID != 0)
        command.SetParameter(L"ActionID", actionID);
    if (meetingID != 0)
        command.SetParameter(L"MeetingID", meetingID);
    return command;
}

MasterCommand CMasterConnectorAsio::CreateKeyCommand(const wchar_t* function, uint32_t clientID)
{
    MasterCommand command;
    command.SetParameter(L"F", function);
    SetUnsigned(command, L"ClientID", clientID);
    return command;
}

MasterCommand CMasterConnectorAsio::CreatePingClientCommand(const std::wstring& httpIn, const std::wstring& tcpIn)
{
    MasterCommand command;
    command.SetParameter(L"F", L"PingClient");
    SetUnsigned(command, L"ID", CurrentClientID());
    command.SetParameter(L"HTTPIN", httpIn);
    command.SetParameter(L"TCPIN", tcpIn);
    return command;
}

void CMasterConnectorAsio::RequestRoute(const std::wstring& partnerID, const std::wstring& router,
                                        const std::wstring& controlID, uint32_t tsUserID, int32_t connectionMode,
                                        const ServiceAccessData& serviceAccess, int32_t actionID, RouteCallback callback)
{
    const MasterCommand command =
        CreateRequestRouteCommand(partnerID, router, controlID, tsUserID, connectionMode, serviceAccess, actionID);
    Send(command, true, [callback = std::move(callback)](const MasterResponse& response) {
        Deliver(callback, HandleMasterResponseRequestRoute(response));
    });
}

void CMasterConnectorAsio::RequestInstantSupport(const rdhelper::SupportSessionIdentifier& session, int32_t flags,
                                                 int32_t connectionMode, uint32_t tsUserID, const std::wstring& router,
                                                 InstantSupportCallback callback)
{
    const MasterCommand command = CreateRequestInstantSupportCommand(session, flags, connectionMode, tsUserID, router);
    const bool extended = (flags & kSupportFlagExtended) != 0;
    Send(command, true, [callback = std::move(callback), extended](const MasterResponse& response) {
        Deliver(callback, HandleMasterResponseRequestInstantSupport(extended, response));
    });
}

void CMasterConnectorAsio::ConnectToMeeting(const std::wstring& meetingID, int32_t flags, uint32_t accountID,
                                            uint32_t accountSessionID,
                                            const rdhelper::ByteArrayTuple& accountSessionSecret,
                                            const rdhelper::ByteArrayTuple& accountData,
                                            const rdhelper::ByteArrayTuple& passwordData, uint32_t salt,
                                            uint32_t tsUserID, MeetingCallback callback)
{
    const MasterCommand command = CreateConnectToMeetingCommand(meetingID, flags, accountID, accountSessionID,
                                                                accountSessionSecret, accountData, passwordData, salt,
                                                                tsUserID);
    Send(command, true, [callback = std::move(callback)](const MasterResponse& response) {
        Deliver(callback, HandleMasterResponseConnectToMeeting(response));
    });
}

void CMasterConnectorAsio::ReportServerUnavailable(const std::wstring& serverAddress, int32_t actionID,
                                                   int32_t meetingID, ServerUnavailableCallback callback)
{
    Send(CreateServerUnavailableCommand(serverAddress, actionID, meetingID), false,
         [callback = std::move(callback)](const MasterResponse& response) {
             Deliver(callback, HandleMasterResponseServerUnavailable(response));
         });
}

void CMasterConnectorAsio::RequestPublicKey(PublicKeyCallback callback, uint32_t clientID)
{
    Send(CreateKeyCommand(L"GetPublicKey", clientID), false,
         [callback = std::move(callback)](const MasterResponse& response) {
             Deliver(callback, HandleMasterResponseGetPublicKey(response));
         });
}

void CMasterConnectorAsio::RequestSignatureKey(SignatureKeyCallback callback, uint32_t clientID)
{
    Send(CreateKeyCommand(L"GetSignatureKey", clientID), false,
         [callback = std::move(callback)](const MasterResponse& response) {
             Deliver(callback, HandleMasterResponseGetSignatureKey(response));
         });
}

void CMasterConnectorAsio::PingClient(const std::wstring& httpIn, const std::wstring& tcpIn,
                                      std::function<void()> done)
{
    Send(CreatePingClientCommand(httpIn, tcpIn), false, [done = std::move(done)](const MasterResponse& response) {
        HandleMasterResponsePingClient(response);
        if (done)
            done();
    });
}

RequestRouteResponse CMasterConnectorAsio::HandleMasterResponseRequestRoute(const MasterResponse& response)
{
    return ReadRouteAnswer<RequestRouteResponse>(
        response, L"CMasterConnectorAsio::HandleMasterResponseRequestRoute(): MasterConnect failed. ErrorCode=",
        [&response](RequestRouteResponse& answer) {
            ReadExtendedTokens(response, answer);
            answer.terms.actionId = Number(response, 4);
            answer.partnerId = Number(response, 5);
            answer.routeText = response.GetPart(7);
            answer.statisticsWanted = IsOne(response, 8);
            // Route data without a partner to hold them for is no route data.
            if (answer.partnerId != 0 && response.data && response.dataLength != 0) {
                answer.routeData = CopyOfData(response);
                answer.routeDataLength = answer.routeData.length;
            }
        });
}

RequestInstantSupportResponse CMasterConnectorAsio::HandleMasterResponseRequestInstantSupport(bool extended,
                                                                                              const MasterResponse& response)
{
    return ReadRouteAnswer<RequestInstantSupportResponse>(
        response, L"CMasterConnectorAsio::HandleMasterResponseRequestInstantSupport(): MasterConnect failed. ErrorCode=",
        [&response, extended](RequestInstantSupportResponse& answer) {
            if (extended)
                ReadExtendedTokens(response, answer);
            answer.terms.actionId = Number(response, 4);
            answer.statisticsWanted = IsOne(response, 8);
            const uint32_t length = response.data ? response.dataLength : 0;
            if (length != 0 && length <= uint32_t(std::numeric_limits<int32_t>::max()) &&
                answer.sessionData.TryDeserialize(response.data.get(), int32_t(length)) == 0)
                answer.sessionData = rdhelper::BCommand();
        });
}

ConnectToMeetingResponse CMasterConnectorAsio::HandleMasterResponseConnectToMeeting(const MasterResponse& response)
{
    ConnectToMeetingResponse answer;
    if (response.code != 0) {
        RD_LOG(Error, boost::wformat(L"CMasterConnectorAsio::HandleMasterResponseConnectToMeeting(): MasterConnect "
                                     L"failed. ErrorCode: %1%") %
                          response.code);
        answer.result = RoutingAnswer::kFailure;
    } else if (StartsWith(response.text, kConnectPrefix)) {
        answer.result = RoutingAnswer::kConnect;
        const std::wstring first = response.GetPart(1);
        answer.routerAddress = first.size() > kPrefixLength ? first.substr(kPrefixLength) : std::wstring();
        answer.terms.timeLimit = Number(response, 2);
        answer.terms.byteA = LowByte(Number(response, 3));
        answer.terms.actionId = Number(response, 4);
        answer.meetingId = rdhelper::MeetingIdentifier(response.GetPart(5));
        answer.connectSession = Number(response, 6);
        answer.terms.byteB = LowByte(Number(response, 7));
        answer.terms.termValueA = Number(response, 8);
        answer.terms.termValueB = Number(response, 9);
        answer.passwordSalt = Number(response, 10);
        answer.streamSettings = response.GetPart(11);
        answer.forwardedValueC = Number(response, 12);
        answer.statisticsWanted = IsOne(response, 13);
    } else if (StartsWith(response.text, kNoRoutePrefix)) {
        answer.result = RoutingAnswer::kNoRoute;
        answer.noRouteReason = response.text.substr(kPrefixLength);
    } else {
        // Result 0 alone would send the meeting set-up on to an empty router: the text says why not.
        answer.noRouteReason = response.text;
    }
    return answer;
}

ServerUnavailableResponse CMasterConnectorAsio::HandleMasterResponseServerUnavailable(const MasterResponse& response)
{
    ServerUnavailableResponse answer;
    if (response.code != 0) {
        RD_LOG(Error, L"CmasterConnectorAsio::HandleMasterResponseServerUnavailable(): MasterConnect failed. ErrorCode=" +
                          std::to_wstring(response.code));
        answer.result = ServerUnavailableResponse::kFailure;
    } else if (response.text == kAnswerOK) {
        answer.result = ServerUnavailableResponse::kOK;
    }
    return answer;
}

GetPublicKeyResponse CMasterConnectorAsio::HandleMasterResponseGetPublicKey(const MasterResponse& response)
{
    return {ReadKeyAnswer(response,
                          L"CmasterConnectorAsio::HandleMasterResponseGetPublicKey(): MasterConnect failed. ErrorCode=")};
}

GetSignatureKeyResponse CMasterConnectorAsio::HandleMasterResponseGetSignatureKey(const MasterResponse& response)
{
    return {ReadKeyAnswer(response,
                          L"CmasterConnectorAsio::HandleMasterResponseGetSignatureKey(): MasterConnect failed. ErrorCode=")};
}

void CMasterConnectorAsio::HandleMasterResponsePingClient(const MasterResponse& response)
{
    if (response.code == 0 && response.text == kAnswerOK)
        return;
    RD_LOG(Warning, boost::wformat(L"CMasterConnectorAsioClient::HandleMasterResponse: error %1% (response = %2%)") %
                        response.code % rdclientbase::HelperFuncs::LogField(response.text, kMaxLoggedMasterAnswerText));
}

} // namespace rdnetwork
