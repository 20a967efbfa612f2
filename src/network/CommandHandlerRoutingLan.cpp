#include "network/CommandHandlerRoutingLan.h"

#include "core/ByteArrayTuple.h"
#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "core/PropertyValue.h"
#include "core/TextConversion.h"
#include "crypto/CAESEncryption.h"
#include "ipc/CDeadlineTimer.h"
#include "ipc/CStrand.h"
#include "network/AcceptRequestConnect.h"
#include "network/CProxyConfiguration.h"
#include "network/MachineSettings.h"
#include "network/NetworkSingletons.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "network/SessionControl.h"
#include "settings/Settings.h"
#include "transport/Carrier.h"
#include "transport/RemoteSession.h"

#include <boost/format.hpp>

#include <map>
#include <mutex>

#include <algorithm>
#include <atomic>
#include <utility>

namespace rdnetwork {

namespace {

using rdhelper::LogLevel::Critical;
using rdhelper::LogLevel::Error;
using rdhelper::LogLevel::Info;

// Machine-wide and stored encrypted; not sent to the other processes, which never need it. Loaded
// in every edition that holds it stored (the quick-support ones load few stored machine settings),
// or the block that an administrator set would not be the one its LAN sessions use.
constexpr uint32_t kLanKeyBlockFlags = 0x40006801;

std::atomic<uint32_t> g_LanUnclaimedRecords{0};

// The places each caller's address holds, so that one address cannot take every place.
std::mutex g_LanPlacesLock;
std::map<uint32_t, uint32_t> g_LanPlacesByAddress;

// Callers refused at the cap are many by nature, each with a handler of its own.
rdhelper::LogRepeatLimiter& LanRefusalLimiter()
{
    static rdhelper::LogRepeatLimiter limiter([] { return std::wstring(L"CommandHandlerRoutingLan"); });
    return limiter;
}

// Holds the bytes in a settings value.
rdhelper::ByteArrayTuple ToTuple(const CommandHandlerRoutingLan::LanKeyBlock& block)
{
    rdhelper::ByteArrayTuple tuple = rdhelper::ByteArrayTuple::Allocate(uint32_t(block.size()));
    std::copy(block.begin(), block.end(), tuple.data.get());
    return tuple;
}

} // namespace

// Our own value, the same in every installation: it keeps LAN peers that were never configured
// talking, and it is no secret.
const CommandHandlerRoutingLan::LanKeyBlock CommandHandlerRoutingLan::kDefaultLanKeyBlock = {
    0x1F, 0x6F, 0x0F, 0xA2, 0xCE, 0xA1, 0xA4, 0x5F, 0xC1, 0x5E, 0x4E, 0x97, 0xD1, 0x98, 0x77, 0x8B,
    0x2D, 0x3A, 0x4D, 0xB2, 0xAD, 0x40, 0x42, 0x94, 0xB2, 0x76, 0x0B, 0xD7, 0x70, 0x1D, 0xAC, 0xA6,
    0x26, 0x1E, 0x59, 0xBC, 0x17, 0x91, 0x9F, 0xFA, 0xB3, 0xF5, 0xAC, 0x08, 0xD1, 0x0C, 0x20, 0x19,
};

CommandHandlerRoutingLan::CommandHandlerRoutingLan(RemoteSession& session, bool active)
    : CommandHandlerRouting(session)
{
    m_Active = active;
}

CommandHandlerRoutingLan::~CommandHandlerRoutingLan() { ReleaseUnclaimedPlace(); }

uint32_t CommandHandlerRoutingLan::UnclaimedRecordCount() { return g_LanUnclaimedRecords.load(); }

bool CommandHandlerRoutingLan::TakeUnclaimedPlace()
{
    if (m_HoldsUnclaimedPlace)
        return true;
    const std::shared_ptr<rdasiolib::Carrier> carrier =
        GetRemoteSession().GetCarrierByIndex(uint32_t(CarrierType::Router));
    const uint32_t address = carrier ? carrier->GetPeerAddress() : 0;
    std::lock_guard held(g_LanPlacesLock);
    if (g_LanUnclaimedRecords.load() >= kMaxUnclaimedRecords)
        return false;
    uint32_t& ofAddress = g_LanPlacesByAddress[address];
    if (ofAddress >= kMaxUnclaimedRecordsPerAddress)
        return false;
    ++ofAddress;
    ++g_LanUnclaimedRecords;
    m_UnclaimedAddress = address;
    m_HoldsUnclaimedPlace = true;
    return true;
}

void CommandHandlerRoutingLan::ReleaseUnclaimedPlace()
{
    if (std::exchange(m_HoldsUnclaimedPlace, false)) {
        std::lock_guard held(g_LanPlacesLock);
        --g_LanUnclaimedRecords;
        if (const auto found = g_LanPlacesByAddress.find(m_UnclaimedAddress);
            found != g_LanPlacesByAddress.end() && --found->second == 0)
            g_LanPlacesByAddress.erase(found);
    }
    if (m_RequestTimer)
        m_RequestTimer->Cancel();
}

bool CommandHandlerRoutingLan::AwaitsSession() const
{
    if (m_Active)
        return false;
    return !m_SessionInformation || !m_SessionInformation->SessionControlMember ||
           !m_SessionInformation->SessionControlMember->IsAnnounced();
}

void CommandHandlerRoutingLan::ArmRequestTimer()
{
    RemoteSession& transport = GetRemoteSession();
    if (!m_RequestTimer)
        m_RequestTimer = std::make_unique<rdhelper::CDeadlineTimer>(transport.GetStrand().GetIOService());
    m_RequestTimer->ExpiresAfter(kRequestTimeout);
    // Weakly: the handler and its timer go with the transport session, whose end cancels the wait.
    const std::weak_ptr<RemoteSession> weak = transport.weak_from_this();
    m_RequestTimer->AsyncWait([this, weak](const boost::system::error_code& error) {
        if (error)
            return;
        if (const std::shared_ptr<RemoteSession> held = weak.lock())
            held->GetStrand().Dispatch([this, held] { RequestTimedOut(); });
    });
}

void CommandHandlerRoutingLan::RequestTimedOut()
{
    // A cancel on the strand can come after the expiry was queued.
    if (!m_HoldsUnclaimedPlace || !AwaitsSession())
        return;
    RD_LOG(Error, boost::wformat(L"CommandHandlerRoutingLan[%1%]::RequestTimedOut(): no session request within %2% "
                                 L"seconds of the identification, ending") %
                      SessionNumber() % kRequestTimeout.count());
    ReleaseUnclaimedPlace();
    if (m_SessionInformation && m_SessionInformation->SessionControlMember)
        m_SessionInformation->SessionControlMember->EndSession(kReasonNoRequest);
    else
        GetRemoteSession().Disconnect(kReasonNoRequest);
}

void CommandHandlerRoutingLan::RegisterProperties(rdhelper::Settings& settings)
{
    if (!settings.HasProperty(kLanKeyBlockSetting))
        settings.AddProperty(kLanKeyBlockSetting, ToTuple(kDefaultLanKeyBlock), kLanKeyBlockFlags,
                             rdhelper::PropertyType::ByteArray | rdhelper::PropertyType::StorageMarker256);
}

std::optional<CommandHandlerRoutingLan::LanKeyBlock> CommandHandlerRoutingLan::GetLanKeyBlock()
{
    const auto settings = MachineSettingsInstance.Get();
    if (!settings || !settings->HasProperty(kLanKeyBlockSetting))
        return kDefaultLanKeyBlock;
    const rdhelper::ByteArrayTuple value = settings->GetByteArray(kLanKeyBlockSetting);
    if (value.length != kLanKeyBlockSize || !value.data)
        return std::nullopt;
    LanKeyBlock block;
    std::copy_n(value.data.get(), kLanKeyBlockSize, block.begin());
    return block;
}

// Creating the handlers

std::unique_ptr<rdasiolib::IProcessCommandHandler>
CommandHandlerRoutingLan::CreateOutgoingHandler(RemoteSession& session)
{
    return std::make_unique<CommandHandlerRoutingLan>(session, true);
}

std::unique_ptr<rdasiolib::IProcessCommandHandler>
CommandHandlerRoutingLan::CreateIncomingHandler(RemoteSession& session)
{
    // The record comes with the caller's identification: the accept server makes the handler of
    // its next connection before anyone connects, and a record made now would sit in the registry
    // as a session, where ending all sessions would end it before it began.
    return std::make_unique<CommandHandlerRoutingLan>(session, false);
}

bool CommandHandlerRoutingLan::MakeIncomingRecord()
{
    if (m_SessionInformation)
        return true;
    RDSessionInformationManager::CreateInstance();
    const auto registry = RDSessionInformationManager::GetInstance();
    if (!registry)
        return false;
    std::shared_ptr<RDSessionInformation> record = registry->CreateSession(0);
    record->IsLanSession = true;
    m_SessionInformation = std::move(record);
    return true;
}

std::shared_ptr<rdasiolib::RemoteSession> CommandHandlerRoutingLan::CreateOutgoing(
    const std::wstring& address, const std::shared_ptr<RDSessionInformation>& session, ConnectCallback completion)
{
    const std::shared_ptr<CProxyConfiguration> proxies = ProxyConfigurationInstance.Get();
    if (!proxies) {
        RD_LOG(Critical, L"CommandHandlerRoutingLan::CreateOutgoing: Rondelmark is offline");
        return nullptr;
    }
    if (!session)
        return nullptr;
    const std::shared_ptr<rdasiolib::IConnection> connection =
        MakeConnection(rdasiolib::ConnectionTables::Tcp, &CreateOutgoingHandler, false);
    if (!connection)
        return nullptr;
    const std::shared_ptr<RemoteSession> transport = connection->GetRemoteSession();
    auto* handler = dynamic_cast<CommandHandlerRoutingLan*>(transport->GetProcessCommandHandler());
    if (!handler) {
        connection->Close(false);
        return nullptr;
    }
    handler->Attach(session, *transport);
    handler->m_ConnectCallback = std::move(completion);

    RD_LOG(Info, boost::wformat(L"CommandHandlerRoutingLan[%1%]::CreateOutgoing(): LAN session to %2%") %
                     session->RemoteSessionID % address);
    connection->Connect(
        rdhelper::WStringToUtf8(address), RDSessionInformationManager::LanPort(), proxies->GetCurrentProxyOptions(),
        [transport, handler](ConnectResult result) {
            transport->GetStrand().Dispatch([transport, handler, result] { handler->HandleConnectActive(result); });
        },
        rdasiolib::IConnection::ConnectTimeoutSeconds);
    return transport;
}

// The session's commands

void CommandHandlerRoutingLan::ReceiveCmdIdentify(const CCommand& command, CarrierType carrier, const Ack& ack)
{
    // Only the first identification attaches the record and is answered: a caller that repeats
    // its own must not have ours sent once for every copy.
    if (!m_Active && !m_SessionInformation) {
        if (!TakeUnclaimedPlace()) {
            RD_LOG_LIMITED(LanRefusalLimiter(), L"ReceiveCmdIdentify(): too many callers", Error,
                           boost::wformat(L"CommandHandlerRoutingLan[%1%]::ReceiveCmdIdentify(): %2% callers (or %3% "
                                          L"of its address) wait for their session already, caller refused") %
                               GetRemoteSession().GetInstanceID() % kMaxUnclaimedRecords %
                               kMaxUnclaimedRecordsPerAddress);
            GetRemoteSession().Disconnect(kReasonNoRequest);
            return;
        }
        if (MakeIncomingRecord()) {
            // The transport session exists for as long as it calls its handler.
            RemoteSession& transport = GetRemoteSession();
            m_SessionInformation->RemoteSession = transport.shared_from_this();
            m_SessionInformation->RemoteSessionID = transport.GetInstanceID();
            ArmRequestTimer();
            SendIdentify();
        } else {
            ReleaseUnclaimedPlace();
        }
    }
    CommandHandlerRouting::ReceiveCmdIdentify(command, carrier, ack);
}

void CommandHandlerRoutingLan::CmdRequestConnect(const CCommand& command, CarrierType, const Ack&)
{
    // Only a caller asks for a session; the side that called takes no request from the partner.
    if (m_Active || !m_SessionInformation) {
        RD_LOG_LIMITED(GetLogLimiter(), L"CmdRequestConnect(): on the calling side", Error,
                       boost::wformat(L"CommandHandlerRoutingLan[%1%]::CmdRequestConnect(): CMD_REQUESTCONNECT "
                                      L"on the calling side ignored") %
                           SessionNumber());
        return;
    }
    const std::optional<rdhelper::tRequestConnect> request =
        rdhelper::tRequestConnect::FromBytes(command.GetData(), command.GetLength());
    if (!request) {
        RD_LOG_LIMITED(GetLogLimiter(), L"CmdRequestConnect(): invalid length", Critical,
                       boost::wformat(L"CommandHandlerRoutingLan[%1%]::CmdRequestConnect(): CMD_REQUESTCONNECT "
                                      L"invalid length") %
                           SessionNumber());
        return;
    }
    // Without the key block in place the session has failed and is ending, maybe reported ended
    // already: it must not be announced now.
    if (m_SessionInformation->EncryptionStatus != EncryptionNegotiation::kStatusKeyInPlace) {
        RD_LOG_LIMITED(GetLogLimiter(), L"CmdRequestConnect(): without the key", Error,
                       boost::wformat(L"CommandHandlerRoutingLan[%1%]::CmdRequestConnect(): CMD_REQUESTCONNECT "
                                      L"without the key ignored") %
                           SessionNumber());
        return;
    }
    // The local processes hear of the session once; a repeated request would announce it again
    // and rewrite the partner it was announced with.
    if (m_IncomingStarted) {
        RD_LOG_LIMITED(GetLogLimiter(), L"CmdRequestConnect(): repeated", Error,
                       boost::wformat(L"CommandHandlerRoutingLan[%1%]::CmdRequestConnect(): repeated "
                                      L"CMD_REQUESTCONNECT ignored") %
                           SessionNumber());
        return;
    }
    if (request->RemoteClientID() != kLanPlaceholderID) {
        RD_LOG_LIMITED(GetLogLimiter(), L"CmdRequestConnect(): unexpected RemoteClientID", Error,
                       boost::wformat(L"CommandHandlerRoutingLan[%1%]::CmdRequestConnect(): unexpected "
                                      L"SourceClientID=%2% RemoteClientID=%3%") %
                           SessionNumber() % request->SourceClientID() % request->RemoteClientID());
        return;
    }
    RDSessionInformation& session = *m_SessionInformation;
    session.SessionMode.ActionID = request->ActionID();
    // The caller's own word, which nothing on the LAN vouches for: the record's IsLanSession tells
    // whoever reads these IDs that they prove nothing.
    session.DialledPartnerID = session.PartnerID = request->SourceClientID();
    session.TargetID = kLanPlaceholderID;
    if (!session.SessionControlMember)
        return;
    m_IncomingStarted = true;
    AccountAccessData access;
    rdhelper::ByteArrayTuple connectData;
    std::optional<uint32_t> preset;
    // The record keeps its place until the login succeeded: announcing proves nothing, and an
    // announced session takes the caller's data.
    session.SessionControlMember->StartIncomingSession(access, connectData, preset);
}

void CommandHandlerRoutingLan::ProcessGatewayCommand(const CCommand& command, CarrierType carrier, const Ack& ack)
{
    // The transport's own commands (identification, request, disconnect) only.
    if (AwaitsSession())
        return IProcessCommandHandler::ProcessGatewayCommand(command, carrier, ack);
    CommandHandlerRouting::ProcessGatewayCommand(command, carrier, ack);
}

bool CommandHandlerRoutingLan::DroppedBeforeSession(const CCommand& command)
{
    if (!AwaitsSession())
        return false;
    RD_LOG_LIMITED(GetLogLimiter(), L"before the session", Error,
                   boost::wformat(L"CommandHandlerRoutingLan[%1%]: %2% before the session was announced dropped") %
                       SessionNumber() % rdhelper::GetCCommandName(command.GetType()));
    return true;
}

void CommandHandlerRoutingLan::ProcessRoutedData(const CCommand& command, CarrierType carrier)
{
    if (!DroppedBeforeSession(command))
        CommandHandlerRouting::ProcessRoutedData(command, carrier);
}

void CommandHandlerRoutingLan::CmdDataStream(const CCommand& command)
{
    if (!DroppedBeforeSession(command))
        CommandHandlerRouting::CmdDataStream(command);
}

void CommandHandlerRoutingLan::CmdDataDirected(const CCommand& command)
{
    if (!DroppedBeforeSession(command))
        CommandHandlerRouting::CmdDataDirected(command);
}

void CommandHandlerRoutingLan::RemoteSessionEnded(const std::shared_ptr<rdasiolib::Carrier>& carrier, bool endFlag)
{
    ReleaseUnclaimedPlace();
    CommandHandlerRouting::RemoteSessionEnded(carrier, endFlag);
}

void CommandHandlerRoutingLan::EncryptLANConnection()
{
    if (!m_SessionInformation)
        return;
    RDSessionInformation& session = *m_SessionInformation;
    // The block is the same for every identification: a repeated one changes nothing.
    if (session.EncryptionStatus == EncryptionNegotiation::kStatusKeyInPlace && session.SessionKey)
        return;
    bool success = false;
    if (static_cast<int32_t>(session.PartnerProtocolVersion) < kMinPartnerProtocolVersion) {
        RD_LOG(Error, boost::wformat(L"CommandHandlerRoutingLan[%1%]::EncryptLANConnection(): EncryptLANConnection: "
                                     L"remote version too low") %
                          SessionNumber());
    } else if (const std::optional<LanKeyBlock> block = GetLanKeyBlock(); !block) {
        RD_LOG(Error, boost::wformat(L"CommandHandlerRoutingLan[%1%]::EncryptLANConnection(): the setting %2% "
                                     L"does not hold %3% bytes") %
                          SessionNumber() % kLanKeyBlockSetting % kLanKeyBlockSize);
    } else {
        auto key = std::make_shared<rdhelper::CAESEncryption>();
        if (key->SetKey2(block->data(), kLanKeyBlockSize) && key->SetKey(block->data(), kLanKeyBlockSize)) {
            session.SessionKey = std::move(key);
            session.EncryptionStatus = EncryptionNegotiation::kStatusKeyInPlace;
            RD_LOG(Info,
                   boost::wformat(L"CommandHandlerRoutingLan[%1%]::EncryptLANConnection(): Encryption started") %
                       SessionNumber());
            success = true;
        } else {
            RD_LOG(Error, boost::wformat(L"CommandHandlerRoutingLan[%1%]::EncryptLANConnection(): the key block was "
                                         L"not taken") %
                              SessionNumber());
        }
    }
    if (const std::shared_ptr<RemoteSession> transport = session.RemoteSession.lock())
        NegotiationFinished(success, transport);
}

} // namespace rdnetwork
