// Raw loopback sockets for the connection benchmarks: a listener on a free port, a client of it,
// a reader that counts until the peer ends, a blocking write of every byte, and the raw pair that
// the benchmarks of our own sending and receiving are measured against.
#pragma once

#include "support/CountingCarriers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace rdbench {

inline int Listener(uint16_t& port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("listener");
    port = ntohs(address.sin_port);
    return fd;
}

// Without Nagle when asked: a client that waits for each piece must not have its tail held back.
inline int ConnectRaw(uint16_t port, bool noDelay = false)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("connect");
    if (noDelay) {
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    return fd;
}

// Reads until the peer ends, counting.
inline std::thread Drain(int fd, ByteCount& count)
{
    return std::thread([fd, &count] {
        std::vector<char> buffer(1 << 16);
        for (ssize_t n; (n = recv(fd, buffer.data(), buffer.size(), 0)) > 0;)
            count.Add(uint64_t(n));
    });
}

inline void WriteAll(int fd, const char* bytes, size_t size)
{
    for (size_t sent = 0; sent < size;) {
        const ssize_t n = send(fd, bytes + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0)
            throw std::runtime_error("send");
        sent += size_t(n);
    }
}
inline void WriteAll(int fd, const std::string& bytes) { WriteAll(fd, bytes.data(), bytes.size()); }
inline void WriteAll(int fd, const std::vector<char>& bytes) { WriteAll(fd, bytes.data(), bytes.size()); }

// A raw loopback pair whose reader end is read to the end on a thread of its own, counting;
// the writer's end closes, and the reader's once read to the end, when the pair goes.
class DrainedPair {
public:
    explicit DrainedPair(bool noDelay = false)
    {
        uint16_t port = 0;
        const int listener = Listener(port);
        writer = ConnectRaw(port, noDelay);
        m_reader = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        close(listener);
        m_drain = Drain(m_reader, drained);
    }
    ~DrainedPair()
    {
        close(writer);
        m_drain.join();
        close(m_reader);
    }
    DrainedPair(const DrainedPair&) = delete;
    DrainedPair& operator=(const DrainedPair&) = delete;

    int writer = -1;
    ByteCount drained;

private:
    int m_reader = -1;
    std::thread m_drain;
};

// The yardstick of the connection benchmarks: `bytes` written per iteration into a raw loopback
// socket pair and read to the end on another thread, bytes per second reported.
inline void RunRawLoopbackPair(benchmark::State& state, const std::vector<char>& bytes)
{
    DrainedPair pair;
    uint64_t target = 0;
    for (auto _ : state) {
        WriteAll(pair.writer, bytes);
        target += bytes.size();
        pair.drained.WaitFor(target);
    }
    state.SetBytesProcessed(int64_t(target));
}

// The yardstick run inside a benchmark of our own: `iterations` rounds of `bytes` through a raw
// pair as above, timed, and the counter `name` set to that time over `measured` (the same rounds
// through our code), which holds up better on a busy machine than comparing separate runs. With
// `pieces` above 1 each round goes as that many equal writes without Nagle's algorithm, as a
// sender of commands that size hands them to its socket.
inline void ReportOfRawPair(benchmark::State& state, const std::vector<char>& bytes,
                            std::chrono::steady_clock::duration measured, const char* name = "of_raw",
                            std::size_t pieces = 1)
{
    DrainedPair pair(pieces > 1);
    const std::size_t piece = bytes.size() / pieces;
    uint64_t target = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < int64_t(state.iterations()); ++i) {
        for (std::size_t p = 0; p < pieces; ++p)
            WriteAll(pair.writer, bytes.data() + p * piece, piece);
        target += piece * pieces;
        pair.drained.WaitFor(target);
    }
    const std::chrono::duration<double> raw = std::chrono::steady_clock::now() - start;
    state.counters[name] = raw.count() / std::chrono::duration<double>(measured).count();
}

// The yardstick of a sender that writes on a thread of its own, as the transport's connections
// do: each round's bytes, as `chunks` equal buffers, are queued under a lock for a writer thread,
// which the first of them wakes and which writes what it finds in one gathered write, without
// Nagle's algorithm. One hand-over and one wake-up a round: the least such a sender costs beside
// the plain pair.
class HandOverPair {
public:
    HandOverPair() : m_pair(true), m_writing([this] { Write(); }) {}
    ~HandOverPair()
    {
        {
            std::lock_guard held(m_lock);
            m_done = true;
        }
        m_queued.notify_one();
        m_writing.join();
    }
    HandOverPair(const HandOverPair&) = delete;
    HandOverPair& operator=(const HandOverPair&) = delete;

    // One round: hands the chunks over one by one and waits until the reader has them all.
    void Round(const std::vector<char>& bytes, std::size_t chunks)
    {
        const std::size_t chunk = bytes.size() / chunks;
        for (std::size_t c = 0; c < chunks; ++c) {
            bool wake = false;
            {
                std::lock_guard held(m_lock);
                wake = m_queue.empty();
                m_queue.push_back({const_cast<char*>(bytes.data() + c * chunk), chunk});
            }
            if (wake)
                m_queued.notify_one();
        }
        m_target += chunk * chunks;
        m_pair.drained.WaitFor(m_target);
    }

private:
    void Write()
    {
        std::vector<iovec> taken;
        for (;;) {
            {
                std::unique_lock held(m_lock);
                m_queued.wait(held, [&] { return m_done || !m_queue.empty(); });
                if (m_queue.empty())
                    return;
                taken.swap(m_queue);
            }
            for (std::size_t first = 0; first < taken.size();) {
                const ssize_t n = writev(m_pair.writer, taken.data() + first, int(taken.size() - first));
                if (n <= 0)
                    throw std::runtime_error("writev");
                for (std::size_t left = std::size_t(n); left > 0;) {
                    iovec& front = taken[first];
                    const std::size_t done = std::min(left, front.iov_len);
                    front.iov_base = static_cast<char*>(front.iov_base) + done;
                    front.iov_len -= done;
                    left -= done;
                    if (front.iov_len == 0)
                        ++first;
                }
            }
            taken.clear();
        }
    }

    DrainedPair m_pair;
    std::mutex m_lock;
    std::condition_variable m_queued;
    std::vector<iovec> m_queue;
    bool m_done = false;
    uint64_t m_target = 0;
    std::thread m_writing;
};

// The hand-over yardstick timed for as many rounds as `measured` took through our code; counter
// `name` as in ReportOfRawPair.
inline void ReportOfRawHandOver(benchmark::State& state, const std::vector<char>& bytes,
                                std::chrono::steady_clock::duration measured, const char* name, std::size_t chunks)
{
    HandOverPair pair;
    const auto start = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < int64_t(state.iterations()); ++i)
        pair.Round(bytes, chunks);
    const std::chrono::duration<double> raw = std::chrono::steady_clock::now() - start;
    state.counters[name] = raw.count() / std::chrono::duration<double>(measured).count();
}

// The same yardstick with every iteration's bytes written as `count` pieces of `chunk` bytes, as
// a sender of commands of that size hands them to its socket. Without Nagle, as the transport's
// sockets are: the last piece of an iteration must not wait for the reader's delayed ACK.
inline void RunRawLoopbackPieces(benchmark::State& state, std::size_t chunk, std::size_t count)
{
    DrainedPair pair(true);
    const std::vector<char> piece(chunk, 0x5a);
    uint64_t target = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < count; ++i)
            WriteAll(pair.writer, piece);
        target += chunk * count;
        pair.drained.WaitFor(target);
    }
    state.SetBytesProcessed(int64_t(target));
}

} // namespace rdbench
