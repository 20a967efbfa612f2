#include "transport/CProcessCommandHandlerKeepAlive.h"

#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/CException.h"
#include "core/CRCmdAck.h"
#include "core/LittleEndian.h"
#include "core/LocalAddress.h"
#include "core/Logging.h"
#include "core/PlatformWrappers.h"
#include "core/RouterCmd.h"
#include "core/TextConversion.h"
#include "core/TextHelpers.h"
#include "core/ToCCommands.h"
#include "ipc/CIOService.h"
#include "ipc/CStrand.h"
#include "transport/AsioSettings.h"
#include "transport/CAsioStatistics.h"
#include "transport/CKeepAliveChannel.h"
#include "transport/Carrier.h"
#include "transport/CarrierContainer.h"
#include "transport/IConnection.h"
#include "transport/RemoteSession.h"
#include "transport/RemoteSessionManager.h"
#include "transport/TransportSettings.h"

#include <boost/format.hpp>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace rdasiolib {

using rdhelper::LogLevel::Critical;
using rdhelper::LogLevel::Error;
using rdhelper::LogLevel::Info;
using rdhelper::LogLevel::Verbose;
using rdhelper::LogLevel::Warning;

namespace {

uint32_t OwnClientID()
{
    const std::shared_ptr<AsioSettings> settings = GetTransportSettings();
    return settings ? static_cast<uint32_t>(settings->GetClientID()) : 0;
}

// Takes the callback out before calling it, so that it runs at most once.
void CallOnce(CProcessCommandHandlerKeepAlive::SessionCallback& callback, const std::shared_ptr<RemoteSession>& session)
{
    CProcessCommandHandlerKeepAlive::SessionCallback taken = std::move(callback);
    callback = nullptr;
    if (taken)
        taken(session);
}

rdhelper::ByteArrayTuple EncodeU32(uint32_t value)
{
    rdhelper::ByteArrayTuple bytes = rdhelper::ByteArrayTuple::Allocate(4);
    rdhelper::WriteLittleEndian(bytes.data.get(), value);
    return bytes;
}

uint32_t DecodeU32(const rdhelper::ByteArrayTuple& bytes)
{
    if (bytes.length != 4)
        throw rdhelper::CException("hop of " + std::to_string(bytes.length) + " bytes");
    return rdhelper::ReadLittleEndian<uint32_t>(bytes.data.get());
}

std::vector<rdhelper::CCommand> ToBuddyCommands(rdhelper::BCommand& record,
                                                const rdhelper::CommandRoutingPrefix& prefix)
{
    return rdhelper::ToCCommands(record, prefix, nullptr, {});
}

} // namespace

CProcessCommandHandlerKeepAlive::CProcessCommandHandlerKeepAlive(RemoteSession& session, SessionCallback connected,
                                                                 SessionCallback ended, SessionCallback connectFailed,
                                                                 SessionCallback pingTimedOut,
                                                                 SessionCallback identified)
    : IProcessCommandHandler(session),
      m_RouterPingTimer(*rdhelper::CIOService::GetIOService()),
      m_Ended(std::move(ended)),
      m_Connected(std::move(connected)),
      m_ConnectFailed(std::move(connectFailed)),
      m_PingTimedOut(std::move(pingTimedOut)),
      m_Identified(std::move(identified)),
      m_InitializeTimer(*rdhelper::CIOService::GetIOService())
{
}

CProcessCommandHandlerKeepAlive::~CProcessCommandHandlerKeepAlive() = default;

std::shared_ptr<RemoteSession> CProcessCommandHandlerKeepAlive::OwnSession() const
{
    return GetRemoteSession().weak_from_this().lock();
}

uint64_t CProcessCommandHandlerKeepAlive::MillisecondsSincePing() const
{
    return rdhelper::GetMonotonicMilliseconds() - m_PingSentTime;
}

void CProcessCommandHandlerKeepAlive::HandleKeepAliveConnect(ConnectResult result,
                                                             const std::shared_ptr<RemoteSession>& session)
{
    RemoteSession& own = GetRemoteSession();
    if (result != ConnectResult_Connected) {
        RD_LOG(Warning, boost::wformat(L"CProcessCommandHandlerKeepAlive[%1%]::HandleKeepAliveConnect(): Connect to "
                                       L"KeepAliveServer failed") %
                            InstanceId());
        CallOnce(m_ConnectFailed, session);
        m_Connected = nullptr;
        m_PingTimedOut = nullptr;
        m_Ended = nullptr;
        return;
    }
    if (own.IsRouterCarrierGone()) {
        RD_LOG(Info, boost::wformat(L"CProcessCommandHandlerKeepAlive[%1%]::HandleKeepAliveConnect(): RemoteSession is "
                                    L"already ending") %
                         InstanceId());
        return;
    }

    m_InitializeArmed = true;
    m_InitializeTimer.ExpiresAfter(kInitializeTimeout);
    m_InitializeTimer.AsyncWait([this, self = OwnSession()](const boost::system::error_code& error) {
        GetStrand().Dispatch([this, self, error] { HandleInitializeTimer(error, self); });
    });

    IdentifyRecord identify;
    IdentifyRecord::Fill(identify);
    const std::array<uint8_t, IdentifyRecord::kSize> identifyBytes = identify.ToBytes();
    own.SendCmd(CCommand(rdhelper::CMD_IDENTIFY, identifyBytes.data(), IdentifyRecord::kSize), {}, {},
                CarrierContainer::kSelectorPerCommand);

    std::array<uint8_t, sizeof kKeepAliveRequestValues> request{};
    for (std::size_t i = 0; i < std::size(kKeepAliveRequestValues); ++i)
        rdhelper::WriteLittleEndian(request.data() + 4 * i, kKeepAliveRequestValues[i]);
    own.SendCmd(CCommand(rdhelper::CMD_REQUESTKEEPALIVE2, request.data(), uint32_t(request.size())), {}, {},
                CarrierContainer::kSelectorPerCommand);

    if (const std::shared_ptr<Carrier> carrier = own.GetCarrier(CarrierContainer::kSelectorActive))
        carrier->StartReading();

    CallOnce(m_Connected, session);
    m_ConnectFailed = nullptr;
}

void CProcessCommandHandlerKeepAlive::HandleInitializeTimer(const boost::system::error_code& error,
                                                            const std::shared_ptr<RemoteSession>&)
{
    // A cancel on the strand can come after the expiry was queued; the flag tells.
    if (error || !m_InitializeArmed)
        return;
    m_InitializeArmed = false;
    RD_LOG(Error, boost::wformat(L"CProcessCommandHandlerKeepAlive[%1%]::HandleInitializeTimer(): Initialize took "
                                 L"more than %2% seconds") %
                      InstanceId() % kInitializeTimeout.count());
    GetRemoteSession().EndAllCarriers(true);
}

void CProcessCommandHandlerKeepAlive::ReceiveCmdIdentify(const CCommand& command, CarrierType carrier, const Ack&)
{
    // A refused identification is no answer from the router: the wait for one goes on.
    if (!AcceptIdentify(command, carrier))
        return;
    m_InitializeArmed = false;
    m_InitializeTimer.Cancel();
    if (m_RouterIdentified)
        return;
    m_RouterIdentified = true;
    StartRouterPing();
    CallOnce(m_Identified, OwnSession());
}

void CProcessCommandHandlerKeepAlive::ArmRouterPingTimer(rdhelper::CDeadlineTimer::Clock::duration wait,
                                                         uint32_t action)
{
    // Each arming outdates the waits before it, also one whose expiry is already queued.
    const uint64_t generation = ++m_RouterPingGeneration;
    m_RouterPingTimer.ExpiresAfter(wait);
    m_RouterPingTimer.AsyncWait(
        [this, action, generation, self = OwnSession()](const boost::system::error_code& error) {
            GetStrand().Dispatch([this, action, generation, self, error] {
                if (generation == m_RouterPingGeneration)
                    HandleRouterPingTimer(error, action, self);
            });
        });
}

void CProcessCommandHandlerKeepAlive::StartRouterPing()
{
    RemoteSession& session = GetRemoteSession();
    if (session.IsRouterCarrierGone()) {
        RD_LOG(Error, boost::wformat(L"CProcessCommandHandlerKeepAlive[%1%]::StartRouterPing(): RemoteSession is "
                                     L"already ending") %
                          InstanceId());
        return;
    }
    const uint32_t ownId = OwnClientID();
    rdhelper::BCommand ping(kTypePingRouter, kClassAccount);
    ping.SetParamU32(PingRouterParam_Type, kPingRouterPing);
    ping.SetParamU32(PingRouterParam_ClientID, ownId);
    ping.AddParamVector(PingRouterParam_Hops, std::array<uint32_t, 1>{ownId}, EncodeU32);
    session.SendCmds(ToBuddyCommands(ping, rdhelper::CommandRoutingPrefix::For(ownId)), {}, {},
                     CarrierContainer::kSelectorPerCommand);

    const std::shared_ptr<Carrier> active = session.GetCarrier(CarrierContainer::kSelectorActive);
    RD_LOG(Verbose, boost::wformat(L"CProcessCommandHandlerKeepAlive[%1%]::StartRouterPing(): Router ping started "
                                   L"with %2% (%3%) ") %
                        InstanceId() % session.GetClientID() %
                        rdhelper::IPv4ToString(active ? active->GetPeerAddress() : 0));
    m_PingSentTime = rdhelper::GetMonotonicMilliseconds();
    ArmRouterPingTimer(kRouterPingTimeout, Action_PingTimedOut);
}

void CProcessCommandHandlerKeepAlive::ScheduleRouterPing()
{
    ArmRouterPingTimer(kRouterPingPeriod, Action_StartPing);
}

void CProcessCommandHandlerKeepAlive::HandleRouterPingTimer(const boost::system::error_code& error, uint32_t action,
                                                            const std::shared_ptr<RemoteSession>& session)
{
    if (error)
        return;
    switch (action) {
    case Action_StartPing: return StartRouterPing();
    case Action_PingTimedOut: return HandleRouterPingTimedOut(session);
    }
    RD_LOG(Critical, boost::wformat(L"ProcessCommandHandlerKeepAlive::HandleRouterPingTimer(): Unknown action: %1%") %
                         action);
}

void CProcessCommandHandlerKeepAlive::HandleRouterPingTimedOut(const std::shared_ptr<RemoteSession>& session)
{
    RD_LOG(Critical, boost::wformat(L"ProcessCommandHandlerKeepAlive[%1%]::HandleRouterPingTimedOut(): Router ping "
                                    L"timed out. ClientID %2%. Ending session!") %
                         InstanceId() % GetRemoteSession().GetClientID());
    if (m_PingTimedOut) {
        CallOnce(m_PingTimedOut, session);
        return;
    }
    GetRemoteSession().Disconnect(0);
}

void CProcessCommandHandlerKeepAlive::ReceivedCmdBuddy(const CCommand& command, CarrierType, const Ack&)
{
    rdhelper::BCommand record;
    try {
        record.Deserialize(command.GetData(), static_cast<int32_t>(command.GetLength()));
    } catch (const std::exception&) {
        // Buddy payloads can carry account and chat content: a few bytes are enough to tell the fault.
        RD_LOG_LIMITED(GetLogLimiter(), L"ReceivedCmdBuddy(): Deserialize failed", Error,
                       boost::wformat(L"CProcessCommandHandlerKeepAlive[%1%]::ReceivedCmdBuddy(): Deserialize failed. "
                                      L"Dump:\n%2%") %
                           InstanceId() %
                           rdhelper::HexDump(command.GetData(), std::min(command.GetLength(), kLogDumpLimit)));
        return;
    }
    const uint8_t commandClass = record.GetParamU8(rdhelper::BCommand::ParamCommandClass).value;
    const uint8_t type = record.GetType();
    const uint32_t clientId = GetRemoteSession().GetClientID();
    if (commandClass == kClassAccount && type == kTypePingRouter)
        return CmdPingRouter(record);
    if (commandClass == kClassAccount) {
        RD_LOG_LIMITED(GetLogLimiter(), L"ReceivedCmdBuddy(): Received Buddy Cmd", Critical,
                       boost::wformat(L"CProcessCommandHandlerKeepAlive[%1%]::ReceivedCmdBuddy(): Received Buddy "
                                      L"Cmd. CommandType: %2%, ClientID %3%") %
                           InstanceId() % uint32_t(type) % clientId);
        return;
    }
    RD_LOG_LIMITED(GetLogLimiter(), L"ReceivedCmdBuddy(): Unexpected CommandClass", Critical,
                   boost::wformat(L"CProcessCommandHandlerKeepAlive[%1%]::ReceivedCmdBuddy(): Unexpected "
                                  L"CommandClass: %2%, CommandType: %3%, ClientID: %4%") %
                       InstanceId() % uint32_t(commandClass) % uint32_t(type) % clientId);
}

void CProcessCommandHandlerKeepAlive::CmdPingRouter(const rdhelper::BCommand& command)
{
    const uint32_t clientId = GetRemoteSession().GetClientID();
    const uint32_t kind = command.GetParamU32(PingRouterParam_Type).value;
    if (kind != kPingRouterPong) {
        RD_LOG_LIMITED(GetLogLimiter(), L"CmdPingRouter(): Unknown RCommand-Type", Critical,
                       boost::wformat(L"CProcessCommandHandlerKeepAlive[%1%]::CmdPingRouter(): Unknown "
                                      L"RCommand-Type: %2%, ClientID %3%") %
                           InstanceId() % kind % clientId);
        return;
    }
    std::vector<uint32_t> hops;
    try {
        hops = command.GetParamVector(PingRouterParam_Hops, DecodeU32).value;
    } catch (const std::exception& e) {
        RD_LOG_LIMITED(GetLogLimiter(), L"CmdPingRouter(): Caught exception while retrieving PingRouterParam_Hops",
                       Error,
                       boost::wformat(L"CProcessCommandHandlerKeepAlive[%1%]::CmdPingRouter(): Caught exception while "
                                      L"retrieving PingRouterParam_Hops: %2%") %
                           InstanceId() % rdhelper::Utf8ToWString(e.what()));
        return;
    }
    ++m_RouterPingGeneration;
    m_RouterPingTimer.Cancel();
    std::wstring hopText;
    for (const uint32_t hop : hops)
        hopText += L" " + std::to_wstring(hop);
    RD_LOG(Verbose, boost::wformat(L"CProcessCommandHandlerKeepAlive[%1%]::CmdPingRouter: Router Pong Received with "
                                   L"following Hops:%2%, Time %3% ms") %
                        InstanceId() % hopText % MillisecondsSincePing());
    // Logged only: whether a longer route should end the session is not settled.
    if (hops.size() > kMaxRouterHops)
        RD_LOG_LIMITED(GetLogLimiter(), L"CmdPingRouter(): More than 3 Hops to Router", Critical,
                       boost::wformat(L"CProcessCommandHandlerKeepAlive[%1%]::CmdPingRouter(): More than 3 Hops to "
                                      L"Router. Cancel Connection. ClientID: %2%") %
                           InstanceId() % clientId);
    ScheduleRouterPing();
}

void CProcessCommandHandlerKeepAlive::RCmdPingRouterResponse(const RouterCmdRecord& record)
{
    RD_LOG(Verbose, boost::wformat(L"CProcessCommandHandlerKeepAlive[%1%]::RCmdPingRouter: Router Pong received from "
                                   L"%2%, Time %3% ms") %
                        InstanceId() % record.senderId % MillisecondsSincePing());
    ScheduleRouterPing();
    if (record.ack)
        record.ack->SetResult({}, rdrcmd::AckResult_Success);
}

void CProcessCommandHandlerKeepAlive::CmdTimeout(const CCommand&, CarrierType, const Ack&)
{
    GetRemoteSession().EndAllCarriers(true);
}

void CProcessCommandHandlerKeepAlive::CmdRouteCmdToClient(const CCommand& command, CarrierType, const Ack&)
{
    const uint32_t length = command.GetLength();
    const uint8_t* data = command.GetData();
    if (length < kRouteCmdToClientHeaderSize) {
        RD_LOG_LIMITED(GetLogLimiter(), L"CmdRouteCmdToClientCheckIntegrity(): command is too short for struct", Error,
                       boost::wformat(L"CProcessCommandHandlerKeepAlive[%1%]::CmdRouteCmdToClientCheckIntegrity(): "
                                      L"command is too short for struct") %
                           InstanceId());
        return;
    }
    const uint16_t innerLength = rdhelper::ReadLittleEndian<uint16_t>(data + 6);
    if (length != kRouteCmdToClientHeaderSize + innerLength) {
        RD_LOG_LIMITED(GetLogLimiter(), L"CmdRouteCmdToClientCheckIntegrity(): command is too short for length", Error,
                       boost::wformat(L"CProcessCommandHandlerKeepAlive[%1%]::CmdRouteCmdToClientCheckIntegrity(): "
                                      L"command is too short for length") %
                           InstanceId());
        return;
    }
    const uint32_t target = rdhelper::ReadLittleEndian<uint32_t>(data);
    const CCommand inner(data[4], data + kRouteCmdToClientHeaderSize, innerLength);
    CAsioStatistics::GetInstance()->AddToTotal(CAsioStatistics::Total_ReceivedRouteCmdToClient, 1);
    CmdRouteCmdToClientReceived(inner, target);
    CmdRouteCmdToClientRelayCmd(inner, target);
}

void CProcessCommandHandlerKeepAlive::CmdRouteCmdToClientReceived(const CCommand&, uint32_t) {}

void CProcessCommandHandlerKeepAlive::CmdRouteCmdToClientRelayCmd(const CCommand& inner, uint32_t targetClientId)
{
    const RemoteSessionManager::SessionPtr target = RemoteSessionManager::FindIncomingByClientID(
        targetClientId, RemoteSession::SessionType_KeepAliveConnection, nullptr);
    if (target) {
        target->SendCmd(inner, {}, {}, CarrierContainer::kSelectorPerCommand);
        return;
    }
    CmdRouteCmdToClientNoRoute(inner, targetClientId);
}

void CProcessCommandHandlerKeepAlive::CmdRouteCmdToClientNoRoute(const CCommand& inner, uint32_t targetClientId)
{
    RD_LOG_LIMITED(GetLogLimiter(), L"CmdRouteCmdToClientNoRoute(): No KeepAliveConnection for client", Warning,
                   boost::wformat(L"CProcessCommandHandlerKeepAlive[%1%]::CmdRouteCmdToClientNoRoute(): No "
                                  L"KeepAliveConnection for client: %2%") %
                       InstanceId() % targetClientId);
    CAsioStatistics::GetInstance()->AddToTotal(CAsioStatistics::Total_RelayRouteCmdToClientFailed, 1);
    const uint32_t ownId = OwnClientID();
    rdhelper::BCommand answer(kTypeNoRoute, kClassAccount);
    answer.SetParamU32(NoRouteParam_OwnClientID, ownId);
    answer.SetParamU32(NoRouteParam_TargetClientID, targetClientId);
    answer.SetParamU8(NoRouteParam_CommandType, static_cast<uint8_t>(inner.GetType()));
    answer.SetParam(NoRouteParam_Payload, inner.GetData(), static_cast<int32_t>(inner.GetLength()));
    const std::vector<CCommand> commands =
        ToBuddyCommands(answer, rdhelper::CommandRoutingPrefix::For(GetRemoteSession().GetClientID(), ownId));
    if (const std::shared_ptr<CKeepAliveChannel> channel = CKeepAliveChannel::GetInstance())
        channel->SendCmds(commands, kNoRouteChannelFlag);
}

void CProcessCommandHandlerKeepAlive::RemoteSessionEnded(const std::shared_ptr<Carrier>&, bool)
{
    CallOnce(m_Ended, OwnSession());
    m_Identified = nullptr;
    m_PingTimedOut = nullptr;
}

void CProcessCommandHandlerKeepAlive::CancelHandlerTimers()
{
    ++m_RouterPingGeneration;
    m_RouterPingTimer.Cancel();
    m_InitializeArmed = false;
    m_InitializeTimer.Cancel();
}

} // namespace rdasiolib
