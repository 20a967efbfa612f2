/*
 * Each send passes through one decision path under the lock: a scripted failure ends it at once;
 * otherwise the datagram is copied, random draws settle whether it is dropped, held back or sent
 * once or twice, and held-back datagrams that have come due follow it. The caller's handler is
 * served separately from the real network send, through a completion that is posted to the I/O
 * service or queued while completions are held. The remaining calls forward to the native socket
 * without taking the lock.
 */
#include "support/LossyUdpSocket.h"

#include "transport/IUdpCmdBuffer.h"
#include "transport/NativeUdpSocket.h"
#include "transport/UdpSocketHolder.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace rdtest {

// Seed 1 matches the default in Impairment, so a socket that is never configured draws the same
// sequence as one given default settings.
LossyUdpSocket::LossyUdpSocket(boost::asio::io_context& service)
    : m_Service(service), m_Native(rdasiolib::CreateNativeUdpSocket(service)), m_Random(1)
{
}

LossyUdpSocket::~LossyUdpSocket() = default;

void LossyUdpSocket::SetImpairment(const Impairment& impairment)
{
    std::lock_guard held(m_Lock);
    m_Impairment = impairment;
    // Reseeding restarts the sequence, so the same settings and the same sends repeat the same
    // pattern. Counts and datagrams already held back are kept.
    m_Random.seed(impairment.seed);
}

void LossyUdpSocket::FailNextSends(std::vector<boost::system::error_code> errors)
{
    std::lock_guard held(m_Lock);
    // Appended to what is still pending: {A, B} followed by {C} fails the next three sends with A,
    // B and C.
    m_Failures.insert(m_Failures.end(), errors.begin(), errors.end());
}

// Turning this off affects later completions only; those already queued still need CompleteHeld.
void LossyUdpSocket::HoldCompletions(bool hold)
{
    std::lock_guard held(m_Lock);
    m_Holding = hold;
}

std::size_t LossyUdpSocket::GetHeldCompletions() const
{
    std::lock_guard held(m_Lock);
    return m_HeldCompletions.size();
}

void LossyUdpSocket::CompleteHeld(const boost::system::error_code& error)
{
    Completion completion;
    {
        std::lock_guard held(m_Lock);
        if (m_HeldCompletions.empty())
            return;
        completion = std::move(m_HeldCompletions.front());
        m_HeldCompletions.pop_front();
    }
    // An error also reports zero bytes, whatever the send had recorded.
    if (error)
        completion = {std::move(completion.handler), error, 0};
    boost::asio::post(m_Service, [completion = std::move(completion)] { completion.handler(completion.error, completion.bytes); });
}

LossyUdpSocket::Counts LossyUdpSocket::GetCounts() const
{
    std::lock_guard held(m_Lock);
    return m_Counts;
}

uint16_t LossyUdpSocket::GetLocalPort() const
{
    boost::system::error_code error;
    return m_Native->GetLocalEndpoint(error).port();
}

// Gives 0 to 99, so a "less than percent" test never passes at 0 and always passes at 100. The
// caller holds m_Lock, as the generator is shared.
int LossyUdpSocket::Roll() { return static_cast<int>(m_Random() % 100); }

// The caller holds m_Lock, which guards the holding flag and the queue.
void LossyUdpSocket::Complete(Completion completion)
{
    if (m_Holding) {
        m_HeldCompletions.push_back(std::move(completion));
        return;
    }
    // Never within the send: the connection's handler must not run inside its own send loop.
    boost::asio::post(m_Service, [completion = std::move(completion)] { completion.handler(completion.error, completion.bytes); });
}

void LossyUdpSocket::SendRaw(const Bytes& bytes, const Endpoint& endpoint)
{
    ++m_Counts.sent;
    // The buffer only refers to the bytes, so the handler captures the shared pointer to keep them
    // alive until the send ends. Its result is ignored because the connection is answered through
    // Complete.
    m_Native->GetSocket().socket.async_send_to(boost::asio::buffer(*bytes), endpoint,
                                               [bytes](const boost::system::error_code&, std::size_t) {});
}

void LossyUdpSocket::AsyncSendTo(const std::shared_ptr<rdasiolib::IUdpCmdBuffer>& buffer, CompletionHandler handler)
{
    AsyncSendTo(buffer, m_Native->GetRemoteEndpoint(), std::move(handler));
}

void LossyUdpSocket::AsyncSendTo(const std::shared_ptr<rdasiolib::IUdpCmdBuffer>& buffer, const Endpoint& endpoint,
                                 CompletionHandler handler)
{
    std::lock_guard held(m_Lock);
    // A scripted failure draws no random number, changes no count and does not bring held-back
    // datagrams closer to leaving.
    if (!m_Failures.empty()) {
        const boost::system::error_code error = m_Failures.front();
        m_Failures.pop_front();
        Complete({std::move(handler), error, 0});
        return;
    }
    // Copied: the buffer goes back to its pool once the send completes, maybe before a held
    // datagram leaves.
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    for (const auto& range : buffer->DatagramData())
        bytes->insert(bytes->end(), range.data, range.data + range.size);
    const std::size_t size = bytes->size();

    std::vector<Held> due;
    // Runs before this datagram can be held back, so its own send is not counted against it.
    // Dropped sends do count.
    for (auto it = m_HeldBack.begin(); it != m_HeldBack.end();) {
        if (--it->sendsLeft == 0) {
            due.push_back(std::move(*it));
            it = m_HeldBack.erase(it);
        } else {
            ++it;
        }
    }
    if (Roll() < m_Impairment.dropPercent) {
        ++m_Counts.dropped;
    } else if (m_Impairment.reorderWindow > 0 && Roll() < m_Impairment.reorderPercent) {
        ++m_Counts.reordered;
        // With a window of 3, a draw of 7 gives 1 + 7 % 3 = 2: it leaves right after the second
        // later send. Without later sends it stays here.
        m_HeldBack.push_back({bytes, endpoint, 1 + static_cast<uint32_t>(m_Random() % m_Impairment.reorderWindow)});
    } else {
        SendRaw(bytes, endpoint);
        if (Roll() < m_Impairment.duplicatePercent) {
            ++m_Counts.duplicated;
            SendRaw(bytes, endpoint);
        }
    }
    // Sent after the current datagram, which is what makes the order change even with a count of
    // 1.
    for (const Held& late : due)
        SendRaw(late.bytes, late.endpoint);
    // Dropped and held-back datagrams also report success with their full size, as UDP does not
    // tell a sender about loss.
    Complete({std::move(handler), {}, size});
}

void LossyUdpSocket::AsyncReceiveFrom(const std::shared_ptr<rdasiolib::IUdpCmdBuffer>& buffer, CompletionHandler handler)
{
    m_Native->AsyncReceiveFrom(buffer, std::move(handler));
}

void LossyUdpSocket::AsyncReceiveFrom(const std::shared_ptr<rdasiolib::IUdpCmdBuffer>& buffer, Endpoint& sender,
                                      CompletionHandler handler)
{
    m_Native->AsyncReceiveFrom(buffer, sender, std::move(handler));
}

bool LossyUdpSocket::IsOpen() const { return m_Native->IsOpen(); }
void LossyUdpSocket::Connect(const Endpoint& endpoint) { m_Native->Connect(endpoint); }
void LossyUdpSocket::Shutdown(uint64_t connectionId) { m_Native->Shutdown(connectionId); }
LossyUdpSocket::Endpoint& LossyUdpSocket::GetRemoteEndpoint() { return m_Native->GetRemoteEndpoint(); }
LossyUdpSocket::Endpoint LossyUdpSocket::GetLocalEndpoint(boost::system::error_code& error) const
{
    return m_Native->GetLocalEndpoint(error);
}
// Sends started directly on this holder bypass the impairment and the counts.
rdasiolib::UdpSocketHolder& LossyUdpSocket::GetSocket() { return m_Native->GetSocket(); }

} // namespace rdtest
