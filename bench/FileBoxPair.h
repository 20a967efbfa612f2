// What the file box's transfer benchmarks share: a source file of known size in a temporary
// folder, the plain loopback copy they are set beside, and the two sides of the in-process
// pseudo-socket pair with a file-box instance each, A sharing and B receiving.
#pragma once

#include "core/BCommand.h"
#include "data/DataTransceiverCommands.h"
#include "data/DataTransceiverInstanceFileBox.h"
#include "data/LegacyFileEventObject.h"
#include "data/Transmitter.h"
#include "session/CPseudoSocket.h"
#include "support/LoopbackSockets.h"
#include "support/PseudoSocketPair.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/signals2/connection.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace rdbench::filebox {

namespace dt = rddatatransceiver;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The source file, written once (a random megabyte, each copy of it marked with its index, so that
// no layer below sees repeated pages), and the folders each side receives into.
struct Files {
    Files(const char* prefix, uint64_t fileSize) : size(fileSize)
    {
        std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        root = pattern;
        fs::create_directories(Received());
        fs::create_directories(Copied());
        const int fd = ::open(Source().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        std::vector<uint64_t> block((1 << 20) / sizeof(uint64_t));
        uint64_t state = 0x9E3779B97F4A7C15ull;
        for (uint64_t& word : block) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            word = state;
        }
        for (uint64_t written = 0; written < size; written += block.size() * sizeof(uint64_t)) {
            block[0] = written;
            const char* bytes = reinterpret_cast<const char*>(block.data());
            for (size_t left = block.size() * sizeof(uint64_t); left > 0;) {
                const ssize_t n = ::write(fd, bytes, left);
                if (n <= 0)
                    std::abort();
                bytes += n;
                left -= size_t(n);
            }
        }
        ::close(fd);
    }
    ~Files()
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    Files(const Files&) = delete;
    Files& operator=(const Files&) = delete;

    fs::path Source() const { return root / "data"; }
    fs::path Received() const { return root / "received"; }
    fs::path Copied() const { return root / "copied"; }
    fs::path root;
    uint64_t size;
};

// The yardstick: `from` (`size` bytes) sent by a thread over loopback TCP in pieces of `chunk`
// bytes read with pread(2); this thread reads each piece whole and writes it to `to` with one
// write(2), as the file writer does.
inline void CopyOverLoopback(const fs::path& from, const fs::path& to, uint32_t chunk, uint64_t size)
{
    uint16_t port = 0;
    const int listener = rdbench::Listener(port);
    const int sending = rdbench::ConnectRaw(port);
    const int receiving = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    std::thread sender([&] {
        const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
        std::vector<char> buffer(chunk);
        for (off_t offset = 0;;) {
            const ssize_t n = ::pread(in, buffer.data(), chunk, offset);
            if (n <= 0)
                break;
            rdbench::WriteAll(sending, buffer.data(), size_t(n));
            offset += n;
        }
        ::close(in);
        ::shutdown(sending, SHUT_WR);
    });
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    std::vector<char> buffer(chunk);
    for (uint64_t done = 0; done < size;) {
        const size_t piece = size_t(std::min<uint64_t>(chunk, size - done));
        size_t got = 0;
        while (got < piece) {
            const ssize_t n = ::recv(receiving, buffer.data() + got, piece - got, 0);
            if (n <= 0)
                throw std::runtime_error("recv");
            got += size_t(n);
        }
        for (size_t written = 0; written < piece;) {
            const ssize_t n = ::write(out, buffer.data() + written, piece - written);
            if (n <= 0)
                throw std::runtime_error("write");
            written += size_t(n);
        }
        done += piece;
    }
    ::close(out);
    sender.join();
    ::close(sending);
    ::close(receiving);
}

// One copy of `files.Source()` over the loopback yardstick, timed; the copy is removed after.
inline Clock::duration TimedLoopbackCopy(const Files& files, uint32_t chunk)
{
    std::error_code ec;
    fs::remove(files.Copied() / "data", ec);
    const auto start = Clock::now();
    CopyOverLoopback(files.Source(), files.Copied() / "data", chunk, files.size);
    const Clock::duration spent = Clock::now() - start;
    fs::remove(files.Copied() / "data", ec);
    return spent;
}

inline bool Eventually(const std::function<bool()>& condition)
{
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// One side's file-box instance and what it reported.
class Endpoint {
public:
    using Relay = std::function<void(const dt::LegacyFileEventObject&)>;

    // `relay` sees every event of the instance first, on the thread that reports it.
    Endpoint(rdtest::PseudoSocketPair& pair, rdtest::PseudoSocketPair::Side side, uint32_t transceiverId,
             Relay relay = {})
        : m_state(std::make_shared<State>())
    {
        // The file box's own limit (25 MiB) is far below the file; 0 switches the check off.
        instance = std::make_shared<dt::DataTransceiverInstanceFileBox>(
            transceiverId, pair[side].socket,
            [state = m_state, relay = std::move(relay)](const dt::LegacyFileEventObject& event) {
                if (relay)
                    relay(event);
                if (event.GetType() == dt::FileEventProgress)
                    return 0u;
                {
                    std::lock_guard lock(state->lock);
                    ++state->counts[event.GetType()];
                }
                state->changed.notify_all();
                return 0u;
            },
            dt::DataTransceiverInstanceRDStreams::kKindFileBox, 2, pair[side].params, 0);
        instance->SetWeakSelf(instance);
    }

    uint32_t Count(uint32_t type) const
    {
        std::lock_guard lock(m_state->lock);
        const auto found = m_state->counts.find(type);
        return found == m_state->counts.end() ? 0 : found->second;
    }
    // Until the count of `type` reaches `count` or one of the failure events comes; false then.
    bool WaitFor(uint32_t type, uint32_t count)
    {
        std::unique_lock lock(m_state->lock);
        const auto failed = [&] {
            for (const uint32_t failure : {dt::FileEventAbortedBySender, dt::FileEventReceptionCancelled,
                                           dt::FileEventTargetNotUsable, dt::FileEventStreamRemoved,
                                           dt::FileEventAbortedOrUnchecked})
                if (m_state->counts[failure] != 0)
                    return true;
            return false;
        };
        m_state->changed.wait_for(lock, std::chrono::seconds(120),
                                  [&] { return failed() || m_state->counts[type] >= count; });
        return !failed() && m_state->counts[type] >= count;
    }

    std::shared_ptr<dt::DataTransceiverInstanceFileBox> instance;

private:
    struct State {
        std::mutex lock;
        std::condition_variable changed;
        std::map<uint32_t, uint32_t> counts;
    };
    std::shared_ptr<State> m_state;
};

// Hands the data-transceiver commands a side receives to its instance, as the manager does.
class Router {
public:
    Router(rdtest::PseudoSocketPair& pair, rdtest::PseudoSocketPair::Side side, const Endpoint& endpoint,
           uint32_t transceiverId)
        : m_target(std::make_shared<std::weak_ptr<dt::DataTransceiverInstanceRDStreams>>(endpoint.instance))
    {
        m_connection = pair[side].socket->ConnectReceiveHandler(
            [target = m_target.get(), transceiverId](const std::shared_ptr<rdhelper::BCommand>& command) {
                if (command->GetParamU8(rdhelper::BCommand::ParamCommandClass).value !=
                    rdhelper::BCommand::ClassSession)
                    return false;
                const auto instance = target->lock();
                if (!instance || dt::ReadU32(*command, 1) != transceiverId)
                    return true;
                switch (command->GetType()) {
                case rdhelper::RDCmdDataTransceiverInit::kType:
                    instance->OnInitSignalReceived();
                    break;
                case rdhelper::RDCmdDataTransceiverInfos::kType:
                    instance->ProcessInfosCommand(*command);
                    break;
                case rdhelper::RDCmdDataTransceiverChunks::kType:
                    instance->ReceivedChunksCommand(*command);
                    break;
                default:
                    break;
                }
                return true;
            },
            m_target);
    }
    ~Router() { m_connection.disconnect(); }
    Router(const Router&) = delete;
    Router& operator=(const Router&) = delete;

private:
    std::shared_ptr<std::weak_ptr<dt::DataTransceiverInstanceRDStreams>> m_target;
    boost::signals2::connection m_connection;
};

// The two sides, A sharing and B receiving, initialised with each other.
class Share {
public:
    // `relay` sees every event of B's instance first.
    explicit Share(uint32_t transceiverId, Endpoint::Relay relay = {})
        : m_a(m_pair, rdtest::PseudoSocketPair::A, transceiverId),
          m_b(m_pair, rdtest::PseudoSocketPair::B, transceiverId, std::move(relay)),
          m_routerA(m_pair, rdtest::PseudoSocketPair::A, m_a, transceiverId),
          m_routerB(m_pair, rdtest::PseudoSocketPair::B, m_b, transceiverId)
    {
        m_pair.PublishFileStreams();
        m_ready = m_a.instance->SendInitSignal(false) &&
                  Eventually([&] { return m_b.instance->IsInitialized(); }) && m_pair.WaitUntilIdle();
    }
    ~Share()
    {
        m_pair.WaitUntilIdle();
        m_a.instance.reset();
        m_b.instance.reset();
        m_pair.WaitUntilIdle();
        Eventually([] { return dt::Transmitter::LiveThreads() == 0; });
    }
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;

    // One request of a fresh share of the file, the transfer alone timed; zero when it failed.
    // `onRequest` learns the announced file's ID before the request, untimed.
    Clock::duration Transfer(const Files& files, const std::function<void(uint32_t)>& onRequest = {})
    {
        if (!m_ready)
            return {};
        std::error_code ec;
        fs::remove(files.Received() / "data", ec);
        if (!m_a.instance->AddFile(files.Source().wstring(), false) ||
            !Eventually([&] { return m_b.instance->GetRemoteFileInfos().Size() == 1; }))
            return {};
        const uint32_t id = m_b.instance->GetRemoteFileInfos().At(0).GetID();
        if (onRequest)
            onRequest(id);
        const uint32_t completed = m_b.Count(dt::FileEventTransferComplete) + 1;
        const auto start = Clock::now();
        if (!m_b.instance->RequestFile(id, files.Received().wstring(), 0) ||
            !m_b.WaitFor(dt::FileEventTransferComplete, completed))
            return {};
        const Clock::duration spent = Clock::now() - start;
        const bool whole = fs::file_size(files.Received() / "data", ec) == files.size;
        m_pair.WaitUntilIdle();
        m_a.instance->RemoveFile(id);
        if (!Eventually([&] { return m_b.instance->GetRemoteFileInfos().Size() == 0; }) || !whole)
            return {};
        m_pair.WaitUntilIdle();
        fs::remove(files.Received() / "data", ec);
        return spent;
    }

private:
    rdtest::PseudoSocketPair m_pair;
    Endpoint m_a;
    Endpoint m_b;
    Router m_routerA;
    Router m_routerB;
    bool m_ready = false;
};

} // namespace rdbench::filebox
