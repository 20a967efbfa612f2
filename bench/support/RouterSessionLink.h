// The screen benchmarks' link to the fake router: a session link that identifies as a client, the
// sending session's transport over it, and the session key both ends share.
#pragma once

#include "../../tests/support/CommandReading.h"
#include "../../tests/support/FakeRouterPeer.h"
#include "../../tests/support/RawLoopback.h"

#include "core/CCommand.h"
#include "crypto/CAESEncryption.h"
#include "transport/RemoteSession.h"

#include <boost/asio/error.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace rdbench {

inline void NoDelay(int fd)
{
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// A session link to the router that identifies as a client.
inline rdtest::RawSocket SessionLink(uint16_t port, uint32_t clientId)
{
    rdtest::RawSocket socket = rdtest::RawSocket::Connect(port);
    NoDelay(socket.Get());
    rdtest::SendCommand(socket, rdtest::FakeRouterPeer::Identify(clientId));
    return socket;
}

// The sending session's transport: as a TCP connection does, it writes each command on the session
// link on a thread of its own and completes it once written, so that the commands the session
// hands over meanwhile go out together in the next data command.
class LinkTransport : public rdasiolib::RemoteSession {
public:
    explicit LinkTransport(int fd) : m_Fd(fd), m_Writer([this] { Write(); }) {}
    ~LinkTransport() override
    {
        {
            std::lock_guard held(m_Lock);
            m_Stop = true;
        }
        m_Changed.notify_all();
        m_Writer.join();
    }
    void SendCmd(const rdhelper::CCommand& command, Handler completion, Handler, uint32_t) override
    {
        Pending pending{{}, std::move(completion)};
        command.WriteV1ToBuffer(pending.frame);
        {
            std::lock_guard held(m_Lock);
            m_Queue.push_back(std::move(pending));
        }
        m_Changed.notify_all();
    }
    std::shared_ptr<rdasiolib::Carrier> GetCarrierByIndex(uint32_t) const override { return nullptr; }

private:
    struct Pending {
        std::vector<uint8_t> frame;
        Handler completion;
    };
    void Write()
    {
        for (;;) {
            Pending pending;
            {
                std::unique_lock held(m_Lock);
                m_Changed.wait(held, [this] { return m_Stop || !m_Queue.empty(); });
                if (m_Queue.empty())
                    return;
                pending = std::move(m_Queue.front());
                m_Queue.pop_front();
            }
            boost::system::error_code error;
            for (size_t sent = 0; sent < pending.frame.size();) {
                const ssize_t n = send(m_Fd, pending.frame.data() + sent, pending.frame.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) {
                    error = boost::asio::error::broken_pipe;
                    break;
                }
                sent += size_t(n);
            }
            if (pending.completion)
                pending.completion(error);
        }
    }

    const int m_Fd;
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::deque<Pending> m_Queue;
    bool m_Stop = false;
    std::thread m_Writer;
};

inline const std::vector<uint8_t>& KeyMaterial()
{
    static const std::vector<uint8_t> key(rdhelper::CAESEncryption::KeyMaterialSize, 0x3C);
    return key;
}

} // namespace rdbench
