#include "transport/HttpCarrier.h"

#include "transport/CHttpConnection.h"
#include "transport/RemoteSession.h"

#include <algorithm>

namespace rdasiolib {

HttpCarrier::HttpCarrier(const std::shared_ptr<RemoteSession>& session, uint64_t carrierId)
    : TcpCarrierBase(session, session->GetStrand()), m_Connections(std::make_shared<ConnectionContainerHttp>(carrierId))
{
    SetConnectionContainer(m_Connections);
}

HttpCarrier::~HttpCarrier() = default;

uint32_t HttpCarrier::GetRemoteIp() const
{
    if (const uint32_t own = GetPeerAddress())
        return own;
    const std::shared_ptr<IConnection> first = m_Connections->GetFirstConnection();
    return first ? first->GetRemoteIp() : 0;
}

bool HttpCarrier::IsHttpFast() const
{
    const std::shared_ptr<IConnection> first = m_Connections->GetFirstConnection();
    if (!first || first->GetConnectionType() != IConnection::Type_HttpOut)
        return false;
    const auto* outgoing = dynamic_cast<const FastModeConnection*>(first.get());
    return outgoing && outgoing->IsHttpFastHandshakeSucceeded();
}

void HttpCarrier::QueueGETData(const uint8_t* bytes, std::size_t length, CompletionHandlers callbacks)
{
    {
        std::lock_guard held(m_Lock);
        m_GETQueue.push_back({std::vector<uint8_t>(bytes, bytes + length), 0, std::move(callbacks)});
        m_QueuedGETBytes += length;
    }
    if (const std::shared_ptr<CHttpConnection> waiting = m_Connections->FindWaitingGetConnection())
        waiting->SendWaitingGETData(false);
}

std::size_t HttpCarrier::FillGETResponse(std::vector<uint8_t>& out, std::size_t limit, CompletionHandlers& callbacks)
{
    std::lock_guard held(m_Lock);
    std::size_t moved = 0;
    while (moved < limit && !m_GETQueue.empty()) {
        QueuedPiece& front = m_GETQueue.front();
        const std::size_t count = std::min(limit - moved, front.bytes.size() - front.taken);
        out.insert(out.end(), front.bytes.begin() + std::ptrdiff_t(front.taken),
                   front.bytes.begin() + std::ptrdiff_t(front.taken + count));
        front.taken += count;
        moved += count;
        if (front.taken < front.bytes.size())
            break;
        callbacks.insert(callbacks.end(), std::make_move_iterator(front.callbacks.begin()),
                         std::make_move_iterator(front.callbacks.end()));
        m_GETQueue.pop_front();
    }
    m_QueuedGETBytes -= moved;
    return moved;
}

std::size_t HttpCarrier::GetQueuedGETBytes() const
{
    std::lock_guard held(m_Lock);
    return m_QueuedGETBytes;
}

std::vector<uint8_t> HttpCarrier::GetLastGETData() const
{
    std::lock_guard held(m_Lock);
    return m_LastGETData;
}

void HttpCarrier::SetLastGETData(const uint8_t* bytes, std::size_t length)
{
    std::lock_guard held(m_Lock);
    m_LastGETData.assign(bytes, bytes + length);
}

} // namespace rdasiolib
