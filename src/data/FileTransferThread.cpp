#include "data/FileTransferThread.h"

#include "core/Logging.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "session/ParticipantDestination.h"

#include <boost/format.hpp>

#include <algorithm>
#include <utility>

namespace rddatatransceiver {

namespace {

// stream registration values of the classic file transfer, passed as the participant manager
// takes them
constexpr uint32_t kStreamPriority = 64;
constexpr bool kStreamFlag103 = false;
constexpr uint32_t kStreamValue105 = 2;
constexpr bool kStreamCached = false;
constexpr bool kStreamFlag102 = true;
constexpr uint64_t kStreamRequiredFeatures = 1;

constexpr uint8_t kRegistrationStreamIdParam = 3;

} // namespace

CFileTransferThread::CFileTransferThread(std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options)
    : m_Options(std::move(options)),
      m_PartnerLog([this] {
          const std::wstring partner =
              m_Options ? rdclientbase::ParticipantIdentifierText(m_Options->GetParticipantId()) : std::wstring();
          return L"CFileTransferThread[" + partner + L"]";
      })
{
}

CFileTransferThread::~CFileTransferThread() { StopAndJoin(); }

rdhelper::BCommand CFileTransferThread::MakeCommand(uint8_t type) const
{
    rdhelper::BCommand command = PartnerUsesRegisteredStreams()
                                     ? rdhelper::BCommand(type, rdhelper::StreamId{m_StreamId.load()})
                                     : rdhelper::BCommand(type, rdhelper::StreamSelector{kLegacyStreamSelector});
    command.SetParamU32(FTParam::Marker, kProtocolMarker);
    return command;
}

bool CFileTransferThread::PartnerUsesRegisteredStreams() const
{
    if (!m_Options)
        return true;
    const std::shared_ptr<rdshared::CConnectParam> session = m_Options->GetConnectParam().lock();
    return !session || session->PartnerUsesRegisteredStreams.load();
}

bool CFileTransferThread::PostCommand(const std::shared_ptr<rdhelper::BCommand>& command)
{
    if (!command || !m_Options || command->GetParticipantId() != m_Options->GetParticipantId())
        return false;
    const uint64_t size = command->GetSerializedSize64();
    bool overflow = false;
    {
        std::lock_guard guard(m_QueueMutex);
        if (m_QueueOverflowed.load())
            return false;
        // One command alone may be larger: a listing of a big folder is one command, and it is
        // held already. What waits behind it counts against the bound.
        if (m_Queue.size() >= kMaxQueuedCommands || (!m_Queue.empty() && m_QueuedBytes + size > kMaxQueuedBytes)) {
            m_QueueOverflowed.store(true);
            overflow = true;
        } else {
            m_Queue.push_back(command);
            m_QueuedBytes += size;
        }
    }
    if (overflow) {
        OnQueueOverflow();
        return false;
    }
    m_QueueCondition.notify_all();
    return true;
}

void CFileTransferThread::OnQueueOverflow()
{
    RD_LOG(300, boost::wformat(L"CFileTransferThread::PostCommand: more than %1% commands or %2% bytes of the "
                               L"partner %3% wait, ending the session") %
                    kMaxQueuedCommands % kMaxQueuedBytes %
                    rdclientbase::ParticipantIdentifierText(m_Options->GetParticipantId()));
    ClearQueue();
    RequestStop();
}

std::size_t CFileTransferThread::GetQueuedCount() const
{
    std::lock_guard guard(m_QueueMutex);
    return m_Queue.size();
}

std::shared_ptr<rdhelper::BCommand> CFileTransferThread::WaitForCommand(std::optional<std::chrono::milliseconds> limit)
{
    std::unique_lock guard(m_QueueMutex);
    const auto ready = [this] { return m_StopRequested.load() || !m_Queue.empty(); };
    if (limit)
        m_QueueCondition.wait_for(guard, *limit, ready);
    else
        m_QueueCondition.wait(guard, ready);
    if (m_StopRequested.load() || m_Queue.empty())
        return nullptr;
    std::shared_ptr<rdhelper::BCommand> command = std::move(m_Queue.front());
    m_Queue.pop_front();
    m_QueuedBytes -= std::min(m_QueuedBytes, command->GetSerializedSize64());
    return command;
}

std::shared_ptr<rdhelper::BCommand> CFileTransferThread::TakeCommand()
{
    std::lock_guard guard(m_QueueMutex);
    if (m_Queue.empty())
        return nullptr;
    std::shared_ptr<rdhelper::BCommand> command = std::move(m_Queue.front());
    m_Queue.pop_front();
    m_QueuedBytes -= std::min(m_QueuedBytes, command->GetSerializedSize64());
    return command;
}

void CFileTransferThread::ClearQueue()
{
    std::lock_guard guard(m_QueueMutex);
    m_Queue.clear();
    m_QueuedBytes = 0;
}

bool CFileTransferThread::IsInState(uint32_t value) const
{
    std::lock_guard guard(m_StateMutex);
    return m_States.count(value) != 0;
}

void CFileTransferThread::InsertState(uint32_t value)
{
    std::lock_guard guard(m_StateMutex);
    m_States.insert(value);
}

void CFileTransferThread::EraseState(uint32_t value)
{
    std::lock_guard guard(m_StateMutex);
    m_States.erase(value);
}

void CFileTransferThread::ClearStates()
{
    std::lock_guard guard(m_StateMutex);
    m_States.clear();
}

void CFileTransferThread::SetStates(std::initializer_list<uint32_t> values)
{
    std::lock_guard guard(m_StateMutex);
    m_States = FileTransferStateSet(values);
}

std::wstring CFileTransferThread::StatesToString(bool oneLine) const
{
    std::lock_guard guard(m_StateMutex);
    const wchar_t* const end = oneLine ? L"," : L"\r\n";
    std::wstring text = L" Count: " + std::to_wstring(m_States.size()) + (oneLine ? L";" : L"\r\n");
    for (uint32_t value : m_States)
        text += L" " + std::to_wstring(value) + end;
    return text;
}

bool CFileTransferThread::SendEndSession(uint32_t reason)
{
    rdhelper::BCommand command = MakeCommand(RDCmdFT_EndSession);
    command.SetParamU32(FTParam::Reason, reason);
    SetStates({RDCmdFT_EndSession});
    SendCommand(command);
    return true;
}

bool CFileTransferThread::SendNumbered(rdhelper::BCommand& command, uint32_t sequenceNumber)
{
    const std::shared_ptr<rdshared::CPseudoSocket> socket = m_Options ? m_Options->GetSessionObject() : nullptr;
    if (!socket)
        return false;
    command.SetParamU32(FTParam::SequenceNumber, sequenceNumber);
    return socket->Send(command, kSendClass, 1, {}, 0);
}

bool CFileTransferThread::RegisterFileStream(const std::shared_ptr<rdshared::CParticipantManager>& manager,
                                             const rdhelper::ParticipantIdentifier& participant)
{
    // The thread starts while its owner may already let go of it; a thread whose last owner is gone
    // (or that never had a shared owner) registers nothing and ends.
    const std::weak_ptr<CFileTransferThread> weakSelf = weak_from_this();
    if (weakSelf.expired()) {
        RD_LOG(300, std::wstring(L"CFileTransferThread::RegisterFileStream: the thread has no owner left"));
        return false;
    }
    if (manager) {
        manager->RegisterNewStream(
            kStreamType,
            [weakSelf](const rdhelper::BCommand& answer, rdclientbase::ECallbackResult result) {
                if (const std::shared_ptr<CFileTransferThread> self = weakSelf.lock())
                    self->StreamRegistered(uint32_t(result), answer);
            },
            kStreamPriority, kStreamFlag103, kStreamValue105, kStreamCached, kStreamFlag102, kStreamRequiredFeatures,
            participant);
        m_StreamRegistered->Wait(rdhelper::CEvent::NoTimeout);
    }
    if (m_StreamId.load() != 0)
        return true;
    RD_LOG(300, std::wstring(L"CFileTransferThreadClient::threadRun(): Invalid StreamID"));
    return false;
}

void CFileTransferThread::StreamRegistered(uint32_t result, const rdhelper::BCommand& answer)
{
    if (result == 0)
        m_StreamId.store(answer.GetParamU32(kRegistrationStreamIdParam).value);
    else
        RD_LOG(300, boost::wformat(L"CFileTransferThreadClient::StreamRegistered(): Result: %1%") % result);
    m_StreamRegistered->Set(rdhelper::CEvent::Signalled, true);
}

void CFileTransferThread::ReleaseStreamRegistrationWait()
{
    m_StreamRegistered->Set(rdhelper::CEvent::Stopped, true);
}

bool CFileTransferThread::IsRunning() const { return m_ThreadEnded->Get() != rdhelper::CEvent::Signalled; }

void CFileTransferThread::StartThread()
{
    std::lock_guard guard(m_ThreadLock);
    if (m_Thread)
        return;
    m_Thread = std::make_shared<rdhelper::CThread>([this] { RunBody(); });
    m_Thread->Start();
}

void CFileTransferThread::RunBody()
{
    struct EndMark {
        rdhelper::CEvent& event;
        ~EndMark() { event.Set(rdhelper::CEvent::Signalled, true); }
    } endMark{*m_ThreadEnded};
    threadRun();
}

void CFileTransferThread::RequestStop()
{
    {
        std::lock_guard guard(m_QueueMutex);
        m_StopRequested.store(true);
    }
    m_QueueCondition.notify_all();
    ReleaseStreamRegistrationWait();
}

bool CFileTransferThread::IsStopRequested() const { return m_StopRequested.load(); }

void CFileTransferThread::StopAndJoin()
{
    RequestStop();
    std::shared_ptr<rdhelper::CThread> thread;
    {
        std::lock_guard guard(m_ThreadLock);
        thread = m_Thread;
    }
    if (thread) {
        thread->RequestStop();
        thread->Join();
    }
}

} // namespace rddatatransceiver
