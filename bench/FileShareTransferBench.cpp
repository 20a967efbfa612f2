// A 1 GiB file shared through the file box between the two sides of the in-process pseudo-socket
// pair: side A shares it (its stream registered, the file list announced), side B requests it, A's
// transmitter reads it in packages of 32 255 bytes, at most 15 ahead of their answers, each in a
// Chunks command that the pair carries to B, whose file writer writes it into a folder of its own.
// Beside it, its yardstick in the same run: the same file copied between two threads over a plain
// loopback TCP connection in pieces of the same size, the receiver writing each piece to a file
// with one write(2), as the file writer does. The two run in alternating groups (ours, yardstick,
// yardstick, ours); the verdict is the median of the groups' rate ratios, target at least 0.6.
// The instance over session streams has no dynamic sizes (its transmission control is of the
// session-streams mode, which keeps the defaults), so the second row sets the same transfer
// beside a copy in pieces of the largest dynamic package (1 032 160 bytes): what the fixed
// package costs, shown without a target. Each request gets a fresh share of the file (a file is
// sent once per share); sharing, announcing and removing the received copy are not timed. The
// files lie in a temporary folder that the run removes.
#include "core/BCommand.h"
#include "core/CLogging.h"
#include "data/DataTransceiverCommands.h"
#include "data/DataTransceiverInstanceFileBox.h"
#include "data/LegacyFileEventObject.h"
#include "data/TransmissionControl.h"
#include "data/Transmitter.h"
#include "session/CPseudoSocket.h"
#include "support/LoopbackSockets.h"
#include "support/PairedBatches.h"
#include "support/PseudoSocketPair.h"
#include "support/TargetVerdicts.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/signals2/connection.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace dt = rddatatransceiver;
namespace fs = std::filesystem;
using rdhelper::BCommand;
using rdtest::PseudoSocketPair;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kFileSize = 1ull << 30;
constexpr uint32_t kTransceiverId = 0x5A17;
constexpr double kTarget = 0.6;

// The source file, written once (a random megabyte, each copy of it marked with its index, so that
// no layer below sees repeated pages), and the folders each side receives into.
struct Files {
    Files()
    {
        std::string pattern = (fs::temp_directory_path() / "rd-fileshare-XXXXXX").string();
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
        for (uint64_t written = 0; written < kFileSize; written += block.size() * sizeof(uint64_t)) {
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
};

Files& TheFiles()
{
    static Files files;
    return files;
}

// The yardstick: `from` sent by a thread over loopback TCP in pieces of `chunk` bytes read with
// pread(2); this thread reads each piece whole and writes it to `to` with one write(2).
void CopyOverLoopback(const fs::path& from, const fs::path& to, uint32_t chunk)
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
    for (uint64_t done = 0; done < kFileSize;) {
        const size_t piece = size_t(std::min<uint64_t>(chunk, kFileSize - done));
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

// One side's file-box instance and what it reported.
class Endpoint {
public:
    Endpoint(PseudoSocketPair& pair, PseudoSocketPair::Side side) : m_state(std::make_shared<State>())
    {
        // The file box's own limit (25 MiB) is far below the file; 0 switches the check off.
        instance = std::make_shared<dt::DataTransceiverInstanceFileBox>(
            kTransceiverId, pair[side].socket,
            [state = m_state](const dt::LegacyFileEventObject& event) {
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
    Router(PseudoSocketPair& pair, PseudoSocketPair::Side side, const Endpoint& endpoint)
        : m_target(std::make_shared<std::weak_ptr<dt::DataTransceiverInstanceRDStreams>>(endpoint.instance))
    {
        m_connection = pair[side].socket->ConnectReceiveHandler(
            [target = m_target.get()](const std::shared_ptr<BCommand>& command) {
                if (command->GetParamU8(BCommand::ParamCommandClass).value != BCommand::ClassSession)
                    return false;
                const auto instance = target->lock();
                if (!instance || dt::ReadU32(*command, 1) != kTransceiverId)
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

bool Eventually(const std::function<bool()>& condition)
{
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The two sides, A sharing and B receiving, initialised with each other.
class Share {
public:
    Share() : m_routerA(m_pair, PseudoSocketPair::A, m_a), m_routerB(m_pair, PseudoSocketPair::B, m_b)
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
    Clock::duration Transfer(const Files& files)
    {
        if (!m_ready)
            return {};
        std::error_code ec;
        fs::remove(files.Received() / "data", ec);
        if (!m_a.instance->AddFile(files.Source().wstring(), false) ||
            !Eventually([&] { return m_b.instance->GetRemoteFileInfos().Size() == 1; }))
            return {};
        const uint32_t id = m_b.instance->GetRemoteFileInfos().At(0).GetID();
        const uint32_t completed = m_b.Count(dt::FileEventTransferComplete) + 1;
        const auto start = Clock::now();
        if (!m_b.instance->RequestFile(id, files.Received().wstring(), 0) ||
            !m_b.WaitFor(dt::FileEventTransferComplete, completed))
            return {};
        const Clock::duration spent = Clock::now() - start;
        const bool whole = fs::file_size(files.Received() / "data", ec) == kFileSize;
        m_pair.WaitUntilIdle();
        m_a.instance->RemoveFile(id);
        if (!Eventually([&] { return m_b.instance->GetRemoteFileInfos().Size() == 0; }) || !whole)
            return {};
        m_pair.WaitUntilIdle();
        fs::remove(files.Received() / "data", ec);
        return spent;
    }

private:
    PseudoSocketPair m_pair;
    Endpoint m_a{m_pair, PseudoSocketPair::A};
    Endpoint m_b{m_pair, PseudoSocketPair::B};
    Router m_routerA;
    Router m_routerB;
    bool m_ready = false;
};

// range(0): the yardstick's piece size.
void BM_FileShare(benchmark::State& state)
{
    const uint32_t piece = uint32_t(state.range(0));
    const Files& files = TheFiles();
    Share share;
    bool failed = false;
    const auto ours = [&] {
        const Clock::duration spent = share.Transfer(files);
        if (spent.count() == 0)
            failed = true;
        return spent;
    };
    const auto yardstick = [&] {
        std::error_code ec;
        fs::remove(files.Copied() / "data", ec);
        const auto start = Clock::now();
        CopyOverLoopback(files.Source(), files.Copied() / "data", piece);
        const Clock::duration spent = Clock::now() - start;
        fs::remove(files.Copied() / "data", ec);
        return spent;
    };
    // Both warm (the source in the page cache) before the first timed group.
    ours();
    yardstick();
    const Clock::duration oursTotal = rdbench::TimePairedGroups(state, ours, yardstick);
    if (failed) {
        state.SkipWithError("a transfer failed");
        return;
    }
    const double seconds = std::chrono::duration<double>(oursTotal).count();
    if (seconds > 0)
        state.counters["ours_bytes_per_second"] = double(state.iterations()) * 2 * double(kFileSize) / seconds;
    state.counters["package"] = double(dt::TransmissionControl::kDefaultPackageSize);
    state.counters["yardstick_piece"] = double(piece);
}
BENCHMARK(BM_FileShare)
    ->Name("fileshare/paired")
    ->Arg(dt::TransmissionControl::kDefaultPackageSize)
    ->Arg(dt::TransmissionControl::kLargestPackageSize)
    ->ArgNames({"piece"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    rdhelper::CLogging::Instance().SetState(false);
    benchmark::Initialize(&argc, argv);
    TheFiles();
    rdbench::VerdictReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nOurs' rate over the yardstick's (median of paired groups)\n");
    const double fixed = reporter.OursOverYardstick("fileshare/paired/piece:32255/");
    const double largest = reporter.OursOverYardstick("fileshare/paired/piece:1032160/");
    if (fixed <= 0)
        std::printf("  1 GiB shared over the pair, beside a copy in the same pieces: not run\n");
    else
        std::printf("  1 GiB shared over the pair, beside a copy in the same pieces:  %5.2fx, target at least %.1fx: %s\n",
                    fixed, kTarget, fixed >= kTarget ? "met" : "MISSED");
    if (largest > 0)
        std::printf("  the same, beside a copy in pieces of the largest dynamic package: %5.2fx (no target)\n", largest);
    benchmark::Shutdown();
    return 0;
}
