#include "transport/CProcessCommandHandlerMasterConnect.h"
#include "session/HelperFuncs.h"

#include "core/CCommand.h"
#include "core/CException.h"
#include "core/Logging.h"
#include "core/MID.h"
#include "core/MasterResponse.h"
#include "core/MasterServerName.h"
#include "core/PropertyValue.h"
#include "core/TextConversion.h"
#include "core/TextHelpers.h"
#include "crypto/CEncryption.h"
#include "ipc/CIOService.h"
#include "ipc/CStrand.h"
#include "settings/Settings.h"
#include "transport/AsioSettings.h"
#include "transport/Carrier.h"
#include "transport/IConnection.h"
#include "transport/MasterEncryption.h"
#include "transport/RemoteSession.h"
#include "transport/TransportSettings.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/format.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <limits>

namespace rdasiolib {

using rdhelper::LogLevel::Critical;
using rdhelper::LogLevel::Error;
using rdhelper::LogLevel::Info;
using rdhelper::LogLevel::Verbose;
using rdhelper::LogLevel::Warning;
using rdhelper::MasterResponse;

namespace {

constexpr uint32_t kMarkerLength = 8;
constexpr uint32_t kLengthFieldSize = 4;
// Machine-domain deployment switch, like "UseTestMasterKeys".
constexpr uint32_t kMasterPortFlags = 0x1000000d;

// Keys (lower case) whose values are never written to the log: passwords, session secrets,
// keys and the demo password that the login carries.
bool IsSecretKey(const std::wstring& key)
{
    static constexpr std::array<const wchar_t*, 4> exact = {L"isdemomachine", L"salt", L"sa_passwordmd5hashbase64encoded",
                                                            L"accountsessionsecret"};
    static constexpr std::array<const wchar_t*, 6> parts = {L"password", L"passwd", L"pwd", L"secret", L"token", L"key"};
    if (std::find_if(exact.begin(), exact.end(), [&](const wchar_t* k) { return key == k; }) != exact.end())
        return true;
    return std::any_of(parts.begin(), parts.end(), [&](const wchar_t* part) { return key.find(part) != std::wstring::npos; });
}

// An optional sign, then digits only; nothing else, and within 32 bits.
std::optional<int32_t> ParseDecimal(const uint8_t* bytes, uint32_t length)
{
    uint32_t at = 0;
    bool negative = false;
    if (at < length && (bytes[at] == '+' || bytes[at] == '-'))
        negative = bytes[at++] == '-';
    if (at == length)
        return std::nullopt;
    int64_t value = 0;
    for (; at < length; ++at) {
        if (bytes[at] < '0' || bytes[at] > '9')
            return std::nullopt;
        value = value * 10 + (bytes[at] - '0');
        if (value > int64_t(std::numeric_limits<int32_t>::max()) + 1)
            return std::nullopt;
    }
    value = negative ? -value : value;
    if (value > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return static_cast<int32_t>(value);
}

// The last occurrence of the marker in [from, end), or end.
const uint8_t* FindLastMarker(const uint8_t* from, const uint8_t* end)
{
    if (end - from < ptrdiff_t(kMarkerLength))
        return end;
    for (const uint8_t* at = end - kMarkerLength;; --at) {
        if (std::memcmp(at, CProcessCommandHandlerMasterConnect::kBinaryMarker, kMarkerLength) == 0)
            return at;
        if (at == from)
            return end;
    }
}

uint16_t MasterPortFor(ConnectionTables::ConnectionProtocol protocol, const std::shared_ptr<AsioSettings>& settings)
{
    if (settings && settings->HasProperty(CProcessCommandHandlerMasterConnect::kMasterPort)) {
        const int32_t port = settings->GetInt(CProcessCommandHandlerMasterConnect::kMasterPort);
        if (port > 0 && port <= 0xFFFF)
            return static_cast<uint16_t>(port);
    }
    return GetDefaultPort(protocol);
}

void PostCode(const CProcessCommandHandlerMasterConnect::ResponseCallback& callback, int32_t code)
{
    boost::asio::post(*rdhelper::CIOService::GetIOService(), [callback, code] {
        MasterResponse response;
        response.code = code;
        if (callback)
            callback(response);
    });
}

} // namespace

std::vector<uint8_t> CProcessCommandHandlerMasterConnect::BuildRequestPayload(rdhelper::MasterCommand& command)
{
    const std::string text = rdhelper::WStringToUtf8(command.GetText());
    std::vector<uint8_t> payload(text.begin(), text.end());
    if (command.payloadLength != 0 && command.payload) {
        payload.insert(payload.end(), kBinaryMarker, kBinaryMarker + kMarkerLength);
        payload.insert(payload.end(), command.payload.get(), command.payload.get() + command.payloadLength);
    }
    return payload;
}

uint32_t CProcessCommandHandlerMasterConnect::SealedCapacity(uint32_t plainLength)
{
    const uint64_t blocks = (uint64_t(plainLength) + kRsaPlainBlockSize - 1) / kRsaPlainBlockSize;
    const uint64_t capacity = 2 * kLengthFieldSize + blocks * rdhelper::CEncryption::RsaBlockSize +
                              rdhelper::CEncryption::RsaBlockSize;
    return capacity > std::numeric_limits<uint32_t>::max() ? 0 : static_cast<uint32_t>(capacity);
}

MasterResponse CProcessCommandHandlerMasterConnect::ParseAnswer(const uint8_t* bytes, uint32_t length)
{
    MasterResponse response;
    response.code = kCodeUnparsable;
    const uint8_t* end = bytes + length;
    const uint8_t* at = length ? std::find(bytes, end, uint8_t('@')) : end;
    if (at == end)
        return response;
    const std::optional<int32_t> code = ParseDecimal(bytes, uint32_t(at - bytes));
    if (!code)
        return response;
    response.code = *code;
    const uint8_t* rest = at + 1;
    const uint8_t* marker = FindLastMarker(rest, end);
    if (marker != end)
        response.SetData(marker + kMarkerLength, uint32_t(end - marker - kMarkerLength));
    response.text = rdhelper::Utf8ToWString(std::string(rest, marker));
    return response;
}

std::wstring CProcessCommandHandlerMasterConnect::MaskSecrets(const std::wstring& text)
{
    std::wstring masked;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = std::min(text.find(L'&', start), text.size());
        const std::wstring pair = text.substr(start, end - start);
        const size_t equals = pair.find(L'=');
        if (!masked.empty() || start > 0)
            masked += L'&';
        std::wstring key = equals == std::wstring::npos ? pair : pair.substr(0, equals);
        std::wstring lower = key;
        for (wchar_t& c : lower)
            if (c >= L'A' && c <= L'Z')
                c = wchar_t(c - L'A' + L'a');
        if (equals != std::wstring::npos && IsSecretKey(lower))
            masked += key + L"=***";
        else
            masked += pair;
        if (end == text.size())
            break;
        start = end + 1;
    }
    return masked;
}

// Falls back to version 0 rather than failing every request of the process.
std::pair<std::wstring, int32_t> CProcessCommandHandlerMasterConnect::CurrentMachineID()
{
    const std::shared_ptr<rdhelper::MID> mid = rdhelper::MID::GetInstance();
    if (!mid)
        return {std::wstring(), 0};
    try {
        return {mid->GetMID(), mid->GetMIDVersion()};
    } catch (const rdhelper::MIDHistoryNotFoundException&) {
        RD_LOG(Error, boost::wformat(L"CProcessCommandHandlerMasterConnect: no MID for version %1%, sending version 0") %
                          mid->GetMIDVersion());
        const rdhelper::MID::History history = mid->GetHistory();
        const auto zero = history.find(0);
        return {zero == history.end() ? std::wstring() : zero->second, 0};
    }
}

void CProcessCommandHandlerMasterConnect::RegisterProperties(rdhelper::Settings& settings)
{
    if (!settings.HasProperty(kMasterPort))
        settings.AddProperty(kMasterPort, int32_t(0), kMasterPortFlags, rdhelper::PropertyType::Integer);
}

std::shared_ptr<RemoteSession> CProcessCommandHandlerMasterConnect::CreateMasterConnect(
    ResponseCallback callback, const rdhelper::MasterCommand& command, ConnectionTables::ConnectionProtocol protocol,
    const std::optional<rdhelper::ProxyOptions>& proxy, bool encrypt)
{
    RemoteSessionHandlerFactories factories;
    factories.processCommandHandler = [callback, command, encrypt](RemoteSession& session) {
        return std::make_unique<CProcessCommandHandlerMasterConnect>(session, callback, command, encrypt);
    };
    factories.carrierProducerContainer = [](RemoteSession&) { return nullptr; };

    const ConnectionTables::ConnectionProtocol used = protocol == ConnectionTables::HttpFast ? ConnectionTables::Http : protocol;
    std::shared_ptr<IConnection> connection;
    try {
        connection = IConnection::CreateConnection(used, RemoteSession::SessionType_MasterConnect, factories);
    } catch (const rdhelper::CException& e) {
        RD_LOG(Error, boost::wformat(L"CProcessCommandHandlerMasterConnect::CreateMasterConnect(): %1%") %
                          rdhelper::Utf8ToWString(e.what()));
    }
    std::shared_ptr<RemoteSession> session = connection ? connection->GetRemoteSession() : nullptr;
    if (!session) {
        RD_LOG(Warning, L"CProcessCommandHandlerMasterConnect::CreateMasterConnect(): no connection");
        if (connection)
            connection->Close(false);
        PostCode(callback, kCodeConnectionFailed);
        return nullptr;
    }

    const std::shared_ptr<AsioSettings> settings = GetTransportSettings();
    const uint32_t clientId = settings ? static_cast<uint32_t>(settings->GetClientID()) : 0;
    const std::wstring configured = settings ? settings->GetString(rdhelper::Settings::kGatewayname) : std::wstring();
    const std::wstring host = rdhelper::GetMasterServerName(clientId, configured, false);
    const uint16_t port = MasterPortFor(used, settings);

    auto* handler = static_cast<CProcessCommandHandlerMasterConnect*>(session->GetProcessCommandHandler());
    connection->Connect(
        rdhelper::WStringToUtf8(host), port, proxy,
        [session, handler, encrypt](ConnectResult result) {
            session->GetStrand().Dispatch(
                [session, handler, encrypt, result] { handler->HandleMasterConnect(result, encrypt, session); });
        },
        IConnection::ConnectTimeoutSeconds);
    RD_LOG(Verbose, boost::wformat(L"CProcessCommandHandlerMasterConnect[%1%]::CreateMasterConnect(): %2%:%3%, "
                                   L"Connection %4%") %
                        session->GetInstanceID() % host % port % connection->GetConnectionId());
    return session;
}

CProcessCommandHandlerMasterConnect::CProcessCommandHandlerMasterConnect(RemoteSession& session,
                                                                         ResponseCallback callback,
                                                                         rdhelper::MasterCommand command, bool encrypt)
    : IProcessCommandHandler(session),
      m_Callback(std::move(callback)),
      m_Command(std::move(command)),
      m_AnswerTimer(*rdhelper::CIOService::GetIOService()),
      m_Encrypted(encrypt)
{
}

CProcessCommandHandlerMasterConnect::~CProcessCommandHandlerMasterConnect() = default;

void CProcessCommandHandlerMasterConnect::Answer(const MasterResponse& response)
{
    ResponseCallback callback = std::move(m_Callback);
    m_Callback = nullptr;
    if (callback)
        callback(response);
}

void CProcessCommandHandlerMasterConnect::AnswerCode(int32_t code)
{
    MasterResponse response;
    response.code = code;
    Answer(response);
}

// Answered before the carriers end: on a link the master has closed already, ending them ends
// the session at once, and its code 10 would take the place of this one.
void CProcessCommandHandlerMasterConnect::Fail(int32_t code)
{
    AnswerCode(code);
    GetRemoteSession().Disconnect(0);
}

void CProcessCommandHandlerMasterConnect::AddOwnParameters()
{
    const std::shared_ptr<AsioSettings> settings = GetTransportSettings();
    const auto [midText, midVersion] = CurrentMachineID();
    m_Command.SetParameter(L"ID", settings ? settings->GetClientID() : 0);
    m_Command.SetParameter(L"V", settings ? settings->GetVersion() : std::wstring());
    m_Command.SetParameter(L"MID", midText);
    m_Command.SetParameter(L"MIDv", midVersion);
    m_Command.SetParameter(L"IC", settings ? settings->GetInt(rdhelper::Settings::kClientIC) : 0);
}

void CProcessCommandHandlerMasterConnect::HandleMasterConnect(ConnectResult result, bool encrypt,
                                                              const std::shared_ptr<RemoteSession>& session)
{
    const uint64_t id = session->GetInstanceID();
    if (result != ConnectResult_Connected) {
        RD_LOG(Warning, boost::wformat(L"CProcessCommandHandlerMasterConnect[%1%]::HandleMasterConnect(): "
                                       L"MasterConnect failed") % id);
        AnswerCode(kCodeConnectionFailed);
        Shutdown();
        return;
    }
    if (session->IsEnded() || session->AreAllCarriersEnding()) {
        RD_LOG(Info, boost::wformat(L"CProcessCommandHandlerMasterConnect[%1%]::HandleMasterConnect(): "
                                    L"RemoteSession is already ending") % id);
        return;
    }

    AddOwnParameters();
    std::vector<uint8_t> payload = BuildRequestPayload(m_Command);
    uint16_t type = rdhelper::CMD_MASTERCOMMAND;
    if (encrypt) {
        const uint32_t plainLength = static_cast<uint32_t>(payload.size());
        const uint32_t capacity = SealedCapacity(plainLength);
        const std::shared_ptr<const rdhelper::CEncryption> encryption = GetMasterEncryption();
        uint32_t length = plainLength;
        bool sealed = false;
        if (encryption && capacity >= plainLength) {
            payload.resize(capacity);
            sealed = encryption->EncryptAndSign(payload.data(), length, capacity) ==
                     rdhelper::CEncryption::EnvelopeEncrypted;
        }
        if (!sealed) {
            RD_LOG(Error, boost::wformat(L"CProcessCommandHandlerMasterConnect[%1%]::HandleMasterConnect(): "
                                         L"EncryptAndSign() failed!") % id);
            Fail(kCodeEncryptionFailed);
            return;
        }
        payload.resize(length);
        type = rdhelper::CMD_MASTERCOMMAND_ENCRYPTED;
    }

    RD_LOG(Info, boost::wformat(L"CProcessCommandHandlerMasterConnect[%1%]::HandleMasterConnect(): Sending "
                                L"MasterCommand %2%") %
                     id % MaskSecrets(m_Command.GetText()));
    session->SendCmd(rdhelper::CCommand(type, payload.data(), static_cast<uint32_t>(payload.size())), nullptr, nullptr,
                     CarrierContainer::kSelectorPerCommand);
    if (const std::shared_ptr<Carrier> carrier = session->GetCarrier(RemoteSession::kActiveCarrierSelector))
        carrier->StartReading();

    m_AnswerTimer.ExpiresAfter(std::chrono::seconds(kAnswerTimeoutSeconds));
    m_AnswerTimer.AsyncWait([session, this](const boost::system::error_code& error) {
        session->GetStrand().Dispatch([session, this, error] { HandleMasterCommandTimeout(error); });
    });
}

void CProcessCommandHandlerMasterConnect::HandleMasterCommandTimeout(const boost::system::error_code& error)
{
    if (error == boost::asio::error::operation_aborted)
        return;
    RD_LOG(Critical, boost::wformat(L"CProcessCommandHandlerMasterConnect[%1%]::HandleMasterCommandTimeout(): "
                                    L"MasterCommand timed out") % InstanceId());
    AnswerCode(kCodeTimeout);
    GetRemoteSession().EndAllCarriers(true);
}

void CProcessCommandHandlerMasterConnect::ReceivedMasterResponse(const CCommand& command, CarrierType, const Ack&)
{
    const uint64_t id = InstanceId();
    std::vector<uint8_t> plain(command.GetData(), command.GetData() + command.GetLength());
    if (command.GetType() == rdhelper::CMD_MASTERRESPONSE_ENCRYPTED) {
        const std::shared_ptr<const rdhelper::CEncryption> encryption = GetMasterEncryption();
        uint32_t length = static_cast<uint32_t>(plain.size());
        if (!encryption || plain.empty() ||
            encryption->DecryptAndVerifySign(plain.data(), length, true) != rdhelper::CEncryption::EnvelopeDecrypted) {
            RD_LOG(Error, boost::wformat(L"CProcessCommandHandlerMasterConnect[%1%]::ReceivedMasterResponse(): "
                                         L"DecryptAndVerifySign() failed!") % id);
            Fail(kCodeEncryptionFailed);
            return;
        }
        plain.resize(length);
    } else if (m_Encrypted) {
        // An unsealed answer to a sealed request could come from anyone on the path.
        RD_LOG(Error, boost::wformat(L"CProcessCommandHandlerMasterConnect[%1%]::ReceivedMasterResponse(): plain "
                                     L"answer to an encrypted request refused") % id);
        Fail(kCodeEncryptionFailed);
        return;
    }

    const MasterResponse response = ParseAnswer(plain.data(), static_cast<uint32_t>(plain.size()));
    if (response.code == 0) {
        RD_LOG(Info, boost::wformat(L"CProcessCommandHandlerMasterConnect[%1%]::ReceivedMasterResponse(): Received "
                                    L"MasterCommand %2%") %
                         id % rdclientbase::HelperFuncs::LogField(MaskSecrets(response.text), 1024));
    } else if (rdhelper::GetLogLevel() <= Error) {
        // The binary tail may carry key material: only the text part is shown, and at most 1 KiB.
        const uint8_t* end = plain.data() + plain.size();
        const uint32_t textLength = static_cast<uint32_t>(FindLastMarker(plain.data(), end) - plain.data());
        rdhelper::Log(boost::wformat(L"CProcessCommandHandlerMasterConnect[%1%]::ReceivedMasterResponse(): Wrong "
                                     L"MasterResponse: %2%") %
                          id % rdhelper::HexDump(plain.data(), std::min(textLength, kAnswerDumpLimit)),
                      Error);
    }
    Answer(response);
    GetRemoteSession().Disconnect(0);
    Shutdown();
}

void CProcessCommandHandlerMasterConnect::RemoteSessionEnded(const std::shared_ptr<Carrier>&, bool)
{
    AnswerCode(kCodeConnectionFailed);
}

void CProcessCommandHandlerMasterConnect::CancelHandlerTimers() { Shutdown(); }

void CProcessCommandHandlerMasterConnect::Shutdown() { m_AnswerTimer.Cancel(); }

} // namespace rdasiolib
