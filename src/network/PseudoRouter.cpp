#include "network/PseudoRouter.h"

#include "core/BCommand.h"
#include "core/CCommandType.h"
#include "core/CParticipant.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "network/CDirectStreamReader.h"
#include "network/CarrierControl.h"
#include "network/ParticipantRouter.h"
#include "network/PersistentParticipantManager.h"
#include "network/PseudoRemoteSenders.h"
#include "network/PseudoRoutableCmdHandler.h"
#include "network/PseudoRouterFactories.h"
#include "network/RDSessionInformation.h"
#include "network/SessionControl.h"
#include "network/StreamSendHandler.h"
#include "transport/AsioLibError.h"
#include "transport/PostCompletionHandlers.h"

#include <boost/asio/error.hpp>
#include <boost/format.hpp>

#include <climits>
#include <utility>

namespace rdnetwork {

namespace {

// The record's weak face; throws bad_weak_ptr when no shared pointer owns the record.
std::weak_ptr<RDSessionInformation> OwnedSessionRecord(RDSessionInformation& session)
{
    return std::shared_ptr<RDSessionInformation>(session.WeakThis);
}

void CompleteUndelivered(CPseudoRouter::Handler&& handler, CPseudoRouter::Handler&& ackHandler, int asioLibCode)
{
    if (handler || ackHandler)
        rdasiolib::PostCompletionHandlers(std::move(handler), std::move(ackHandler),
                                          rdasiolib::error::MakeAsioLibError(asioLibCode));
}

} // namespace

// CPseudoRoutingSession

CPseudoRoutingSession::CPseudoRoutingSession(uint32_t meetingControlNumber, uint32_t optionValue,
                                             std::shared_ptr<CLoopbackSender> loopbackSender,
                                             std::shared_ptr<CRelaySender> relaySender)
    : CMeetingControl(CPseudoRouter::kModeRouting, meetingControlNumber, std::make_shared<CDirectStreamWriterFactory>(),
                      std::make_shared<CDirectStreamReaderFactory>(), std::make_shared<CParticipantPseudoRouterFactory>(),
                      std::make_shared<CPriorizedCommandUDPDataFactory>(), optionValue),
      m_LoopbackSender(std::move(loopbackSender)), m_RelaySender(std::move(relaySender))
{
}

CPseudoRoutingSession::~CPseudoRoutingSession() = default;

void CPseudoRoutingSession::CmdMeetingControl(const rdhelper::CCommand& command, const SenderPtr& sender,
                                              const SenderPtr& partner, bool replay, Handler first, Handler second)
{
    if (sender == m_RelaySender && command.GetLength() != 0 && command.GetLength() <= uint32_t(INT32_MAX)) {
        rdhelper::BCommand decoded;
        const auto length = static_cast<int32_t>(command.GetLength());
        if (decoded.TryDeserialize(command.GetData(), length) == length && decoded.GetType() == MeetingAddParticipant) {
            const std::shared_ptr<RDSessionInformation> session = m_LoopbackSender->LockSession();
            const rdhelper::ParticipantIdentifier own =
                session && session->ParticipantManagerMember
                    ? session->ParticipantManagerMember->GetMyParticipantIdentifier()
                    : rdhelper::ParticipantIdentifier();
            const rdhelper::ParticipantIdentifier joining = IdParam(decoded, rdhelper::CParticipant::ParamId);
            if (own != rdhelper::ParticipantIdentifier() && joining == own) {
                RD_LOG_LIMITED(GetLogLimiter(), L"join as the own participant", rdhelper::LogLevel::Error,
                               LogName() + L"::CmdMeetingControl(): refused a join of the partner as the own participant " +
                                   IdText(own));
                rdasiolib::PostCompletionHandlers(std::move(first), std::move(second), Refused());
                return;
            }
            // The partner names its own roles in its join: what counts is what this side, hosting,
            // or the router granted. Organizer, which may remove this side's participant and end
            // the meeting, only the router's admission names; this side's own Organizer grants it
            // with a role change.
            const uint32_t claimed = decoded.GetParamU32(rdhelper::CParticipant::ParamRoles).value;
            uint32_t granted = claimed & (rdhelper::CParticipant::RolePresenter | rdhelper::CParticipant::RoleSpectator);
            const uint32_t organizer = session ? session->MeetingBlock.OrganizerClientID.load() : 0;
            if (organizer != 0 && joining.GetHigh() == static_cast<int32_t>(organizer))
                granted |= rdhelper::CParticipant::RoleOrganizer;
            if (granted != claimed) {
                RD_LOG_LIMITED(GetLogLimiter(), L"join with roles not granted", rdhelper::LogLevel::Warning,
                               LogName() + L"::CmdMeetingControl(): the partner " + IdText(joining) + L" joins as " +
                                   rdhelper::ParticipantRoleName(granted, true) + L", not as it claims " +
                                   rdhelper::ParticipantRoleName(claimed, true));
                decoded.SetParamU32(rdhelper::CParticipant::ParamRoles, granted);
                rdhelper::CCommand rewritten;
                decoded.SerializeInto(rewritten.AssignUninitialised(command.GetType(), decoded.GetWritableSize()));
                CMeetingControl::CmdMeetingControl(rewritten, sender, partner, replay, std::move(first), std::move(second));
                return;
            }
        }
    }
    CMeetingControl::CmdMeetingControl(command, sender, partner, replay, std::move(first), std::move(second));
}

std::wstring CPseudoRoutingSession::GetConnectionDescription(const SenderPtr& sender)
{
    const CPseudoRemoteSender* own = nullptr;
    if (sender == m_LoopbackSender)
        own = m_LoopbackSender.get();
    else if (sender == m_RelaySender)
        own = m_RelaySender.get();
    if (!own)
        return {};
    const std::shared_ptr<RDSessionInformation> session = own->LockSession();
    if (!session || !session->CarrierControlMember)
        return {};
    return session->CarrierControlMember->GetCarrierDescription();
}

void CPseudoRoutingSession::OnBecameOrganizer(const RouterPtr& participant)
{
    if (!participant)
        return;
    rdhelper::BCommand notice(kTypeBecameOrganizer, kAuthenticationClass);
    notice.SetParamU8(kParamIsOrganizer, (participant->GetRoles() & kRoleOrganizer) ? 1 : 0);
    notice.SetParamU8(kParamIsLocal, participant->GetRemoteSession() == m_LoopbackSender ? 1 : 0);
    m_RelaySender->Send(ToMeetingAuthenticationCCommand(notice), {}, {}, kSelectorRouter);
}

// CPseudoRouter

CPseudoRouter::CPseudoRouter(RDSessionInformation& session)
    : m_LoopbackSender(std::make_shared<CLoopbackSender>(OwnedSessionRecord(session))),
      m_RelaySender(std::make_shared<CRelaySender>(OwnedSessionRecord(session))), m_RelayFace(m_RelaySender),
      m_Session(session)
{
}

CPseudoRouter::~CPseudoRouter() = default;

std::shared_ptr<CPseudoRoutingSession> CPseudoRouter::GetRoutingSession() const
{
    std::lock_guard lock(m_SessionLock);
    return m_RoutingSession;
}

std::shared_ptr<CStreamSendHandler> CPseudoRouter::GetCommitHandler() const
{
    std::lock_guard lock(m_SessionLock);
    return m_CommitHandler.lock();
}

std::size_t CPseudoRouter::GetPendingCount() const
{
    std::lock_guard lock(m_Mutex);
    return m_PendingQueue.size();
}

void CPseudoRouter::Start(uint32_t meetingControlNumber, uint32_t optionValue)
{
    {
        // A start racing the stop finds the router already stopped: later starts do nothing.
        std::lock_guard lock(m_Mutex);
        if (m_Stopped)
            return;
    }
    auto routing = std::make_shared<CPseudoRoutingSession>(meetingControlNumber, optionValue, m_LoopbackSender,
                                                           m_RelaySender);
    // shared_from_this: a router that no shared pointer owns throws bad_weak_ptr here.
    auto commitHandler = std::make_shared<CStreamSendHandler>(std::weak_ptr<CPseudoRouter>(shared_from_this()));
    routing->SetStreamCommitHandler(commitHandler);
    routing->SetPseudoRouted(true);
    std::shared_ptr<CPseudoRoutingSession> previous;
    {
        std::lock_guard lock(m_SessionLock);
        previous = std::exchange(m_RoutingSession, routing);
        m_CommitHandler = commitHandler;
    }
    // A routing session that no longer routes must not end the session when its wait for an
    // organizer runs out (the wait holds it alive).
    if (previous)
        previous->CancelEndMeetingTimer();
    RD_LOG(rdhelper::LogLevel::Info,
           boost::wformat(L"CPseudoRouter[%1%]::Start(): meeting control %2%, option value %3%%4%") %
               m_Session.RemoteSessionID % meetingControlNumber % optionValue %
               (previous ? L", the previous routing session dropped" : L""));
    FlushPendingQueue();
}

bool CPseudoRouter::IsActive() const
{
    if (m_Pending.load())
        return true;
    const std::shared_ptr<CPseudoRoutingSession> routing = GetRoutingSession();
    return routing && routing->GetMode() == kModeRouting;
}

void CPseudoRouter::SendFromLocal(const rdhelper::CCommand& command, Handler handler, Handler ackHandler)
{
    if (m_Pending.load())
        QueueOrExecute(command, m_LoopbackSender, std::move(handler), std::move(ackHandler));
    else
        ExecuteCommand(command, m_LoopbackSender, std::move(handler), std::move(ackHandler));
}

void CPseudoRouter::ReceiveFromRouter(const rdhelper::CCommand& command)
{
    if (m_Pending.load())
        QueueOrExecute(command, m_RelaySender, {}, {});
    else
        ExecuteCommand(command, m_RelaySender, {}, {});
}

bool CPseudoRouter::ReceiveFromRouterIfActive(const rdhelper::CCommand& command)
{
    if (m_Pending.load()) {
        QueueOrExecute(command, m_RelaySender, {}, {});
        return true;
    }
    const std::shared_ptr<CPseudoRoutingSession> routing = GetRoutingSession();
    if (!routing || routing->GetMode() != kModeRouting)
        return false;
    ExecuteOn(routing, command, m_RelayFace, {}, {});
    return true;
}

void CPseudoRouter::QueueOrExecute(const rdhelper::CCommand& command, const std::shared_ptr<CPseudoRemoteSender>& sender,
                                   Handler handler, Handler ackHandler)
{
    const bool own = sender == m_LoopbackSender;
    bool overBound = false;
    std::size_t commands = 0;
    std::size_t bytes = 0;
    {
        std::unique_lock lock(m_Mutex);
        if (m_Stopped) {
            // A caller that took the router before the stop: the ordinary way, as after it, behind
            // what the stop left.
            if (own) {
                m_RelaySender->Send(command, std::move(handler), std::move(ackHandler), rdasiolib::IRemoteSender::kActiveCarrier);
                return;
            }
            m_StopDeliveries.push_back(command);
            lock.unlock();
            DeliverAfterStop();
            return;
        }
        if (!m_Pending.load()) {
            ExecuteCommand(command, sender, std::move(handler), std::move(ackHandler));
            return;
        }
        // The own command reaches the router now and completes from there; its queued copy has no
        // handlers, so the replay cannot complete it a second time.
        if (own)
            m_RelaySender->Send(command, std::move(handler), std::move(ackHandler), rdasiolib::IRemoteSender::kActiveCarrier);
        if (m_PendingQueue.size() >= kMaxPendingCommands || command.GetLength() > kMaxPendingBytes - m_PendingBytes) {
            overBound = true;
            commands = m_PendingQueue.size();
            bytes = m_PendingBytes;
        } else {
            m_PendingBytes += command.GetLength();
            m_PendingQueue.push_back(PendingCommand{command, sender, {}, {}});
        }
    }
    if (overBound)
        EndSessionOverPendingBound(commands, bytes);
}

void CPseudoRouter::FlushPendingQueue()
{
    std::unique_lock lock(m_Mutex);
    while (!m_PendingQueue.empty()) {
        std::deque<PendingCommand> batch;
        batch.swap(m_PendingQueue);
        m_PendingBytes = 0;
        lock.unlock();
        for (PendingCommand& entry : batch)
            ExecuteCommand(entry.command, entry.sender, std::move(entry.handler), std::move(entry.ackHandler));
        lock.lock();
    }
    m_Pending = false;
}

void CPseudoRouter::ExecuteCommand(const rdhelper::CCommand& command, const std::shared_ptr<CPseudoRemoteSender>& sender,
                                   Handler handler, Handler ackHandler)
{
    ExecuteOn(GetRoutingSession(), command, sender, std::move(handler), std::move(ackHandler));
}

void CPseudoRouter::ExecuteOn(const std::shared_ptr<CPseudoRoutingSession>& routing, const rdhelper::CCommand& command,
                              const rdasiolib::CMeetingControl::SenderPtr& from, Handler handler, Handler ackHandler)
{
    const uint16_t type = command.GetType();
    if (type != rdhelper::CMD_DATA_STREAM && type != rdhelper::CMD_MEETING_CONTROL) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"CPseudoRouter::ExecuteCommand: unexpected command %1%") % rdhelper::GetCCommandName(type));
        CompleteUndelivered(std::move(handler), std::move(ackHandler), kErrorUnsupportedCommand);
        return;
    }
    if (!routing) {
        CompleteUndelivered(std::move(handler), std::move(ackHandler), kErrorNoSession);
        return;
    }
    if (type == rdhelper::CMD_DATA_STREAM)
        routing->CmdDataStream(command, from, false, std::move(handler), std::move(ackHandler));
    else
        routing->CmdMeetingControl(command, from, nullptr, false, std::move(handler), std::move(ackHandler));
}

void CPseudoRouter::Stop()
{
    {
        // The queue is taken under the mutex, so that a replay running on another thread neither
        // loses nor overtakes what the stop delivers.
        std::lock_guard lock(m_Mutex);
        m_Stopped = true;
        std::deque<PendingCommand> queued;
        queued.swap(m_PendingQueue);
        m_PendingBytes = 0;
        for (PendingCommand& entry : queued) {
            if (entry.sender == m_RelaySender)
                m_StopDeliveries.push_back(std::move(entry.command));
            if (entry.handler || entry.ackHandler)
                rdasiolib::PostCompletionHandlers(std::move(entry.handler), std::move(entry.ackHandler),
                                                  boost::asio::error::operation_aborted);
        }
    }
    if (const std::shared_ptr<CPseudoRoutingSession> routing = GetRoutingSession())
        routing->CancelEndMeetingTimer();
    DeliverAfterStop();
}

void CPseudoRouter::DeliverAfterStop()
{
    std::unique_lock lock(m_Mutex);
    if (m_Delivering)
        return;
    m_Delivering = true;
    PseudoRoutableCmdHandler* const handler = m_Session.PseudoRoutableCmdHandlerMember.get();
    try {
        while (!m_StopDeliveries.empty()) {
            std::deque<rdhelper::CCommand> batch;
            batch.swap(m_StopDeliveries);
            lock.unlock();
            if (handler)
                for (const rdhelper::CCommand& command : batch)
                    handler->ForwardCCommandToLocal(command);
            lock.lock();
        }
    } catch (...) {
        if (!lock.owns_lock())
            lock.lock();
        m_Delivering = false;
        throw;
    }
    m_Delivering = false;
}

void CPseudoRouter::EndSessionOverPendingBound(std::size_t commands, std::size_t bytes)
{
    if (m_OverBound.exchange(true))
        return;
    RD_LOG(rdhelper::LogLevel::Error,
           boost::wformat(L"CPseudoRouter[%1%]: %2% commands of %3% bytes wait for the routing decision, no more fit; "
                          L"the session ends") %
               m_Session.RemoteSessionID % commands % bytes);
    if (m_Session.SessionControlMember)
        m_Session.SessionControlMember->EndSession(kEndReasonPendingOverflow);
}

} // namespace rdnetwork
