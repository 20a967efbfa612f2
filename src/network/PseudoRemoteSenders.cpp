#include "network/PseudoRemoteSenders.h"

#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "core/Logging.h"
#include "ipc/CIOService.h"
#include "ipc/CStrand.h"
#include "network/PseudoRoutableCmdHandler.h"
#include "network/RDSessionInformation.h"
#include "transport/AsioLibError.h"
#include "transport/PostCompletionHandlers.h"
#include "transport/PriorizedCommmand.h"
#include "transport/RemoteSession.h"

#include <boost/format.hpp>

#include <atomic>
#include <iterator>
#include <mutex>
#include <utility>

namespace rdnetwork {

namespace {

using Handler = rdasiolib::IRemoteSender::Handler;

const boost::system::error_code& NoSession()
{
    static const boost::system::error_code error =
        rdasiolib::error::make_error_code(rdasiolib::error::no_gateway_session);
    return error;
}

const boost::system::error_code& NotDelivered()
{
    static const boost::system::error_code error =
        rdasiolib::error::MakeAsioLibError(CPseudoRemoteSender::kNotDeliveredError);
    return error;
}

// The relay runs in its caller's stack, possibly under the pseudo router's mutex, and the ordinary
// senders complete some failures inline: its handlers are always posted.
Handler Posted(Handler handler)
{
    if (!handler)
        return {};
    return [handler = std::move(handler)](const boost::system::error_code& error) {
        rdasiolib::PostCompletionHandlers(handler, {}, error);
    };
}

// A handler that may be handed over twice and runs the first time only.
Handler Once(Handler handler)
{
    if (!handler)
        return {};
    auto done = std::make_shared<std::atomic<bool>>(false);
    return [handler = std::move(handler), done](const boost::system::error_code& error) {
        if (!done->exchange(true))
            handler(error);
    };
}

// The one completion of a batch: called after its last command with the first failure, if any.
class BatchJoin {
public:
    BatchJoin(std::size_t count, Handler handler, Handler ackHandler)
        : m_Remaining(count), m_Handler(std::move(handler)), m_AckHandler(std::move(ackHandler))
    {
    }
    void Done(const boost::system::error_code& error)
    {
        boost::system::error_code outcome;
        {
            std::lock_guard lock(m_Lock);
            if (error && !m_Failure)
                m_Failure = error;
            if (--m_Remaining != 0)
                return;
            outcome = m_Failure;
        }
        if (m_Handler)
            m_Handler(outcome);
        if (m_AckHandler)
            m_AckHandler(outcome);
    }

private:
    std::mutex m_Lock;
    std::size_t m_Remaining;
    boost::system::error_code m_Failure;
    const Handler m_Handler;
    const Handler m_AckHandler;
};

} // namespace

CPseudoRemoteSender::CPseudoRemoteSender(std::weak_ptr<RDSessionInformation> session)
    : m_Strand(std::make_unique<rdhelper::CStrand>(*rdhelper::CIOService::GetIOService())), m_Session(std::move(session))
{
}

CPseudoRemoteSender::~CPseudoRemoteSender() = default;

void CPseudoRemoteSender::Send(const rdhelper::CCommand& command, Handler handler, Handler ackHandler, uint32_t)
{
    Enqueue(Queued{nullptr, command, std::move(handler), std::move(ackHandler)});
}

void CPseudoRemoteSender::SendRouted(const std::shared_ptr<rdasiolib::PriorizedCommmand>& routed)
{
    Enqueue(Queued{routed, {}, {}, {}});
}

void CPseudoRemoteSender::Enqueue(Queued&& entry)
{
    {
        std::lock_guard lock(m_QueueLock);
        m_Queue.push_back(std::move(entry));
        if (std::exchange(m_DrainPosted, true))
            return;
    }
    std::shared_ptr<CPseudoRemoteSender> self;
    try {
        self = shared_from_this();
    } catch (...) {
        // No shared pointer owns the sender: nothing it queued can be delivered.
        std::lock_guard lock(m_QueueLock);
        m_Queue.clear();
        m_DrainPosted = false;
        throw;
    }
    m_Strand->Post([self = std::move(self)] { self->Drain(); });
}

void CPseudoRemoteSender::Drain()
{
    {
        std::lock_guard lock(m_QueueLock);
        m_Draining.swap(m_Queue);
    }
    const std::shared_ptr<RDSessionInformation> session = LockSession();
    std::size_t done = 0;
    try {
        for (; done < m_Draining.size(); ++done) {
            Queued& entry = m_Draining[done];
            if (entry.routed) {
                SendInternal(session, entry.routed->m_Command, entry.routed->m_CompletionHandler,
                             entry.routed->m_AcknowledgeHandler);
                // The record (and the completion it holds) goes now, as a posted copy would.
                entry.routed.reset();
            } else {
                SendInternal(session, entry.command, std::move(entry.handler), std::move(entry.ackHandler));
                entry.command = rdhelper::CCommand();
            }
        }
    } catch (...) {
        // What was not delivered stays first in line for the next turn.
        std::lock_guard lock(m_QueueLock);
        m_Queue.insert(m_Queue.begin(), std::make_move_iterator(m_Draining.begin() + std::ptrdiff_t(done + 1)),
                       std::make_move_iterator(m_Draining.end()));
        m_Draining.clear();
        m_Strand->Post([self = shared_from_this()] { self->Drain(); });
        throw;
    }
    m_Draining.clear();
    // A burst's room is not kept for good.
    if (m_Draining.capacity() > kKeptQueueRoom)
        std::vector<Queued>().swap(m_Draining);
    {
        std::lock_guard lock(m_QueueLock);
        if (m_Queue.empty()) {
            m_DrainPosted = false;
            return;
        }
    }
    m_Strand->Post([self = shared_from_this()] { self->Drain(); });
}

void CPseudoRemoteSender::PostSend(const rdhelper::CCommand& command, Handler handler, Handler ackHandler, uint32_t)
{
    Send(command, std::move(handler), std::move(ackHandler), kActiveCarrier);
}

void CPseudoRemoteSender::SendCommand(const rdhelper::CCommand& command, Handler completion, Handler ackHandler,
                                      uint32_t carrierSelector)
{
    Send(command, std::move(completion), std::move(ackHandler), carrierSelector);
}

void CPseudoRemoteSender::SendCommands(const std::shared_ptr<const Commands>& commands, Handler completion,
                                       Handler ackHandler, uint32_t)
{
    if (!commands || commands->empty()) {
        rdasiolib::PostCompletionHandlers(std::move(completion), std::move(ackHandler), {});
        return;
    }
    if (!completion && !ackHandler) {
        for (const rdhelper::CCommand& command : *commands)
            Send(command, {}, {}, kActiveCarrier);
        return;
    }
    const auto join = std::make_shared<BatchJoin>(commands->size(), std::move(completion), std::move(ackHandler));
    for (const rdhelper::CCommand& command : *commands)
        Send(command, [join](const boost::system::error_code& error) { join->Done(error); }, {}, kActiveCarrier);
}

void CLoopbackSender::Disconnect(uint32_t reason)
{
    const auto session = LockSession();
    if (!session)
        return;
    if (const auto remote = session->RemoteSession.lock())
        remote->Disconnect(reason);
}

void CLoopbackSender::SendInternal(const std::shared_ptr<RDSessionInformation>& session,
                                   const rdhelper::CCommand& command, Handler handler, Handler ackHandler)
{
    boost::system::error_code outcome;
    const uint16_t type = command.GetType();
    if (type != rdhelper::CMD_MEETING_CONTROL && type != rdhelper::CMD_DATA_STREAM) {
        outcome = NotDelivered();
    } else if (session && session->PseudoRoutableCmdHandlerMember) {
        session->PseudoRoutableCmdHandlerMember->ForwardCCommandToLocal(command);
    } else {
        outcome = NoSession();
    }
    // On the strand already, outside every lock of the router.
    if (handler)
        handler(outcome);
    if (ackHandler)
        ackHandler(outcome);
}

void CRelaySender::Send(const rdhelper::CCommand& command, Handler handler, Handler ackHandler, uint32_t)
{
    SendInternal(LockSession(), command, std::move(handler), std::move(ackHandler));
}

void CRelaySender::SendRouted(const std::shared_ptr<rdasiolib::PriorizedCommmand>& routed)
{
    SendInternal(LockSession(), routed->m_Command, routed->m_CompletionHandler, routed->m_AcknowledgeHandler);
}

void CRelaySender::SendInternal(const std::shared_ptr<RDSessionInformation>& session, const rdhelper::CCommand& command,
                                Handler handler, Handler ackHandler)
{
    const auto remote = session ? session->RemoteSession.lock() : nullptr;
    if (!remote || !session->PseudoRoutableCmdHandlerMember) {
        rdasiolib::PostCompletionHandlers(std::move(handler), std::move(ackHandler), NoSession());
        return;
    }
    switch (command.GetType()) {
    case rdhelper::CMD_MEETING_CONTROL:
    case rdhelper::CMD_DATA_STREAM:
        session->PseudoRoutableCmdHandlerMember->SendCCommandToRouter(command, Posted(std::move(handler)),
                                                                       Posted(std::move(ackHandler)));
        return;
    case rdhelper::CMD_MEETING_AUTHENTICATION: {
        // On the Router carrier; the handler stands for both of the session's handlers and runs
        // at the first of them.
        Handler guarded = Once(Posted(std::move(handler)));
        Handler second = ackHandler ? Posted(std::move(ackHandler)) : guarded;
        remote->SendCmd(command, guarded, std::move(second), uint32_t(rdhelper::CarrierType::Router));
        return;
    }
    default:
        RD_LOG(rdhelper::LogLevel::Critical, boost::wformat(L"CRelaySender::SendInternal(): Unexpected Command %1%") %
                                                 rdhelper::GetCCommandName(command.GetType()));
        rdasiolib::PostCompletionHandlers(std::move(handler), std::move(ackHandler), NotDelivered());
    }
}

} // namespace rdnetwork
