// A ping server for tests: it listens on a loopback address of its own (127.x.y.z, picked at
// random) at the given fixed ports, reads the command stream of every connection with the
// product's parser, records the payload of each CMD_PING and answers it with CMD_PINGOK and the
// payload it was given (no answer when told to stay silent). Its own thread serves the sockets
// until the object goes. Ports below 1024 need the right to bind them; Open says why not.
#pragma once

#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "transport/AsioLibError.h"
#include "transport/CommandStreamParser.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace rdtest {

class LoopbackPingServer {
public:
    ~LoopbackPingServer()
    {
        if (m_Thread.joinable()) {
            const uint64_t one = 1;
            [[maybe_unused]] ssize_t written = ::write(m_Stop, &one, sizeof one);
            m_Thread.join();
        }
        for (int fd : m_Listeners)
            ::close(fd);
        if (m_Stop >= 0)
            ::close(m_Stop);
    }

    // Empty once every port listens on one address; otherwise the reason.
    std::string Open(const std::vector<uint16_t>& ports)
    {
        std::random_device seed;
        std::mt19937 pick(seed());
        std::uniform_int_distribution<uint32_t> host(1, 0xfffffe);
        std::string reason;
        for (int attempt = 0; attempt < 20; ++attempt) {
            const uint32_t address = 0x7f000000u | host(pick);
            std::vector<int> bound;
            reason.clear();
            for (uint16_t port : ports) {
                const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in at{};
                at.sin_family = AF_INET;
                at.sin_port = htons(port);
                at.sin_addr.s_addr = htonl(address);
                if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, 16) != 0) {
                    reason = "cannot listen on a loopback address at port " + std::to_string(port) + ": " +
                             std::strerror(errno);
                    ::close(fd);
                    break;
                }
                bound.push_back(fd);
            }
            if (reason.empty()) {
                in_addr text{htonl(address)};
                char buffer[INET_ADDRSTRLEN];
                m_Host = inet_ntop(AF_INET, &text, buffer, sizeof buffer);
                m_Listeners = bound;
                m_Stop = ::eventfd(0, EFD_CLOEXEC);
                m_Thread = std::thread([this] { Serve(); });
                return {};
            }
            for (int fd : bound)
                ::close(fd);
        }
        return reason;
    }

    const std::string& Host() const { return m_Host; }

    // The CMD_PINGOK payload; empty stays silent.
    void AnswerWith(std::optional<std::vector<uint8_t>> payload)
    {
        std::lock_guard held(m_Lock);
        m_Answer = std::move(payload);
    }
    // Ends the connection on a ping instead of answering.
    void CloseOnPing(bool close)
    {
        std::lock_guard held(m_Lock);
        m_CloseOnPing = close;
    }
    static std::vector<uint8_t> Answer32(uint32_t value)
    {
        return {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    }

    // The payloads of the pings received so far, and how many connections were accepted.
    std::vector<std::vector<uint8_t>> Pings()
    {
        std::lock_guard held(m_Lock);
        return m_Pings;
    }
    int Connections()
    {
        std::lock_guard held(m_Lock);
        return m_Connections;
    }

private:
    struct Peer {
        explicit Peer(int socket) : fd(socket) {}
        int fd;
        rdasiolib::CommandStreamParser parser;
    };

    void Serve()
    {
        std::vector<std::unique_ptr<Peer>> peers;
        for (;;) {
            std::vector<pollfd> watched{{m_Stop, POLLIN, 0}};
            for (int fd : m_Listeners)
                watched.push_back({fd, POLLIN, 0});
            for (const auto& peer : peers)
                watched.push_back({peer->fd, POLLIN, 0});
            if (::poll(watched.data(), watched.size(), -1) < 0 && errno != EINTR)
                break;
            if (watched[0].revents)
                break;
            for (std::size_t i = 0; i < m_Listeners.size(); ++i)
                if (watched[1 + i].revents) {
                    const int fd = ::accept4(m_Listeners[i], nullptr, nullptr, SOCK_CLOEXEC);
                    if (fd >= 0) {
                        peers.push_back(std::make_unique<Peer>(fd));
                        std::lock_guard held(m_Lock);
                        ++m_Connections;
                    }
                }
            const std::size_t first = 1 + m_Listeners.size();
            for (std::size_t i = first; i < watched.size(); ++i) {
                if (!watched[i].revents)
                    continue;
                Peer& peer = *peers[i - first];
                uint8_t buffer[4096];
                const ssize_t n = ::recv(peer.fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    ::close(peer.fd);
                    peer.fd = -1;
                    continue;
                }
                peer.parser.Append(buffer, std::size_t(n));
                Read(peer);
            }
            std::erase_if(peers, [](const std::unique_ptr<Peer>& peer) { return peer->fd < 0; });
        }
        for (const auto& peer : peers)
            ::close(peer->fd);
    }

    void Read(Peer& peer)
    {
        rdhelper::CCommand command;
        rdhelper::CCommandHeader header;
        while (!peer.parser.Parse(command, header)) {
            if (command.GetType() != rdhelper::CMD_PING)
                continue;
            std::optional<std::vector<uint8_t>> answer;
            {
                std::lock_guard held(m_Lock);
                m_Pings.emplace_back(command.GetData(), command.GetData() + command.GetLength());
                answer = m_Answer;
                if (m_CloseOnPing) {
                    ::close(peer.fd);
                    peer.fd = -1;
                    return;
                }
            }
            if (!answer)
                continue;
            std::vector<uint8_t> frame;
            rdhelper::CCommand(rdhelper::CMD_PINGOK, answer->data(), uint32_t(answer->size())).WriteV1ToBuffer(frame);
            [[maybe_unused]] ssize_t sent = ::send(peer.fd, frame.data(), frame.size(), MSG_NOSIGNAL);
        }
    }

    std::string m_Host;
    std::vector<int> m_Listeners;
    int m_Stop = -1;
    std::thread m_Thread;
    std::mutex m_Lock;
    std::optional<std::vector<uint8_t>> m_Answer = Answer32(1);
    std::vector<std::vector<uint8_t>> m_Pings;
    int m_Connections = 0;
    bool m_CloseOnPing = false;
};

} // namespace rdtest
