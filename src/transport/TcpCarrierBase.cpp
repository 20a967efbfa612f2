#include "transport/TcpCarrierBase.h"

#include "core/BitScramble.h"
#include "core/CCommand.h"
#include "core/Logging.h"
#include "ipc/CStrand.h"
#include "transport/AsioLibError.h"
#include "transport/CAsioStatistics.h"
#include "transport/CarrierDeactivationState.h"
#include "transport/CmdBufferImpl.h"
#include "transport/ConnectionContainer.h"
#include "transport/PostHandler.h"
#include "transport/RemoteSession.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace rdasiolib {

using rdhelper::CCommand;
using namespace rdhelper::LogLevel;

namespace {

// A number at most this far behind another one (as u32 difference) lies ahead of it.
constexpr uint32_t kAheadLimit = 0x7FFFFFFF;

const wchar_t* DirectionText(RemoteSession::Direction direction)
{
    switch (direction) {
    case RemoteSession::Dir_Incoming: return L"Dir_Incoming";
    case RemoteSession::Dir_Outgoing: return L"Dir_Outgoing";
    default: return L"Dir_Unknown";
    }
}

uint32_t Clamp32(uint64_t value) { return uint32_t(std::min<uint64_t>(value, UINT32_MAX)); }

// The short header: magic, the type's low byte, the payload length.
void WriteV1Header(CmdStreamBuffer& stream, uint16_t type, uint32_t length)
{
    uint8_t* out = stream.Prepare(CCommand::V1HeaderSize);
    out[0] = uint8_t(CCommand::V1Magic & 0xFF);
    out[1] = uint8_t(CCommand::V1Magic >> 8);
    out[2] = uint8_t(type & 0xFF);
    out[3] = uint8_t(length & 0xFF);
    out[4] = uint8_t((length >> 8) & 0xFF);
    stream.Commit(CCommand::V1HeaderSize);
}

void CompleteBoth(TcpCarrierBase::SendOperation& operation, const boost::system::error_code& error)
{
    PostHandlerOnce(operation.completion, error);
    PostHandlerOnce(operation.ackHandler, error);
}

} // namespace

TcpCarrierBase::SendOperation::~SendOperation()
{
    if (!completion && !ackHandler)
        return;
    if (completion)
        RD_LOG(Critical, boost::wformat(L"Carrier::SendOperation::~SendOperation(): Handler was not called, %1%") %
                             static_cast<const void*>(&completion));
    if (ackHandler)
        RD_LOG(Critical, boost::wformat(L"Carrier::SendOperation::~SendOperation(): AckHandler was not called, %1%") %
                             static_cast<const void*>(&ackHandler));
    // A sender always hears how its command ended, also when the carrier goes without ending.
    CompleteBoth(*this, error::make_error_code(error::remote_session_ending));
}

TcpCarrierBase::~TcpCarrierBase()
{
    if (IsEndSessionSupported())
        CAsioStatistics::GetInstance()->AddToTotal(m_ShutdownGracefully ? CAsioStatistics::Total_ConnectionGracefullyClosed
                                                                        : CAsioStatistics::Total_ConnectionNotGracefullyClosed,
                                                   1);
}

int TcpCarrierBase::QueueLimitLevel() const
{
    const std::shared_ptr<RemoteSession> session = GetRemoteSession();
    return session && session->GetSessionType() == RemoteSession::SessionType_RoutingSession ? Error : Warning;
}

// Queueing

bool TcpCarrierBase::QueueCommand(const CCommand& command, Handler completion, Handler ackHandler, bool front)
{
    const uint16_t type = command.GetType();
    // No frame carries more: a numbered header refuses to be written, which would stall every
    // later write, and the short header would cut the length and put the stream out of step.
    if (command.GetLength() > CCommand::MaxPayloadLength) {
        RD_LOG(Error, boost::wformat(L"Carrier[%1%]::QueueCommand(): Command %2% was not sent, payload of %3% Bytes "
                                     L"above %4%") %
                          InstanceId() % rdhelper::GetCCommandName(type) % command.GetLength() %
                          CCommand::MaxPayloadLength);
        PostHandlers(completion, ackHandler, error::make_error_code(error::length_too_long));
        return false;
    }
    const bool numbered = UsesCommandsV2() && CCommand::IsNumberedType(type);
    if (ackHandler && !numbered) {
        ackHandler(error::make_error_code(error::ack_handler_needs_v2));
        ackHandler = nullptr;
    }
    auto operation = std::make_shared<SendOperation>();
    operation->type = type;
    operation->number = numbered ? ++m_LastCmdSent : 0;
    operation->completion = std::move(completion);
    operation->ackHandler = std::move(ackHandler);
    operation->numbered = numbered;
    operation->markBits = command.MarksToHeaderFlags();
    operation->length = command.GetLength();
    if (operation->length != 0) {
        operation->payload = std::make_unique_for_overwrite<uint8_t[]>(operation->length);
        command.WritePayload(operation->payload.get());
    }
    m_SendQueue.bytes += operation->length;
    if (front) {
        m_SendQueue.ops.push_front(operation);
    } else {
        m_PendingOperations.push_back(operation);
        m_SendQueue.ops.push_back(std::move(operation));
    }
    if (m_SendQueue.bytes > kQueueByteLimit) {
        RD_LOG(QueueLimitLevel(),
               boost::wformat(L"Carrier[%1%]::SendCmdHelper(): SendQueue reached size limit, SendQueue: %2% (%3% Bytes), "
                              L"Sending %4%, ClientID %5%, %6%") %
                   InstanceId() % m_SendQueue.ops.size() % m_SendQueue.bytes % m_Sending % GetClientID() %
                   SessionTypeText());
        EndCarrier(true);
    }
    return true;
}

void TcpCarrierBase::SetQueuedHandlers(Handler completion, Handler ackHandler)
{
    if (m_SendQueue.ops.empty()) {
        const auto ending = error::make_error_code(error::remote_session_ending);
        PostHandlers(completion, ackHandler, ending);
        return;
    }
    SendOperation& last = *m_SendQueue.ops.back();
    last.completion = std::move(completion);
    if (!ackHandler)
        return;
    if (last.numbered)
        last.ackHandler = std::move(ackHandler);
    else
        ackHandler(error::make_error_code(error::ack_handler_needs_v2));
}

// Writing

void TcpCarrierBase::SendCompleteQueue(bool single)
{
    const std::shared_ptr<RemoteSession> session = GetRemoteSession();
    const bool incomingHttp = GetType() == Type_Http && session && session->GetDirection() == RemoteSession::Dir_Incoming;
    if (!GetConnectionContainerBase()->HasConnections() && !incomingHttp) {
        m_Sending = false;
        RD_LOG(Warning, boost::wformat(L"Carrier[%1%]::SendCompleteQueue(): No Connections, %2%, %3%, Ending %4%, "
                                       L"SendQueue %5%, CurrentSendQueue %6%, SendCache %7%") %
                            InstanceId() % CarrierTypeToString(GetType()) %
                            DirectionText(session ? session->GetDirection() : RemoteSession::Dir_Unknown) %
                            m_Ending.load() % m_SendQueue.ops.size() % m_CurrentSendQueue.ops.size() %
                            m_SendCache.ops.size());
        return;
    }
    const bool v2 = UsesCommandsV2();
    const uint32_t headerSize = v2 ? CCommand::V2HeaderSize : CCommand::V1HeaderSize;
    const std::size_t count = single ? 1 : m_SendQueue.ops.size();
    std::size_t capacity = 0;
    for (std::size_t i = 0; i < count; ++i)
        capacity += headerSize + m_SendQueue.ops[i]->length;
    const std::shared_ptr<CmdBufferImpl> buffer = CmdBufferImpl::WithCapacity(capacity);
    CmdStreamBuffer& stream = buffer->GetStreamBuffer();
    if (v2) {
        m_LastAckSent = m_LastCmdReceived;
        m_SendAckTimerArmed = false;
        m_SendAckTimer.Cancel();
    }
    for (std::size_t i = 0; i < count; ++i) {
        SendOperation& operation = *m_SendQueue.ops[i];
        if (v2)
            CCommand::WriteV2Header(stream, operation.type, operation.length, operation.number, m_LastAckSent,
                                    (operation.numbered ? CCommand::FlagNumbered : 0) | CCommand::FlagAckValid |
                                        operation.markBits);
        else
            WriteV1Header(stream, operation.type, operation.length);
        if (operation.length != 0) {
            std::memcpy(stream.Prepare(operation.length), operation.payload.get(), operation.length);
            stream.Commit(operation.length);
        }
        operation.writtenBytes = headerSize + operation.length;
    }
    Operation first = m_SendQueue.ops.front();
    auto self = std::static_pointer_cast<TcpCarrierBase>(shared_from_this());
    Handler completion = [self, first, count, session](const boost::system::error_code& error) {
        self->m_Strand.Post([self, first, count, session, error] { self->HandleWrite(error, first, count); });
    };
    m_BatchSingle = single;
    if (!WriteCommandBuffer(buffer, std::move(completion)))
        m_Sending = false;
}

void TcpCarrierBase::MoveSendQueueToCurrentSendQueue() { MoveSendQueueToCurrentSendQueue(m_BatchSingle); }

void TcpCarrierBase::MoveSendQueueToCurrentSendQueue(bool single)
{
    if (m_SendQueue.ops.empty())
        return;
    if (single) {
        Operation operation = std::move(m_SendQueue.ops.front());
        m_SendQueue.ops.pop_front();
        m_SendQueue.bytes -= operation->length;
        m_CurrentSendQueue.bytes += operation->length;
        operation->written = false;
        CopyIntoSendCacheHelper(operation);
        m_CurrentSendQueue.ops.push_back(std::move(operation));
    } else {
        for (const Operation& operation : m_SendQueue.ops) {
            operation->written = false;
            CopyIntoSendCacheHelper(operation);
        }
        if (m_CurrentSendQueue.ops.empty()) {
            m_CurrentSendQueue.ops.swap(m_SendQueue.ops);
        } else {
            std::move(m_SendQueue.ops.begin(), m_SendQueue.ops.end(), std::back_inserter(m_CurrentSendQueue.ops));
            m_SendQueue.ops.clear();
        }
        m_CurrentSendQueue.bytes += m_SendQueue.bytes;
        m_SendQueue.bytes = 0;
    }
    if (m_SendCache.bytes > kQueueByteLimit) {
        RD_LOG(QueueLimitLevel(),
               boost::wformat(L"Carrier[%1%]::MoveSendQueueToCurrentSendQueue(): SendCache reached size limit, "
                              L"SendCache: %2% (%3% Bytes) ClientID %4%, %5%") %
                   InstanceId() % m_SendCache.ops.size() % m_SendCache.bytes % GetClientID() % SessionTypeText());
        EndCarrier(true);
    }
}

void TcpCarrierBase::CopyIntoSendCacheHelper(const Operation& operation)
{
    if (!operation->numbered)
        return;
    if (m_SendCache.ops.empty() || operation->number == m_SendCache.ops.back()->number + 1) {
        m_SendCache.ops.push_back(operation);
        m_SendCache.bytes += operation->length;
        return;
    }
    const uint32_t first = m_SendCache.ops.front()->number;
    const uint32_t last = m_SendCache.ops.back()->number;
    const bool invalid = uint32_t(operation->number - first) > kSerialHalf || uint32_t(last - operation->number) > kSerialHalf;
    RD_LOG(invalid ? Error : Verbose,
           boost::wformat(invalid ? L"Carrier[%1%]::CopyIntoSendCacheHelper(): Tried to insert invalid CmdNumber %2%, "
                                    L"SendCache %3% (%4% Bytes) [%5%, %6%]"
                                  : L"Carrier[%1%]::CopyIntoSendCacheHelper(): Tried to insert duplicate CmdNumber %2%, "
                                    L"SendCache %3% (%4% Bytes) [%5%, %6%]") %
               InstanceId() % operation->number % m_SendCache.ops.size() % m_SendCache.bytes % first % last);
}

void TcpCarrierBase::HandleWrite(const boost::system::error_code& error, const Operation& first, std::size_t count)
{
    if (error) {
        RD_LOG(Info, boost::wformat(L"Carrier[%1%]::HandleWrite(): Error %2% (%3%), count %4%") % InstanceId() %
                         error.value() % rdhelper::Utf82WString(error.message()) % count);
        // The failed batch is no longer outstanding: its numbered commands count again when resent,
        // and a backlog left behind would keep the carrier congested for good.
        uint64_t unwritten = 0;
        auto it = std::find(m_CurrentSendQueue.ops.begin(), m_CurrentSendQueue.ops.end(), first);
        for (std::size_t taken = 0; taken < count && it != m_CurrentSendQueue.ops.end(); ++taken, ++it)
            unwritten += (*it)->writtenBytes;
        GetCongestionControl().BytesWereSent(unwritten);
        std::deque<Operation> failed;
        failed.swap(m_CurrentSendQueue.ops);
        m_CurrentSendQueue.bytes = 0;
        // Numbered commands wait in the send cache for a resend.
        for (const Operation& operation : failed)
            if (!operation->numbered)
                CompleteBoth(*operation, error);
        failed.clear();
        PrunePendingOperations();
        m_Sending = false;
        OnWriteError();
        return;
    }
    if (m_CurrentSendQueue.ops.empty()) {
        if (!m_Ending)
            RD_LOG(Error, boost::wformat(L"Carrier[%1%]::HandleWrite(): CurrentSendQueue empty but RemoteSession is not "
                                         L"ending, Sending %2%") %
                              InstanceId() % m_Sending);
        m_Sending = false;
        return;
    }
    auto it = std::find(m_CurrentSendQueue.ops.begin(), m_CurrentSendQueue.ops.end(), first);
    if (it != m_CurrentSendQueue.ops.end()) {
        uint64_t bytes = 0;
        for (std::size_t marked = 0; marked < count; ++marked, ++it) {
            if (it == m_CurrentSendQueue.ops.end()) {
                RD_LOG(Critical, boost::wformat(L"Carrier[%1%]::HandleWrite(): End of CurrentSendQueue reached") %
                                     InstanceId());
                m_Sending = false;
                return;
            }
            (*it)->written = true;
            bytes += (*it)->writtenBytes;
        }
        GetCongestionControl().BytesWereSent(bytes);
        AddBytesSent(bytes);
        CAsioStatistics::GetInstance()->AddToTotal(CAsioStatistics::Total_TransferRateOccmd, bytes);
    } else {
        RD_LOG(Critical, boost::wformat(L"Carrier[%1%]::HandleWrite(): SendOperation not found, Ending %2%") %
                             InstanceId() % m_Ending.load());
    }
    while (!m_CurrentSendQueue.ops.empty() && m_CurrentSendQueue.ops.front()->written) {
        Operation done = std::move(m_CurrentSendQueue.ops.front());
        m_CurrentSendQueue.ops.pop_front();
        m_CurrentSendQueue.bytes -= done->length;
        // The acknowledgement handler waits for the partner.
        PostHandlerOnce(done->completion, {});
    }
    PrunePendingOperations();
    m_Sending = false;
    TrySend(false);
}

// Acknowledgements

void TcpCarrierBase::HandleAckNumber(uint32_t ackNumber, uint32_t commandNumber, uint16_t commandType)
{
    if (int32_t(m_LastCmdSent - ackNumber) < 0) {
        RD_LOG_LIMITED(m_LogLimiter, L"HandleAckNumber(): sent invalid AckNumber", Warning,
                       boost::wformat(L"Carrier[%1%]::HandleAckNumber(): Client %2% sent invalid AckNumber %3%, "
                                      L"CmdNumber: %4%, LastAckRecv: %5%, LastCmdSent: %6%, CCmd %7%") %
                           InstanceId() % GetClientID() % ackNumber % commandNumber % m_LastAckReceived %
                           m_LastCmdSent % rdhelper::GetCCommandName(commandType));
        return;
    }
    if (ackNumber == m_LastAckReceived)
        return;
    if (uint32_t(ackNumber - m_LastAckReceived) > kSerialHalf) {
        RD_LOG(Verbose, boost::wformat(L"Carrier[%1%]::HandleAckNumber(): unexpected AckNumber %2%, LastAckReceived "
                                       L"%3%, ClientID %4%, %5%") %
                            InstanceId() % ackNumber % m_LastAckReceived % GetClientID() % SessionTypeText());
        return;
    }
    m_LastAckReceived = ackNumber;
    while (!m_SendCache.ops.empty()) {
        const uint32_t number = m_SendCache.ops.front()->number;
        if (number != ackNumber && uint32_t(number - ackNumber) < kAheadLimit)
            break;
        Operation acknowledged = std::move(m_SendCache.ops.front());
        m_SendCache.ops.pop_front();
        m_SendCache.bytes -= acknowledged->length;
        CompleteBoth(*acknowledged, {});
    }
    PrunePendingOperations();
}

void TcpCarrierBase::HandleSendAckTimer(const boost::system::error_code& error)
{
    if (error || !m_SendAckTimerArmed)
        return;
    m_SendAckTimerArmed = false;
    if (m_SendQueue.ops.empty() && m_LastCmdReceived != m_LastAckSent) {
        SendCmdFront(CCommand(rdhelper::CMD_ACK), {}, {}, false);
        return;
    }
    RD_LOG(Warning, boost::wformat(L"Carrier[%1%]::HandleSendAckTimer(): Tried to send unnecessary ack, LastCmdReived: "
                                   L"%2%, LastAckSent: %3%, SendQueueSize %4%") %
                        InstanceId() % m_LastCmdReceived % m_LastAckSent % m_SendQueue.ops.size());
}

// Resending, hand-over and the end

void TcpCarrierBase::ResendSendCache()
{
    const uint32_t first = m_SendCache.ops.empty() ? 0 : m_SendCache.ops.front()->number;
    const uint32_t last = m_SendCache.ops.empty() ? 0 : m_SendCache.ops.back()->number;
    RD_LOG(Info, boost::wformat(L"Carrier[%1%]::ResendSendCache(): SendCacheSize %2% (%3% Bytes) [%4%,%5%]") %
                     InstanceId() % m_SendCache.ops.size() % m_SendCache.bytes % first % last);
    m_SendQueue.ops.insert(m_SendQueue.ops.begin(), m_SendCache.ops.begin(), m_SendCache.ops.end());
    m_SendQueue.bytes += m_SendCache.bytes;
}

void TcpCarrierBase::ExtractSendQueue(std::vector<CCommand>& commands, CompletionHandlers& ackHandlers,
                                      CompletionHandlers& handlers)
{
    while (!m_SendQueue.ops.empty()) {
        Operation operation = std::move(m_SendQueue.ops.front());
        m_SendQueue.ops.pop_front();
        m_SendQueue.bytes -= operation->length;
        // The next carrier scrambles again, so it gets the payload as the sender gave it.
        CCommand& command = commands.emplace_back();
        uint8_t* payload = command.AssignUninitialised(operation->type, operation->length);
        if (operation->length != 0) {
            if (CCommand::IsScrambledType(operation->type))
                rdhelper::BitDescrambleCopy(operation->payload.get(), payload, operation->length);
            else
                std::memcpy(payload, operation->payload.get(), operation->length);
        }
        command.SetMarksFromHeaderFlags(operation->markBits);
        ackHandlers.push_back(std::move(operation->ackHandler));
        handlers.push_back(std::move(operation->completion));
        operation->ackHandler = nullptr;
        operation->completion = nullptr;
    }
    m_SendQueue.bytes = 0;
    // Written but unacknowledged: whether the partner has them is unknown, so they end here. The
    // ones of the outstanding write still hear of that write.
    const auto ending = error::make_error_code(error::remote_session_ending);
    std::unordered_set<const SendOperation*> writing;
    for (const Operation& operation : m_CurrentSendQueue.ops)
        writing.insert(operation.get());
    for (const Operation& operation : m_SendCache.ops) {
        PostHandlerOnce(operation->ackHandler, ending);
        if (!writing.contains(operation.get()))
            PostHandlerOnce(operation->completion, ending);
    }
    m_SendCache.ops.clear();
    m_SendCache.bytes = 0;
    PrunePendingOperations();
}

void TcpCarrierBase::AbortSendQueues()
{
    const auto ending = error::make_error_code(error::remote_session_ending);
    for (const std::weak_ptr<SendOperation>& pending : m_PendingOperations)
        if (const Operation operation = pending.lock())
            CompleteBoth(*operation, ending);
    m_PendingOperations.clear();
    for (Queue* queue : {&m_SendCache, &m_CurrentSendQueue, &m_SendQueue}) {
        for (const Operation& operation : queue->ops)
            CompleteBoth(*operation, ending);
        queue->ops.clear();
        queue->bytes = 0;
    }
}

void TcpCarrierBase::PrunePendingOperations()
{
    while (!m_PendingOperations.empty() && m_PendingOperations.front().expired())
        m_PendingOperations.pop_front();
}

void TcpCarrierBase::ApplyHeaderMarks(CCommand& command, const rdhelper::CCommandHeader& header, const ICmdBuffer&)
{
    if (header.MagicCode == CCommand::V2Magic)
        command.SetMarksFromHeaderFlags(header.Flags);
}

Carrier::SendState TcpCarrierBase::GetSendState() const
{
    SendState state;
    state.LastCmdSent = m_LastCmdSent;
    state.LastCmdReceived = m_LastCmdReceived;
    state.LastAckSent = m_LastAckSent;
    state.LastAckReceived = m_LastAckReceived;
    state.SendQueueCount = Clamp32(m_SendQueue.ops.size());
    state.SendQueueBytes = Clamp32(m_SendQueue.bytes);
    state.CurrentSendQueueCount = Clamp32(m_CurrentSendQueue.ops.size());
    state.CurrentSendQueueBytes = Clamp32(m_CurrentSendQueue.bytes);
    state.SendCacheCount = Clamp32(m_SendCache.ops.size());
    state.SendCacheBytes = Clamp32(m_SendCache.bytes);
    state.TotalReconnectCount = GetTotalReconnectCount();
    return state;
}

std::shared_ptr<CarrierDeactivationState> TcpCarrierBase::CreateCarrierDeactivationState()
{
    auto self = std::static_pointer_cast<TcpCarrierBase>(shared_from_this());
    return std::make_shared<TcpCarrierDeactivationState>(GetCarrierKind(), self);
}

} // namespace rdasiolib
