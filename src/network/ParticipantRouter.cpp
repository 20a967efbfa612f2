#include "network/ParticipantRouter.h"

#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "ipc/CDeadlineTimer.h"
#include "ipc/CIOService.h"
#include "ipc/CStrand.h"
#include "ipc/CStrandImpl.h"
#include "network/DataStreamRouter.h"
#include "network/IRemoteSender.h"
#include "network/MeetingControl.h"
#include "network/RoutedCompletion.h"
#include "network/Subscriber.h"
#include "platform/MonotonicClock.h"
#include "transport/AsioLibError.h"
#include "transport/PostCompletionHandlers.h"

#include <string_view>
#include <boost/asio/post.hpp>
#include <boost/format.hpp>

#include <algorithm>
#include <cstring>

namespace rdasiolib {

namespace {

// A packet's completion after this queue let it go. The shared completion of a routed packet is
// only marked here; plain handlers are completed by each queue that held the command.
void CompleteCommand(const PriorizedCommmand& command, bool written)
{
    if (RoutedCompletion* shared = RoutedCompletion::Of(command.m_CompletionHandler)) {
        if (written)
            shared->MarkWritten();
        return;
    }
    PostCompletionHandlers(command.m_CompletionHandler, command.m_AcknowledgeHandler,
                           written ? boost::system::error_code()
                                   : error::MakeAsioLibError(RoutedCompletion::kNotDelivered));
}

// The batch's copy of a command, in the storage the target already has when it is large enough.
void CopyInto(rdhelper::CCommand& target, const rdhelper::CCommand& source)
{
    uint8_t* data = target.AssignUninitialised(source.GetType(), source.GetLength());
    if (source.GetLength() != 0)
        std::memcpy(data, source.GetData(), source.GetLength());
    target.SetSendClass(source.GetSendClass());
    target.SetMarks(source.GetMarks());
    if (source.GetAttachment())
        target.SetAttachment(source.GetAttachment()->Clone());
}

} // namespace

CParticipantRouter::CParticipantRouter(const rdhelper::BCommand& participantCommand)
    : CParticipant(participantCommand),
      m_Strand(std::make_unique<rdhelper::CStrand>(*rdhelper::CIOService::GetIOService()))
{
    const std::wstring name = L"CParticipantRouter" + Name();
    m_LogLimiter = std::make_unique<rdhelper::LogRepeatLimiter>([name] { return name; });
}

CParticipantRouter::CParticipantRouter(const rdhelper::ParticipantIdentifier& id)
    : CParticipant(id),
      m_Strand(std::make_unique<rdhelper::CStrand>(*rdhelper::CIOService::GetIOService()))
{
    const std::wstring name = L"CParticipantRouter" + Name();
    m_LogLimiter = std::make_unique<rdhelper::LogRepeatLimiter>([name] { return name; });
}

CParticipantRouter::~CParticipantRouter()
{
    // Queued commands go without their notifications; their completions still follow.
    for (const CommandPtr& command : m_Queue)
        CompleteCommand(*command, false);
    for (const CommandPtr& command : m_BatchSources)
        CompleteCommand(*command, false);
}

std::wstring CParticipantRouter::Name() const
{
    return CMeetingControl::IdText(GetId());
}

// ---- Tables ----

void CParticipantRouter::SetRemoteSession(const std::shared_ptr<IRemoteSender>& session)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_RemoteSession = session;
    m_RemoteSessionKey.store(session.get());
}

bool CParticipantRouter::IsRemoteSession(const std::shared_ptr<IRemoteSender>& sender) const
{
    // An address alone could be a new object's at a freed one's place: confirm with the session.
    return sender && m_RemoteSessionKey.load() == sender.get() && GetRemoteSession() == sender;
}

std::shared_ptr<IRemoteSender> CParticipantRouter::GetRemoteSession() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_RemoteSession.lock();
}

bool CParticipantRouter::AddSubscriber(const std::shared_ptr<CSubscriber>& subscriber)
{
    const std::shared_ptr<DataStreamRouter> stream = subscriber ? subscriber->GetDataStreamRouter() : nullptr;
    if (!stream)
        return false;
    std::lock_guard<std::mutex> lock(m_Mutex);
    const auto [entry, inserted] = m_Subscriptions.emplace(stream->GetStreamId(), subscriber);
    if (inserted)
        return true;
    // An entry whose subscriber has gone would block the stream for good.
    if (!entry->second.expired())
        return false;
    entry->second = subscriber;
    return true;
}

bool CParticipantRouter::RemoveSubscriber(uint32_t streamId)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Subscriptions.erase(streamId) != 0;
}

std::shared_ptr<CSubscriber> CParticipantRouter::GetSubscriber(uint32_t streamId) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const auto found = m_Subscriptions.find(streamId);
    return found == m_Subscriptions.end() ? nullptr : found->second.lock();
}

bool CParticipantRouter::HasSubscription(uint32_t streamId) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Subscriptions.count(streamId) != 0;
}

bool CParticipantRouter::AddStream(const std::shared_ptr<DataStreamRouter>& stream)
{
    if (!stream)
        return false;
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_OwnStreams.emplace(stream->GetStreamId(), stream).second;
}

bool CParticipantRouter::RemoveStream(uint32_t streamId)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_OwnStreams.erase(streamId) != 0;
}

std::vector<std::shared_ptr<DataStreamRouter>> CParticipantRouter::GetSubscribedStreams() const
{
    std::vector<std::shared_ptr<CSubscriber>> subscribers;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        subscribers.reserve(m_Subscriptions.size());
        for (const auto& entry : m_Subscriptions)
            if (auto subscriber = entry.second.lock())
                subscribers.push_back(std::move(subscriber));
    }
    // Asked outside the mutex: nothing else is called while it is held.
    std::vector<std::shared_ptr<DataStreamRouter>> streams;
    for (const auto& subscriber : subscribers)
        if (auto stream = subscriber->GetDataStreamRouter())
            streams.push_back(std::move(stream));
    return streams;
}

std::vector<std::shared_ptr<DataStreamRouter>> CParticipantRouter::GetOwnStreams() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::vector<std::shared_ptr<DataStreamRouter>> streams;
    for (const auto& entry : m_OwnStreams)
        if (auto stream = entry.second.lock())
            streams.push_back(std::move(stream));
    return streams;
}

std::size_t CParticipantRouter::GetSubscriptionCount() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Subscriptions.size();
}

std::size_t CParticipantRouter::GetOwnStreamCount() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_OwnStreams.size();
}

// ---- Sending straight ----

bool CParticipantRouter::SendCCommand(const rdhelper::CCommand& command)
{
    const uint32_t length = command.GetLength();
    if (m_Overflowed.load()) {
        m_DiscardedBytes.fetch_add(length, std::memory_order_relaxed);
        return false;
    }
    const std::shared_ptr<IRemoteSender> session = GetRemoteSession();
    if (!session) {
        RD_LOG_LIMITED(*m_LogLimiter, L"SendCCommand invalid remote session", rdhelper::LogLevel::Warning,
                       boost::wformat(L"CParticipantRouter%1%::SendCCommand(): invalid remote session, CCommand %2%, "
                                      L"Length %3% Bytes") %
                           Name() % rdhelper::GetCCommandName(command.GetType()) % length);
        return false;
    }
    const uint32_t waiting = m_DirectBytes.fetch_add(length) + length;
    // Counted too: a notice of a few dozen bytes costs the session more than its payload.
    const uint32_t commands = m_DirectCommands.fetch_add(1) + 1;
    if (waiting > kMaxDirectBytes || commands > kMaxDirectCommands) {
        m_DirectBytes.fetch_sub(length);
        m_DirectCommands.fetch_sub(1);
        m_DiscardedBytes.fetch_add(length, std::memory_order_relaxed);
        Overflow(waiting, L"commands sent straight");
        return false;
    }
    std::weak_ptr<CParticipantRouter> weak = weak_from_this();
    session->SendCommand(
        command,
        [weak, length](const boost::system::error_code&) {
            if (const auto self = weak.lock()) {
                self->m_DirectBytes.fetch_sub(length);
                self->m_DirectCommands.fetch_sub(1);
            }
        },
        {}, IRemoteSender::kActiveCarrier);
    return true;
}

void CParticipantRouter::Overflow(uint32_t bytes, const wchar_t* what)
{
    if (m_Overflowed.exchange(true))
        return;
    RD_LOG(rdhelper::LogLevel::Critical,
           boost::wformat(L"CParticipantRouter%1%::SendNextCommand(): Participant's sendqueue now contains %2% Bytes, "
                          L"Terminating Session") %
               Name() % bytes);
    // The causes beyond the queue's bytes, on a line of their own.
    if (std::wstring_view(what) != L"sendqueue")
        RD_LOG(rdhelper::LogLevel::Critical,
               boost::wformat(L"CParticipantRouter%1%::SendNextCommand(): overflow of the %2%") % Name() % what);
    if (const auto session = GetRemoteSession())
        session->Disconnect(kReasonQueueOverflow);
}

// ---- The send queue ----

void CParticipantRouter::SendPriorizedCommand(const CommandPtr& command)
{
    // Straight onto the asio strand: a packet reaches every subscriber's router this way, and the
    // handler's memory is recycled where a std::function's would be allocated.
    boost::asio::post(m_Strand->GetImpl().strand,
                      [self = shared_from_this(), command] { self->EnqueueCommand(command); });
}

void CParticipantRouter::DiscardCommand(const CommandPtr& command)
{
    m_DiscardedBytes.fetch_add(command->m_Command.GetLength(), std::memory_order_relaxed);
    CompleteCommand(*command, false);
    if (command->m_OnDequeued)
        command->m_OnDequeued();
}

void CParticipantRouter::EnqueueCommand(const CommandPtr& command)
{
    if (!command) {
        RD_LOG(rdhelper::LogLevel::Critical,
               boost::wformat(L"CParticipantRouter%1%::SendNextCommand(): !newPacket") % Name());
        return;
    }
    // Past its limit the queue takes nothing more; the participant is being disconnected.
    if (m_Overflowed.load()) {
        DiscardCommand(command);
        return;
    }
    m_Queue.push_back(command);
    std::push_heap(m_Queue.begin(), m_Queue.end(), QueueOrder());
    const uint32_t bytes = m_BytesInQueue.load(std::memory_order_relaxed) + command->m_Command.GetLength();
    m_BytesInQueue.store(bytes, std::memory_order_relaxed);
    if (bytes > m_QueueHighWater.load(std::memory_order_relaxed))
        m_QueueHighWater.store(bytes, std::memory_order_relaxed);

    if (bytes > kMaxQueueBytes) {
        Overflow(bytes, L"sendqueue");
    } else if (m_Queue.size() > kMaxQueueCommands) {
        Overflow(bytes, L"sendqueue of too many commands");
    } else if (bytes > kWarnQueueBytes) {
        const uint32_t now = static_cast<uint32_t>(rdplatform::MonotonicClock::NowMilliseconds());
        if (!m_Warned || now - m_LastWarning >= kWarningIntervalMs) {
            m_Warned = true;
            m_LastWarning = now;
            RD_LOG(rdhelper::LogLevel::Warning,
                   boost::wformat(L"ParticipantRouter%1%::SendNextCommand(): BytesInQueue=%2%") % Name() % bytes);
        }
    }
    if (!m_Sending.load()) {
        m_Sending.store(true);
        SendNextCommand();
    }
}

void CParticipantRouter::SendNextCommand()
{
    // Loops rather than recursing when the sender completes writes inside the call.
    for (;;) {
        if (!m_Batch) {
            std::shared_ptr<std::vector<rdhelper::CCommand>> batch = std::move(m_SpareBatch);
            if (!batch)
                batch = std::make_shared<std::vector<rdhelper::CCommand>>();
            uint32_t batchBytes = 0;
            uint64_t discarded = 0;
            std::size_t used = 0;
            while (!m_Queue.empty()) {
                const CommandPtr& top = m_Queue.front();
                const uint32_t length = top->m_Command.GetLength();
                const bool subscribed = GetSubscriber(top->m_StreamId) != nullptr;
                // A command larger than a whole batch still goes, alone, so that it cannot block the queue.
                if (subscribed && used != 0 && uint64_t{batchBytes} + length > kMaxBatchBytes)
                    break;
                std::pop_heap(m_Queue.begin(), m_Queue.end(), QueueOrder());
                CommandPtr command = std::move(m_Queue.back());
                m_Queue.pop_back();
                m_BytesInQueue.store(m_BytesInQueue.load(std::memory_order_relaxed) - length,
                                     std::memory_order_relaxed);
                if (subscribed) {
                    if (used < batch->size())
                        CopyInto((*batch)[used], command->m_Command);
                    else
                        batch->push_back(command->m_Command);
                    ++used;
                    batchBytes += length;
                    m_BatchSources.push_back(command);
                } else {
                    discarded += length;
                    m_DiscardedBytes.fetch_add(length, std::memory_order_relaxed);
                    CompleteCommand(*command, false);
                }
                if (command->m_OnDequeued)
                    command->m_OnDequeued();
            }
            // A participant that toggles a subscription could make this line once per batch.
            if (discarded != 0)
                RD_LOG_LIMITED(*m_LogLimiter, L"discarding unsubscribed", rdhelper::LogLevel::Info,
                               boost::wformat(L"CParticipantRouter%1%::SendNextCommand(): Discarding %2% Bytes because "
                                              L"participant has no longer subscribed stream") %
                                   Name() % discarded);
            batch->resize(used);
            if (batch->empty()) {
                m_SpareBatch = std::move(batch);
                m_Sending.store(false);
                RD_LOG_LIMITED(*m_LogLimiter, L"no data available", rdhelper::LogLevel::Error,
                               boost::wformat(L"CParticipantRouter%1%::SendNextCommand(): no data available, "
                                              L"DiscardedByteCount %2%") %
                                   Name() % discarded);
                return;
            }
            m_Batch = std::move(batch);
        }
        const std::shared_ptr<IRemoteSender> session = GetRemoteSession();
        if (!session) {
            m_Sending.store(false);
            RD_LOG_LIMITED(*m_LogLimiter, L"SendNextCommand RemoteSession not valid", rdhelper::LogLevel::Error,
                           boost::wformat(L"CParticipantRouter%1%::SendNextCommand(): RemoteSession not valid") %
                               Name());
            return;
        }
        m_InSendCommands = true;
        m_CompletedInline = false;
        session->SendCommands(
            m_Batch,
            [self = shared_from_this()](const boost::system::error_code& error) {
                // Checked in this order: the flag belongs to the strand.
                if (self->m_Strand->RunningInThisThread() && self->m_InSendCommands) {
                    self->m_CompletedInline = true;
                    self->m_InlineError = error;
                    return;
                }
                boost::asio::post(self->m_Strand->GetImpl().strand, [self, error] { self->HandleWrite(error); });
            },
            {}, IRemoteSender::kActiveCarrier);
        m_InSendCommands = false;
        if (!m_CompletedInline || !WriteDone(m_InlineError))
            return;
    }
}

void CParticipantRouter::ReleaseBatch(bool written)
{
    for (const CommandPtr& command : m_BatchSources)
        CompleteCommand(*command, written);
    m_BatchSources.clear();
    // Kept for the next batch once the sender has let it go, with the storage of its first command
    // when that is small: an idle participant holds at most that much.
    if (m_Batch && m_Batch.use_count() == 1) {
        m_SpareBatch = std::const_pointer_cast<std::vector<rdhelper::CCommand>>(std::move(m_Batch));
        m_SpareBatch->resize(std::min<std::size_t>(m_SpareBatch->size(), 1));
        if (!m_SpareBatch->empty() && m_SpareBatch->front().GetLength() > kKeptCommandBytes)
            m_SpareBatch->clear();
    }
    m_Batch.reset();
}

void CParticipantRouter::HandleWrite(const boost::system::error_code& error)
{
    if (WriteDone(error))
        SendNextCommand();
}

bool CParticipantRouter::WriteDone(const boost::system::error_code& error)
{
    if (!error) {
        ReleaseBatch(true);
        m_WriteRetries = 0;
        if (!m_Queue.empty())
            return true;
        m_Sending.store(false);
        return false;
    }
    RD_LOG_LIMITED(*m_LogLimiter, L"HandleWrite Error", rdhelper::LogLevel::Error,
                   boost::wformat(L"CParticipantRouter%1%::HandleWrite(): Error: %2% %3%") % Name() % error.value() %
                       rdhelper::Utf82WString(error.message()));
    if (m_WriteRetries < kMaxWriteRetries) {
        // The batch is written again after a pause; until then no other write starts.
        ++m_WriteRetries;
        // Made on the first failure only: most routers never need it, and meetings make many.
        if (!m_RetryTimer)
            m_RetryTimer = std::make_unique<rdhelper::CDeadlineTimer>(m_Strand->GetIOService());
        m_RetryTimer->ExpiresAfter(std::chrono::milliseconds(kWriteRetryDelayMs));
        m_RetryTimer->AsyncWait([self = shared_from_this()](const boost::system::error_code& waitError) {
            self->m_Strand->Post([self, waitError] { self->RetryWrite(waitError); });
        });
        return false;
    }
    // The session cannot take the batch: the participant goes, and its queue with it.
    ReleaseBatch(false);
    Overflow(m_BytesInQueue.load(std::memory_order_relaxed), L"failed sendqueue");
    for (const CommandPtr& command : m_Queue)
        DiscardCommand(command);
    m_Queue.clear();
    m_BytesInQueue.store(0, std::memory_order_relaxed);
    m_Sending.store(false);
    return false;
}

void CParticipantRouter::RetryWrite(const boost::system::error_code& error)
{
    if (error || !m_Batch) {
        m_Sending.store(false);
        return;
    }
    SendNextCommand();
}

} // namespace rdasiolib
