#include "transport/HttpCarrier.h"

#include "core/CCommand.h"
#include "core/Logging.h"
#include "transport/AsioLibError.h"
#include "transport/CHttpConnection.h"
#include "transport/CmdStreamBuffer.h"
#include "transport/ICmdBuffer.h"
#include "transport/IConnection.h"
#include "transport/PostHandler.h"
#include "transport/RemoteSession.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cstring>

namespace rdasiolib {

using namespace rdhelper::LogLevel;

namespace {

void Append(CmdStreamBuffer& target, const uint8_t* bytes, std::size_t count)
{
    if (count == 0)
        return;
    std::memcpy(target.Prepare(count), bytes, count);
    target.Commit(count);
}

} // namespace

HttpCarrier::HttpCarrier(const std::shared_ptr<RemoteSession>& session, uint64_t carrierId)
    : TcpCarrierBase(session, session->GetStrand()),
      m_Connections(std::make_shared<ConnectionContainerHttp>(carrierId)),
      m_LastGetResponse(std::make_unique<CmdStreamBuffer>())
{
    SetConnectionContainer(m_Connections);
    RemoteSession::CountCarrierCreated(Type_Http);
}

HttpCarrier::~HttpCarrier()
{
    RemoteSession::CountCarrierDestroyed(Type_Http);
    // Blocks queued after the end was cleared: their senders still hear how they ended.
    const auto ending = error::make_error_code(error::remote_session_ending);
    for (const GETSendBufferEntry& entry : m_GETSendBuffer)
        for (const Handler& handler : entry.handlers)
            PostHandler(handler, ending);
}

uint32_t HttpCarrier::GetRemoteIp() const
{
    if (const uint32_t own = GetPeerAddress())
        return own;
    const std::shared_ptr<IConnection> first = m_Connections->GetFirstConnection();
    return first ? first->GetRemoteIp() : 0;
}

bool HttpCarrier::IsHttpFastConnection() const
{
    const std::shared_ptr<IConnection> first = m_Connections->GetFirstConnection();
    if (!first || first->GetConnectionType() != IConnection::Type_HttpOut)
        return false;
    const auto* outgoing = dynamic_cast<const FastModeConnection*>(first.get());
    return outgoing && outgoing->IsHttpFastHandshakeSucceeded();
}

uint32_t HttpCarrier::GetTransportKind() const
{
    return IsHttpFastConnection() ? kTransportKindHttpFast : kTransportKindHttp;
}

void HttpCarrier::StartReading()
{
    if (const std::shared_ptr<IConnection> first = m_Connections->GetFirstConnection())
        first->StartReading();
}

void HttpCarrier::ProcessKeepAliveBeep()
{
    const std::shared_ptr<RemoteSession> session = GetRemoteSession();
    if (session && session->GetDirection() == RemoteSession::Dir_Outgoing)
        SendCmd(rdhelper::CCommand(rdhelper::CMD_KEEPALIVEBEEP), {}, {});
}

bool HttpCarrier::WriteCommandBuffer(const std::shared_ptr<ICmdBuffer>& buffer, Handler completion)
{
    const std::shared_ptr<RemoteSession> session = GetRemoteSession();
    if (session && session->GetDirection() == RemoteSession::Dir_Outgoing) {
        const std::shared_ptr<IConnection> connection = m_Connections->GetFirstConnection();
        if (!connection) {
            // The queued commands stay for the end, which completes them.
            EndCarrier(true);
            return false;
        }
        MoveSendQueueToCurrentSendQueue();
        GetCongestionControl().BytesToSend(buffer->Size());
        CompletionHandlers handlers;
        if (completion)
            handlers.push_back(std::move(completion));
        connection->SendData(buffer, std::move(handlers));
        return true;
    }
    if (!session || session->IsRouterCarrierGone()) {
        if (completion)
            completion(error::make_error_code(error::remote_session_ending));
        return false;
    }
    GetCongestionControl().BytesToSend(buffer->Size());
    MoveSendQueueToCurrentSendQueue();
    CompletionHandlers handlers;
    if (completion)
        handlers.push_back(std::move(completion));
    AppendToGETSendBuffer(buffer->Data(), buffer->Size(), std::move(handlers));
    // Not waiting for the peer: the next batch goes into the buffer behind this one.
    return false;
}

void HttpCarrier::AppendToGETSendBuffer(const uint8_t* bytes, std::size_t count, CompletionHandlers handlers)
{
    auto block = std::make_shared<CmdStreamBuffer>();
    Append(*block, bytes, count);
    {
        std::lock_guard held(m_GETLock);
        m_GETSendBuffer.push_back({std::move(block), std::move(handlers)});
    }
    WakeWaitingGet();
}

std::size_t HttpCarrier::TakeFromGETSendBuffer(CmdStreamBuffer& target, std::size_t limit, CompletionHandlers& handlers)
{
    std::lock_guard held(m_GETLock);
    std::size_t taken = 0;
    while (limit != 0 && !m_GETSendBuffer.empty()) {
        GETSendBufferEntry& front = m_GETSendBuffer.front();
        const std::size_t count = std::min(limit, front.bytes->Size());
        Append(target, front.bytes->Data(), count);
        front.bytes->Consume(count);
        taken += count;
        limit -= count;
        if (front.bytes->Size() != 0)
            break;
        handlers.insert(handlers.end(), std::make_move_iterator(front.handlers.begin()),
                        std::make_move_iterator(front.handlers.end()));
        m_GETSendBuffer.pop_front();
    }
    return taken;
}

void HttpCarrier::StoreLastGETResponse(const uint8_t* bytes, std::size_t count)
{
    std::lock_guard held(m_ResponseLock);
    m_LastGetResponse->Consume(m_LastGetResponse->Size());
    Append(*m_LastGetResponse, bytes, count);
}

std::shared_ptr<CmdStreamBuffer> HttpCarrier::CopyLastGETResponse() const
{
    auto copy = std::make_shared<CmdStreamBuffer>();
    std::lock_guard held(m_ResponseLock);
    Append(*copy, m_LastGetResponse->Data(), m_LastGetResponse->Size());
    return copy;
}

void HttpCarrier::WakeWaitingGet()
{
    if (const std::shared_ptr<CHttpConnection> waiting = m_Connections->FindWaitingGetConnection())
        waiting->SendWaitingGETData(false);
}

void HttpCarrier::ClearCallbacks()
{
    std::deque<GETSendBufferEntry> cleared;
    {
        std::lock_guard held(m_GETLock);
        cleared.swap(m_GETSendBuffer);
    }
    const auto ending = error::make_error_code(error::remote_session_ending);
    for (const GETSendBufferEntry& entry : cleared)
        IConnection::CallCompletionHandlers(entry.handlers, ending);
    std::size_t left = 0;
    {
        std::lock_guard held(m_GETLock);
        left = m_GETSendBuffer.size();
    }
    if (left != 0)
        RD_LOG(Error, boost::wformat(L"CRemoteSessionHttp[%1%]::ClearCallbacks(): GETSendBuffer not empty, size=%2%") %
                          InstanceId() % left);
}

} // namespace rdasiolib
