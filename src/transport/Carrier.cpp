#include "transport/Carrier.h"

#include "core/CBandwidthEstimator.h"
#include "core/CCommand.h"
#include "core/LittleEndian.h"
#include "core/LocalAddress.h"
#include "core/Logging.h"
#include "ipc/CStrand.h"
#include "ipc/TcpSocketHolder.h"
#include "transport/AsioLibError.h"
#include "transport/AsioSettings.h"
#include "transport/CAsioStatistics.h"
#include "transport/CarrierDeactivationState.h"
#include "transport/CommandStreamParser.h"
#include "transport/ConnectionContainer.h"
#include "transport/CTcpConnectionBase.h"
#include "transport/ICmdBuffer.h"
#include "transport/IConnection.h"
#include "transport/IProcessCommandHandler.h"
#include "transport/PostHandler.h"
#include "transport/RemoteSession.h"
#include "transport/TransportSettings.h"

#include <boost/format.hpp>

#include <algorithm>

namespace rdasiolib {

using rdhelper::CCommand;
using namespace rdhelper::LogLevel;

namespace {

void CallHandler(const Carrier::Handler& handler, const boost::system::error_code& error)
{
    if (handler)
        handler(error);
}

} // namespace

std::wstring Carrier::CarrierTypeToString(uint32_t type)
{
    switch (type) {
    case Type_Unknown: return L"Type_Unknown";
    case Type_Tcp: return L"Type_Tcp";
    case Type_Http: return L"Type_Http";
    case Type_Udp: return L"Type_Udp";
    }
    return L"Type_?";
}

bool Carrier::IsFinalCommand(uint16_t type)
{
    return type == rdhelper::CMD_DISCONNECT || type == rdhelper::CMD_TIMEOUT ||
           type == rdhelper::CMD_DISCONNECT_SWITCHEDTOUDP || type == rdhelper::CMD_ENDSESSION;
}

Carrier::Carrier(const std::shared_ptr<RemoteSession>& session, rdhelper::CStrand& strand)
    : m_Strand(strand),
      m_SendAckTimer(strand.GetIOService()),
      m_ShutdownTimer(strand.GetIOService()),
      m_LogLimiter([key = session ? session->GetSessionKey() : 0] {
          return L"Carrier[" + std::to_wstring(key) + L"]";
      }),
      m_RemoteSession(session),
      m_Connections(std::make_shared<ConnectionContainer>(session ? session->GetSessionKey() : 0)),
      m_Congestion(kCongestionUpperThreshold, kCongestionLowerThreshold, *this),
      m_Parser(std::make_unique<CommandStreamParser>()),
      m_EstimatorTimer(strand.GetIOService())
{
    m_Congestion.SetSession(session);
}

Carrier::~Carrier()
{
    if (m_RefusedWhileEnding != 0 || m_ReceivedWhileEnding != 0)
        RD_LOG(Warning, boost::wformat(L"Carrier[%1%]::~Carrier(): Discarded %2%/%3% commands, ClientID %4%, "
                                       L"ShutdownGracefully %5%, %6%") %
                            InstanceId() % m_RefusedWhileEnding % m_ReceivedWhileEnding % GetClientID() %
                            m_ShutdownGracefully.load() % SessionTypeText());
    m_Connections->Clear();
}

void Carrier::OnStrand(std::function<void()> work, bool post)
{
    auto run = [self = shared_from_this(), session = GetRemoteSession(), work = std::move(work)] { work(); };
    if (post)
        m_Strand.Post(std::move(run));
    else
        m_Strand.Dispatch(std::move(run));
}

uint64_t Carrier::InstanceId() const
{
    const std::shared_ptr<RemoteSession> session = GetRemoteSession();
    return session ? session->GetSessionKey() : 0;
}

uint32_t Carrier::GetClientID() const
{
    const std::shared_ptr<RemoteSession> session = GetRemoteSession();
    return session ? session->GetClientID() : 0;
}

std::wstring Carrier::SessionTypeText() const
{
    const std::shared_ptr<RemoteSession> session = GetRemoteSession();
    return RemoteSession::SessionTypeToString(session ? session->GetSessionType() : RemoteSession::SessionType_Unknown);
}

bool Carrier::IsEndSessionSupported() const
{
    const std::shared_ptr<RemoteSession> session = GetRemoteSession();
    return session && session->IsSessionIDExchanged() && SupportsEndSession();
}

bool Carrier::UsesCommandsV2() const
{
    const std::shared_ptr<RemoteSession> session = GetRemoteSession();
    return session && session->PartnerHasFlag2() && SupportsCCmd2();
}

// Connections

void Carrier::SetConnectionContainer(std::shared_ptr<ConnectionContainer> container)
{
    m_Connections = std::move(container);
}

void Carrier::AddConnection(const std::shared_ptr<IConnection>& connection, uint32_t readSize)
{
    m_Connections->AddConnection(connection, readSize);
    UpdatePeerAddress(connection->GetRemoteIp());
}

void Carrier::UpdatePeerAddress(uint32_t address)
{
    OnStrand([this, address] { UpdatePeerAddressInternal(address); }, false);
}

void Carrier::UpdatePeerAddressInternal(uint32_t address)
{
    if (address == m_PeerAddress || m_Ending)
        return;
    const std::shared_ptr<RemoteSession> session = GetRemoteSession();
    IProcessCommandHandler* handler = session ? session->GetProcessCommandHandler() : nullptr;
    if (!handler || handler->AcceptPeerAddress(address, GetCarrierKind()))
        m_PeerAddress = address;
}

bool Carrier::Holds(const std::shared_ptr<IConnection>& connection) const
{
    const std::vector<std::shared_ptr<IConnection>> held = m_Connections->GetConnections();
    return std::find(held.begin(), held.end(), connection) != held.end();
}

void Carrier::ConnectionRemoved(const std::shared_ptr<IConnection>& connection)
{
    // A connection that moves between tunnel sessions reports its removal to a carrier that may
    // never have held it; that must not look like the loss of the last connection.
    if (!Holds(connection) || !m_Connections->RemoveConnection(connection))
        return;
    // Twice round the strand, so that work the connection queued before it went runs first.
    OnStrand([this, connection] { OnStrand([this, connection] { LastConnectionRemoved(connection); }, true); }, true);
}

void Carrier::DetachConnections()
{
    for (const std::shared_ptr<IConnection>& connection : m_Connections->GetConnections()) {
        m_Connections->RemoveConnection(connection);
        connection->setRemoteSession(nullptr);
    }
}

std::size_t Carrier::GetConnectionCount() const { return m_Connections->GetCount(); }

void Carrier::SetReadSize(uint32_t readSize) { m_Connections->SetReadChunkSize(readSize); }

void Carrier::LastConnectionRemoved(const std::shared_ptr<IConnection>& connection)
{
    if (const std::size_t remaining = m_Connections->GetCount())
        RD_LOG(Critical, boost::wformat(L"Carrier[%1%]::LastConnectionRemoved: %2% connections remaining") %
                             InstanceId() % remaining);
    const std::shared_ptr<RemoteSession> session = GetRemoteSession();
    if (session && !m_ShutdownGracefully && !m_Ending && (IsEndSessionSupported() || GetType() == Type_Http)) {
        if (session->GetDirection() != RemoteSession::Dir_Outgoing) {
            OnLastConnectionRemoved();
            const auto wait = CanReconnect() ? kReconnectWait : kConnectionWait;
            m_Connections->StartTimer(wait, [self = shared_from_this(), session](const boost::system::error_code& error) {
                self->m_Strand.Dispatch([self, session, error] { self->LastConnectionRemovedTimerHandler(error); });
            });
            return;
        }
        if (StartReconnect(connection)) {
            if (IProcessCommandHandler* handler = session->GetProcessCommandHandler())
                handler->ReconnectStarted();
            return;
        }
    }
    EndCarrier(true, connection);
}

void Carrier::LastConnectionRemovedTimerHandler(const boost::system::error_code& error)
{
    if (error)
        return;
    const std::shared_ptr<RemoteSession> session = GetRemoteSession();
    RD_LOG(Info, L"Carrier[" + std::to_wstring(InstanceId()) +
                     L"]::LastConnectionRemovedTimerHandler(): RemoteSession was terminated forcibly. SessionID: " +
                     std::to_wstring(session ? session->GetCurrentSessionID() : 0) +
                     L" ClientID: " + std::to_wstring(GetClientID()));
    if (IProcessCommandHandler* handler = session ? session->GetProcessCommandHandler() : nullptr)
        handler->RemoteSessionLost();
    EndCarrier(true);
}

// Receiving

void Carrier::ReceiveData(const std::shared_ptr<ICmdBuffer>& bytes)
{
    OnStrand([this, bytes] { ReceiveDataInternal(bytes); }, true);
}

void Carrier::ReceiveDataInternal(const std::shared_ptr<ICmdBuffer>& bytes)
{
    {
        std::lock_guard held(m_ReceivedLock);
        m_BytesReceived += bytes->Size();
    }
    CAsioStatistics::GetInstance()->AddToTotal(CAsioStatistics::Total_TransferRateIccmd, bytes->Size());
    m_Parser->Append(bytes->Data(), bytes->Size());
    CCommand command;
    rdhelper::CCommandHeader header;
    for (;;) {
        const boost::system::error_code error = m_Parser->Parse(command, header);
        if (error == error::not_enough_data)
            return;
        if (error) {
            ReceiveCCommandInternal(error);
            return;
        }
        ApplyHeaderMarks(command, header, *bytes);
        ProcessCommand(command, header);
    }
}

void Carrier::ReceiveCCommandInternal(const boost::system::error_code& error)
{
    RD_LOG(Verbose, boost::wformat(L"Carrier[%1%]::ReceiveCCommandInternal(): Error while parsing: %2%, ClientID %3%, "
                                   L"ClientIP %4%, %5%, %6%, %7%") %
                        InstanceId() % rdhelper::Utf82WString(error.message()) % GetClientID() %
                        rdhelper::IPv4ToString(m_PeerAddress) % CarrierTypeToString(GetType()) % SessionTypeText() %
                        m_Parser->DumpState(CommandStreamParser::DumpLimitForLevel(Verbose)));
    EndCarrier(true);
}

void Carrier::ProcessCommand(CCommand& command, const rdhelper::CCommandHeader& header)
{
    const uint16_t type = command.GetType();
    const std::shared_ptr<RemoteSession> session = GetRemoteSession();
    if (m_Ending && type != rdhelper::CMD_DISCONNECT && type != rdhelper::CMD_ENDSESSION) {
        ++m_ReceivedWhileEnding;
        RD_LOG(Verbose, boost::wformat(L"Carrier[%1%]::ProcessCommand(): RemoteSession is already ending. ClientID %2%, "
                                       L"IP %3%, %4%, CCommand %5% (%6% Bytes)") %
                            InstanceId() % GetClientID() % rdhelper::IPv4ToString(m_PeerAddress) % SessionTypeText() %
                            rdhelper::GetCCommandName(type) % command.GetLength());
        return;
    }
    bool discard = false;
    if (header.MagicCode == CCommand::V2Magic) {
        if (session)
            session->AddPartnerFlags(RemoteSession::kPartnerFlagCommandsV2);
        if (header.Flags & CCommand::FlagNumbered) {
            if (header.CommandNumber == m_LastCmdReceived + 1) {
                m_LastCmdReceived = header.CommandNumber;
                StartSendAckTimer();
            } else if (session && session->PartnerHasFlag3()) {
                RD_LOG(Critical, boost::wformat(L"Carrier[%1%]::ProcessCommand(): unexpected CommandNummber, "
                                                L"LastCmdReceived: %2%, received %3%, Command %4%") %
                                     InstanceId() % m_LastCmdReceived % header.CommandNumber %
                                     rdhelper::GetCCommandName(type));
                EndCarrier(true);
                return;
            } else {
                const bool ahead = uint32_t(m_LastCmdReceived - header.CommandNumber) > kSerialHalf;
                RD_LOG_LIMITED(m_LogLimiter,
                               ahead ? L"ProcessCommand(): missing command" : L"ProcessCommand(): duplicate command",
                               Warning,
                               boost::wformat(ahead ? L"Carrier[%1%]::ProcessCommand(): missing command, discard "
                                                      L"CommandNumber %2%, LastCmdReceived %3%, Command %4%"
                                                    : L"Carrier[%1%]::ProcessCommand(): duplicate command, discard "
                                                      L"CommandNumber %2%, LastCmdReceived %3%, Command %4%") %
                                   InstanceId() % header.CommandNumber % m_LastCmdReceived %
                                   rdhelper::GetCCommandName(type));
                discard = true;
            }
        }
        if (header.Flags & CCommand::FlagAckValid) {
            if (type == rdhelper::CMD_RECONNECT_TO_SESSION)
                m_LastAckReceived = header.AckNumber;
            else
                HandleAckNumber(header.AckNumber, header.CommandNumber, type);
        }
    }
    if (discard) {
        RD_LOG_LIMITED(m_LogLimiter, L"ProcessCommand(): Discarding Command", Warning,
                       boost::wformat(L"Carrier[%1%]::ProcessCommand(): Discarding Command %2%, Length %3%") %
                           InstanceId() % rdhelper::GetCCommandName(type) % command.GetLength());
        return;
    }
    if (session)
        session->ProcessCommand(command, GetCarrierKind());
}

void Carrier::StartSendAckTimer()
{
    if (m_SendAckTimerArmed || m_Ending)
        return;
    m_SendAckTimerArmed = true;
    m_SendAckTimer.ExpiresAfter(kSendAckDelay);
    m_SendAckTimer.AsyncWait([self = shared_from_this(), session = GetRemoteSession()](const boost::system::error_code& error) {
        self->m_Strand.Dispatch([self, session, error] { self->HandleSendAckTimer(error); });
    });
}

// Sending

void Carrier::SendCmd(const CCommand& command, Handler completion, Handler ackHandler)
{
    SendCmd(std::make_shared<const CCommand>(command), std::move(completion), std::move(ackHandler));
}

void Carrier::SendCmd(std::shared_ptr<const CCommand> command, Handler completion, Handler ackHandler)
{
    OnStrand([this, command = std::move(command), completion = std::move(completion),
              ackHandler = std::move(ackHandler)] { SendCmdFront(*command, completion, ackHandler, false); },
             false);
}

void Carrier::SendCmdFront(const CCommand& command, Handler completion, Handler ackHandler, bool front)
{
    if (SendCmdHelper(command, std::move(completion), std::move(ackHandler), front))
        TrySend(command.GetType() == rdhelper::CMD_RECONNECT_TO_SESSION);
}

void Carrier::SendCmds(const std::vector<CCommand>& commands, Handler completion, Handler ackHandler)
{
    SendCmds(std::make_shared<const std::vector<CCommand>>(commands), std::move(completion), std::move(ackHandler));
}

void Carrier::SendCmds(std::shared_ptr<const std::vector<CCommand>> commands, Handler completion, Handler ackHandler)
{
    OnStrand([this, commands = std::move(commands), completion = std::move(completion),
              ackHandler = std::move(ackHandler)] { SendCmdsInternal(*commands, completion, ackHandler); },
             false);
}

void Carrier::SendCmdsInternal(const std::vector<CCommand>& commands, Handler completion, Handler ackHandler)
{
    if (commands.empty())
        return;
    bool queued = false;
    for (const CCommand& command : commands) {
        if (!SendCmdHelper(command, {}, {}, false))
            break;
        queued = true;
    }
    if (!queued) {
        const auto refused = error::make_error_code(error::final_command_queued);
        CallHandler(completion, refused);
        CallHandler(ackHandler, refused);
        return;
    }
    if (IsSendQueueEmpty()) {
        RD_LOG(Warning, boost::wformat(L"Carrier[%1%]::SendCmdsInternal(): SendQueue is empty, Ending %2%") %
                            InstanceId() % m_Ending.load());
        // The carrier ended while the group was queued (its queue limit) and took the queued part
        // with it; the group's handlers hear that end like those of its commands.
        if (m_Ending)
            PostHandlers(completion, ackHandler, error::make_error_code(error::remote_session_ending));
        return;
    }
    SetQueuedHandlers(std::move(completion), std::move(ackHandler));
    TrySend(false);
}

bool Carrier::SendCmdHelper(const CCommand& command, Handler completion, Handler ackHandler, bool front)
{
    const uint16_t type = command.GetType();
    if (m_Ending) {
        RD_LOG(Verbose, boost::wformat(L"Carrier[%1%]::SendCmdHelper(): Command %2% was not sent because RemoteSession "
                                       L"is already ending.") %
                            InstanceId() % rdhelper::GetCCommandName(type));
        ++m_RefusedWhileEnding;
        PostHandlers(completion, ackHandler, error::make_error_code(error::remote_session_ending));
        return false;
    }
    if (!m_FinalCommandQueued) {
        if (IsFinalCommand(type)) {
            m_FinalCommandQueued = true;
            m_FinalCommandType = type;
        }
        return QueueCommand(command, std::move(completion), std::move(ackHandler), front);
    }
    if (type == rdhelper::CMD_RECONNECT_TO_SESSION || type == rdhelper::CMD_RECONNECT_TO_SESSION_ANSWER ||
        type == rdhelper::CMD_ACK)
        return QueueCommand(command, std::move(completion), std::move(ackHandler), front);
    RD_LOG(Verbose,
           boost::wformat(L"Carrier[%1%]::SendCmdHelper(): Command %2% was not sent because final command (%3%) was "
                          L"already sent. Reason: %4%, SupportsEndSession: %5%, EndSessionReceived: %6%, Ending: %7%, "
                          L"LastCmdSent: %8%, FinalCmdWasAcknowledged: %9%, FinalAckWasSent: %10%, "
                          L"ShutdownGracefully: %11%") %
               InstanceId() % rdhelper::GetCCommandName(type) % rdhelper::GetCCommandName(m_FinalCommandType) %
               m_EndReason % IsEndSessionSupported() % m_EndSessionReceived.load() % m_Ending.load() %
               m_FinalCmdWritten % m_FinalCmdWasAcknowledged % m_FinalAckWasSent % m_ShutdownGracefully.load());
    ++m_RefusedAfterFinal;
    PostHandlers(completion, ackHandler, error::make_error_code(error::final_command_queued));
    return false;
}

void Carrier::TrySend(bool single)
{
    if (IsSendQueueEmpty() || m_Sending || (IsReconnecting() && !single) || m_Ending)
        return;
    m_Sending = true;
    SendCompleteQueue(single);
}

uint64_t Carrier::GetBytesReceived() const
{
    std::lock_guard held(m_ReceivedLock);
    return m_BytesReceived;
}

uint64_t Carrier::GetBytesSent() const
{
    std::lock_guard held(m_SentLock);
    return m_BytesSent;
}

void Carrier::AddBytesSent(uint64_t count)
{
    std::lock_guard held(m_SentLock);
    m_BytesSent += count;
}

void Carrier::ResetParser() { m_Parser->Reset(); }

// Ending

void Carrier::EndCarrier(bool endFlag, std::shared_ptr<IConnection> connection)
{
    OnStrand(
        [this, endFlag, connection = std::move(connection)] { EndCarrierInternal(GetRemoteSession(), endFlag, connection); },
        false);
}

void Carrier::EndCarrierInternal(const std::shared_ptr<RemoteSession>& session, bool endFlag,
                                 const std::shared_ptr<IConnection>& connection)
{
    if (m_Ending.exchange(true))
        return;
    if (m_RefusedAfterFinal != 0)
        RD_LOG(Warning, boost::wformat(L"Carrier[%1%]::EndCarrierInternal: Discarded %2% commands, ClientID %3%, "
                                       L"ShutdownGracefully %4%, %5%") %
                            InstanceId() % m_RefusedAfterFinal % GetClientID() % m_ShutdownGracefully.load() %
                            SessionTypeText());
    m_Connections->StopAllConnections();
    m_SendAckTimerArmed = false;
    m_SendAckTimer.Cancel();
    if (m_Estimator)
        m_Estimator->Stop();
    m_EstimatorTimer.Cancel();
    OnEndCarrier();
    const SendState state = GetSendState();
    if (state.SendQueueCount != 0 || state.CurrentSendQueueCount != 0 || state.SendCacheCount != 0) {
        const int level = m_ShutdownGracefully ? Error : Info;
        RD_LOG(level, boost::wformat(L"Carrier[%1%]::EndCarrierInternal(): ClientID: %2% SupportsEndSession: %3%, "
                                     L"SupportsCCmd2: %4%, %5%, SendQueue: %6% (%7% Bytes), CurrentSendQueue: %8% (%9% "
                                     L"Bytes), SendCache: %10% (%11% Bytes)") %
                          InstanceId() % GetClientID() % IsEndSessionSupported() % UsesCommandsV2() %
                          SessionTypeText() % state.SendQueueCount % state.SendQueueBytes %
                          state.CurrentSendQueueCount % state.CurrentSendQueueBytes % state.SendCacheCount %
                          state.SendCacheBytes);
    }
    AbortSendQueues();
    CaptureDeactivationState(
        [self = shared_from_this(), session, endFlag](const std::shared_ptr<CarrierDeactivationState>& deactivation) {
            // The session takes carriers out by type: one it never filed, because the slot held
            // another, must not take that other one with it.
            if (session && !self->IsFiledElsewhere(*session))
                session->RemoveCarrier(self->GetCarrierKind(), deactivation, endFlag);
            self->m_ShutdownTimer.Cancel();
            self->OnCarrierEnded();
        },
        connection);
}

bool Carrier::IsFiledElsewhere(const RemoteSession& session) const
{
    const rdhelper::CarrierType kind = GetCarrierKind();
    const std::shared_ptr<Carrier> filed =
        session.GetCarrierByIndex(uint32_t(kind == rdhelper::CarrierType::None ? rdhelper::CarrierType::Router : kind));
    return filed && filed.get() != this;
}

void Carrier::CaptureDeactivationState(DeactivationCompletion completion, const std::shared_ptr<IConnection>& connection)
{
    FillOwnCarrierDeactivationState(CreateCarrierDeactivationState(), std::move(completion), connection);
}

std::shared_ptr<CarrierDeactivationState> Carrier::CreateCarrierDeactivationState()
{
    return std::make_shared<CarrierDeactivationState>(GetCarrierKind());
}

void Carrier::FillOwnCarrierDeactivationState(const std::shared_ptr<CarrierDeactivationState>& state,
                                              DeactivationCompletion completion, const std::shared_ptr<IConnection>&)
{
    state->SetPeerAddress(m_PeerAddress);
    state->SetEndReason(m_EndReason);
    state->SetSupportsEndSession(IsEndSessionSupported());
    state->SetShutdownGracefully(m_ShutdownGracefully);
    state->SetTransportKind(GetTransportKind());
    state->SetTotalReconnectCount(GetSendState().TotalReconnectCount);
    if (completion)
        completion(state);
}

// The end-session exchange

void Carrier::Disconnect(uint32_t reason)
{
    OnStrand([this, reason] { DisconnectInternal(reason); }, false);
}

void Carrier::DisconnectInternal(uint32_t reason)
{
    if (m_ShutdownStarted || m_Ending)
        return;
    m_ShutdownStarted = true;
    // Nothing can be exchanged without a socket, and a reconnect would only prolong the end.
    if (GetType() == Type_Tcp && !HasOpenTcpSocket()) {
        const std::shared_ptr<IConnection> connection = m_Connections->GetFirstConnection();
        EndCarrier(true);
        if (connection)
            connection->Close(false);
        return;
    }
    const bool v2 = UsesCommandsV2();
    const bool es = IsEndSessionSupported();
    bool timerFlag = true;
    if (reason != kEndReasonSwitchedToUdp || m_EndSessionReceived) {
        if (!es && reason >= kFirstTimeoutReason && reason <= kLastTimeoutReason) {
            SendFinalCommand(CCommand(rdhelper::CMD_TIMEOUT), OnFinalCommandWritten(false), {});
            timerFlag = false;
        } else if (!es) {
            SendFinalCommand(MakeDisconnectCommand(), OnFinalCommandWritten(true), {});
        } else if (m_EndSessionReceived) {
            timerFlag = m_EndReason != kEndReasonSwitchedToUdp;
            if (v2)
                SendFinalCommand(MakeDisconnectCommand(), OnFinalAckWritten(), OnFinalCmdAcknowledged());
            else
                SendFinalCommand(MakeDisconnectCommand(), OnFinalCommandWritten(true), {});
        } else {
            m_EndSessionSent = true;
            // Over HTTP a written command may still wait for the partner's next request: there the
            // partner's answer or the timer ends the carrier.
            Handler completion = GetType() != Type_Http && !v2 ? OnFinalCommandWritten(true) : Handler{};
            SendFinalCommand(MakeEndSessionCommand(reason), std::move(completion),
                             v2 ? OnFinalCmdAcknowledged() : Handler{});
        }
    } else {
        m_EndReason = kEndReasonSwitchedToUdp;
        const std::shared_ptr<RemoteSession> session = GetRemoteSession();
        if (session && session->GetDirection() == RemoteSession::Dir_Outgoing) {
            m_EndSessionSent = true;
            SendFinalCommand(MakeEndSessionCommand(kEndReasonSwitchedToUdp), {},
                             v2 ? OnFinalCmdAcknowledged() : Handler{});
        } else {
            const CCommand switched(rdhelper::CMD_DISCONNECT_SWITCHEDTOUDP);
            if (v2)
                SendFinalCommand(switched, OnFinalAckWritten(), OnFinalCmdAcknowledged());
            else
                SendFinalCommand(switched, OnFinalCommandWritten(false), {});
            timerFlag = false;
        }
    }
    if (m_EndReason == 0)
        m_EndReason = reason;
    ArmShutdownTimer(timerFlag, reason);
}

bool Carrier::HasOpenTcpSocket() const
{
    const std::shared_ptr<IConnection> connection = m_Connections->GetFirstConnection();
    if (!connection)
        return false;
    // The socket belongs to the connection's strand; both strands run on the one I/O worker.
    auto* tcp = dynamic_cast<CTcpConnectionBase*>(connection.get());
    return !tcp || tcp->GetSocket().socket.native_handle() != -1;
}

void Carrier::SendFinalCommand(const CCommand& command, Handler completion, Handler ackHandler)
{
    SendCmdFront(command, std::move(completion), std::move(ackHandler), false);
}

CCommand Carrier::MakeEndSessionCommand(uint32_t reason)
{
    uint8_t payload[kEndSessionSize];
    rdhelper::WriteLittleEndian<uint16_t>(payload, kEndSessionTag);
    rdhelper::WriteLittleEndian<uint16_t>(payload + 2, uint16_t(reason));
    return CCommand(rdhelper::CMD_ENDSESSION, payload, kEndSessionSize);
}

CCommand Carrier::MakeDisconnectCommand()
{
    const std::shared_ptr<AsioSettings> settings = GetTransportSettings();
    uint8_t payload[4];
    rdhelper::WriteLittleEndian<uint32_t>(payload, settings ? uint32_t(settings->GetClientID()) : 0);
    return CCommand(rdhelper::CMD_DISCONNECT, payload, sizeof payload);
}

Carrier::Handler Carrier::OnFinalCommandWritten(bool endFlag)
{
    return [weak = weak_from_this(), endFlag](const boost::system::error_code& error) {
        if (const std::shared_ptr<Carrier> self = weak.lock())
            self->OnStrand([self, error, endFlag] { self->FinalCommandWritten(error, endFlag); }, false);
    };
}

Carrier::Handler Carrier::OnFinalAckWritten()
{
    return [weak = weak_from_this()](const boost::system::error_code& error) {
        if (const std::shared_ptr<Carrier> self = weak.lock())
            self->OnStrand([self, error] { self->FinalAckWritten(error); }, false);
    };
}

Carrier::Handler Carrier::OnFinalCmdAcknowledged()
{
    return [weak = weak_from_this()](const boost::system::error_code& error) {
        if (const std::shared_ptr<Carrier> self = weak.lock())
            self->OnStrand([self, error] { self->FinalCmdAcknowledged(error); }, false);
    };
}

void Carrier::FinalCommandWritten(const boost::system::error_code& error, bool endFlag)
{
    if (!error) {
        m_FinalCmdWritten = true;
        if (m_EndSessionReceived || m_EndReason == kEndReasonSwitchedToUdp)
            m_ShutdownGracefully = true;
    }
    EndCarrier(endFlag);
}

void Carrier::FinalAckWritten(const boost::system::error_code& error)
{
    if (error)
        return;
    m_FinalAckWasSent = true;
    EndIfExchangeComplete();
}

void Carrier::FinalCmdAcknowledged(const boost::system::error_code& error)
{
    if (error)
        return;
    m_FinalCmdWasAcknowledged = true;
    EndIfExchangeComplete();
}

void Carrier::EndIfExchangeComplete()
{
    if (!m_FinalCmdWasAcknowledged || !m_FinalAckWasSent)
        return;
    m_ShutdownGracefully = true;
    EndCarrier(m_EndReason != kEndReasonSwitchedToUdp);
}

void Carrier::ArmShutdownTimer(bool endFlag, uint32_t reason)
{
    m_ShutdownTimer.ExpiresAfter(kShutdownTimeout);
    m_ShutdownTimer.AsyncWait(
        [self = shared_from_this(), session = GetRemoteSession(), endFlag, reason](const boost::system::error_code& error) {
            self->m_Strand.Dispatch([self, session, error, endFlag, reason] {
                self->HandleShutdownTimer(error, endFlag, reason);
            });
        });
}

void Carrier::HandleShutdownTimer(const boost::system::error_code& error, bool endFlag, uint32_t reason)
{
    // An expiry already queued when the carrier ended is as good as cancelled.
    if (error || m_Ending)
        return;
    const std::shared_ptr<IConnection> connection = m_Connections->GetFirstConnection();
    RD_LOG(Info, boost::wformat(L"IProcessCommandHandler[%1%]::HandleShutdownTimer(): Timeout (%2% s) reached, ID: %3%, "
                                L"IP: %4%:%5%, %6%, %7%, SupportsCCmdV2: %8%, Reason: %9%/%10%, SupportsEndSession: "
                                L"%11%, EndSessionWasRecv: %12%, FinalCmdWasAck: %13%, FinalAckWasSent: %14%") %
                     InstanceId() % kShutdownTimeout.count() % GetClientID() % rdhelper::IPv4ToString(m_PeerAddress) %
                     (connection ? connection->GetRemotePort() : 0) % CarrierTypeToString(GetType()) %
                     SessionTypeText() % UsesCommandsV2() % reason % m_EndReason % IsEndSessionSupported() %
                     m_EndSessionReceived.load() % m_FinalCmdWasAcknowledged % m_FinalAckWasSent);
    EndCarrier(endFlag);
}

void Carrier::ProcessEndSession(const CCommand& command)
{
    OnStrand([this, command] { ProcessEndSessionInternal(command); }, false);
}

void Carrier::ProcessEndSessionInternal(const CCommand& command)
{
    if (command.GetLength() < kEndSessionSize) {
        RD_LOG_LIMITED(m_LogLimiter, L"CmdEndSession(): sData is too short", Error,
                       std::wstring(L"ProcessCommandHandler::CmdEndSession(). sData is too short"));
        return;
    }
    const uint16_t reason = rdhelper::ReadLittleEndian<uint16_t>(command.GetData() + 2);
    // CMD_ENDSESSION passes while the carrier ends, so a partner can repeat it at will.
    RD_LOG_LIMITED(m_LogLimiter, L"CmdEndSession(): Received CMD_ENDSESSION", Info,
                   boost::wformat(L"IProcessCommandHandler[%1%]::CmdEndSession(): Received CMD_ENDSESSION with "
                                  L"reason: %2%") %
                       InstanceId() % reason);
    if (m_EndSessionReceived) {
        RD_LOG_LIMITED(m_LogLimiter, L"CmdEndSession(): EndRemoteSession was received again", Warning,
                       boost::wformat(L"IProcessCommandHandler[%1%]::CmdEndSession(): EndRemoteSession was received "
                                      L"again! ClientID: %2%") %
                           InstanceId() % GetClientID());
        return;
    }
    m_EndSessionReceived = true;
    m_EndReason = reason;
    if (m_EndSessionSent) {
        // Both sides started: each confirms the other's final command.
        m_ShutdownGracefully = true;
        if (UsesCommandsV2())
            SendFinalCommand(CCommand(rdhelper::CMD_ACK), OnFinalAckWritten(), {});
        else if (m_FinalCmdWritten)
            EndCarrier(true);
        return;
    }
    const std::shared_ptr<RemoteSession> session = GetRemoteSession();
    if (IProcessCommandHandler* handler = session ? session->GetProcessCommandHandler() : nullptr)
        handler->PartnerEndsSession(GetCarrierKind(), reason);
    DisconnectInternal(reason);
}

void Carrier::ProcessDisconnect()
{
    OnStrand([this] { ProcessDisconnectInternal(); }, false);
}

void Carrier::ProcessDisconnectInternal()
{
    if (IsEndSessionSupported()) {
        if (m_EndSessionSent) {
            m_ShutdownGracefully = true;
            if (UsesCommandsV2()) {
                SendFinalCommand(CCommand(rdhelper::CMD_ACK), OnFinalAckWritten(), {});
                return;
            }
            // Without numbers this side's own final command ends the carrier once written.
            if (!m_FinalCmdWritten)
                return;
        } else {
            const std::shared_ptr<RemoteSession> session = GetRemoteSession();
            const IdentifyRecord partner = session ? session->GetPartnerIdentification() : IdentifyRecord{};
            RD_LOG(Info, boost::wformat(L"IProcessCommandHandler[%1%]::ReceiveCmdDisconnect(): CMD_DISCONNECT received "
                                        L"without previous CMD_ENDSESSION sent! ClientID %2%, MajorVersion: %3%, "
                                        L"MinorVersion %4%, Carrier %5%") %
                             InstanceId() % GetClientID() % partner.constant % partner.version %
                             rdhelper::CarrierTypeName(GetCarrierKind()));
        }
    }
    EndCarrier(true);
}

// Defaults of the virtual operations

void Carrier::ResendSendCache() { RD_LOG(Error, L"Carrier::ResendSendCache: not implemented!"); }

bool Carrier::Activate()
{
    RD_LOG(Info, L"Activating Router carrier");
    return true;
}

void Carrier::ProcessReconnectToSession(const CCommand&)
{
    RD_LOG_LIMITED(m_LogLimiter, L"ProcessReconnectToSession unexpected type", Critical,
                   boost::wformat(L"Carrier::ProcessReconnectToSession unexpected type=%1%") % GetType());
}

void Carrier::ProcessReconnectToSessionAnswer(const CCommand&)
{
    RD_LOG_LIMITED(m_LogLimiter, L"ProcessReconnectToSessionAnswer unexpected type", Critical,
                   boost::wformat(L"Carrier::ProcessReconnectToSessionAnswer unexpected type=%1%") % GetType());
}

// Active time

void Carrier::StartActiveTime(uint64_t stamp)
{
    m_ActiveStart = stamp;
    m_ActiveRunning = true;
}

uint32_t Carrier::StopActiveTime(uint64_t now)
{
    if (!m_ActiveRunning)
        return 0;
    const auto seconds = uint32_t((now - m_ActiveStart) / 1000);
    m_ActiveTimeTotal += seconds;
    m_ActiveRunning = false;
    return seconds;
}

// Bandwidth estimator

void Carrier::SetupBandwidthEstimator(EstimatorFactory factory)
{
    OnStrand(
        [this, factory = std::move(factory)] {
            if (m_Estimator || !factory)
                return;
            m_Estimator = factory(shared_from_this(), GetEstimatorPacketSize(), GetEstimatorPacketCount());
            if (m_Estimator && !m_Estimator->IsStarted()) {
                m_Estimator->Start();
                ArmEstimatorTimer();
            }
        },
        false);
}

void Carrier::ReceiveBandwidthPacket(const CCommand& packet)
{
    OnStrand(
        [this, packet] {
            if (m_Estimator && m_Estimator->ProcessTestPacket(packet))
                ArmEstimatorTimer();
        },
        false);
}

void Carrier::ArmEstimatorTimer()
{
    if (!m_Estimator || m_Ending)
        return;
    const int32_t delay = m_Estimator->GetTimeUntilNextTest();
    if (delay == rdhelper::CBandwidthEstimator::NothingScheduled) {
        m_EstimatorTimer.Cancel();
        return;
    }
    m_EstimatorTimer.ExpiresAfter(std::chrono::milliseconds(delay));
    m_EstimatorTimer.AsyncWait([self = shared_from_this(), session = GetRemoteSession()](const boost::system::error_code& error) {
        self->m_Strand.Dispatch([self, session, error] { self->HandleEstimatorTimer(error); });
    });
}

void Carrier::HandleEstimatorTimer(const boost::system::error_code& error)
{
    if (error || !m_Estimator || !m_Estimator->IsStarted())
        return;
    m_Estimator->RunDueTest();
    ArmEstimatorTimer();
}

} // namespace rdasiolib
