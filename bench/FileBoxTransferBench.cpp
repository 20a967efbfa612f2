// A 100 MiB file shared through the file box between the two sides of the in-process pseudo-socket
// pair, as the D issues' transfer runs it (side A shares, side B requests, A's transmitter sends
// packages of 32 255 bytes, B's file writer writes them, and every event of B's instance is queued
// to a main thread of its own, as the file controller queues it, where the transfer's progress is
// counted), once with B's file box open and once without it, in the same run. With the box open,
// each new whole percent also redraws the file's row in the file-box widget (its model and a view
// that reads every row's texts), as the widget does. The data path is the same either way: the
// box may cost at most 5 % (target: the open box's rate at least 1/1.05 of the closed one's). Beside the closed box's transfer, in the same run, the plain copy the D issues set
// it beside: the same file sent by a thread over loopback TCP in pieces of the same size, the
// receiver writing each piece with one write(2) (target: at least 0.6 of that copy's rate). Each
// pair of runs alternates in groups (ours, yardstick, yardstick, ours); the verdict is the median
// of the groups' rate ratios. Sharing, announcing, the box's new row and removing the received
// copy are not timed.
#include "core/BCommand.h"
#include "core/CLogging.h"
#include "data/DataTransceiverCommands.h"
#include "data/DataTransceiverInstanceFileBox.h"
#include "data/FSFileInfo.h"
#include "data/FileInfoOptions.h"
#include "data/IFileShareController.h"
#include "data/LegacyFileEventObject.h"
#include "data/TransmissionControl.h"
#include "data/Transmitter.h"
#include "session/CPseudoSocket.h"
#include "support/LoopbackSockets.h"
#include "support/PairedBatches.h"
#include "support/PseudoSocketPair.h"
#include "support/TargetVerdicts.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/widgets/CRDWidgetFileShare.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/signals2/connection.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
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
namespace share = rddatatransceiver::FileSharing;
using rdhelper::BCommand;
using rdtest::PseudoSocketPair;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kFileSize = 100ull << 20;
constexpr uint32_t kTransceiverId = 0x5A18;
constexpr double kBoxTarget = 1 / 1.05;
constexpr double kCopyTarget = 0.6;

// The source file, written once (a random megabyte, each copy of it marked with its index, so that
// no layer below sees repeated pages), and the folders each side receives into.
struct Files {
    Files()
    {
        std::string pattern = (fs::temp_directory_path() / "rd-fileboxtransfer-XXXXXX").string();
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
    // `relay` sees every event of the instance first, on the thread that reports it.
    Endpoint(PseudoSocketPair& pair, PseudoSocketPair::Side side,
             std::function<void(const dt::LegacyFileEventObject&)> relay = {})
        : m_state(std::make_shared<State>())
    {
        // The file box's own limit (25 MiB) is far below the file; 0 switches the check off.
        instance = std::make_shared<dt::DataTransceiverInstanceFileBox>(
            kTransceiverId, pair[side].socket,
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
    explicit Share(std::function<void(const dt::LegacyFileEventObject&)> relay)
        : m_b(m_pair, PseudoSocketPair::B, std::move(relay)), m_routerA(m_pair, PseudoSocketPair::A, m_a), m_routerB(m_pair, PseudoSocketPair::B, m_b)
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
    Endpoint m_b;
    Router m_routerA;
    Router m_routerB;
    bool m_ready = false;
};

// The file as the file box lists it on B's side.
class SharedFile : public share::FSFileInfo {
public:
    std::wstring GetFileName() const override { return L"data"; }
    uint64_t GetFileSize() const override { return kFileSize; }
    rdhelper::ParticipantIdentifier GetOwner() const override { return {}; }
    int32_t GetState() const override { return int32_t(share::FSFileState::Downloading); }
    std::string GetDirectory() const override { return "/tmp"; }
    std::string GetLocalPath() const override { return {}; }
    bool IsDirectory() const override { return false; }
};

// B's file box: the widget with a view that reads each row's texts, fed from a main thread of its
// own by a controller that counts the transfer's progress, as the file controller does.
class OpenFileBox : public share::IFileShareController {
public:
    OpenFileBox()
    {
        std::promise<void> ready;
        m_thread = std::thread([this, &ready] {
            m_loop = std::make_shared<rdgui::MainThreadLoop>();
            rdgui::CMainThreadCall::SetLoop(m_loop);
            ready.set_value();
            m_loop->Run();
            if (m_box)
                m_box->SetFileShareView(nullptr);
            m_box.reset();
        });
        ready.get_future().wait();
    }
    ~OpenFileBox() override
    {
        m_loop->Post([loop = m_loop] { loop->Quit(); });
        m_thread.join();
        rdgui::CMainThreadCall::SetLoop(nullptr);
    }
    OpenFileBox(const OpenFileBox&) = delete;
    OpenFileBox& operator=(const OpenFileBox&) = delete;

    void SetWeakSelf(const std::shared_ptr<OpenFileBox>& self) { m_self = self; }
    // The box is shown: its row is told of the progress.
    std::atomic<bool> open{false};

    // A new share: its row in the box, made and drawn on the box's thread before the request.
    void Listed()
    {
        std::promise<void> done;
        m_loop->Post([this, &done] {
            if (!m_box) {
                m_box = std::make_shared<rdgui::CRDWidgetFileShare>(nullptr, false);
                m_box->SetWeakSelf(m_box);
                m_box->SetViewSelf(m_box);
                m_box->SetFileShareView(&m_view);
                m_box->OnFileAdded(m_self, m_file->GetID());
            }
            m_total = 0;
            m_received = 0;
            done.set_value();
        });
        done.get_future().wait();
    }
    // B's instance reports here, open box or not: queued as the file controller queues it, which
    // counts the progress; only the open box is told, and redraws the file's row.
    void Relay(const dt::LegacyFileEventObject& event)
    {
        m_loop->Post([this, type = event.GetType(), total = event.GetTotalSize(), count = event.GetByteCount()] {
            const bool shown = open.load();
            if (type == dt::FileEventTransferStarted) {
                m_total = total;
                m_received = 0;
                if (shown)
                    m_box->OnFileInfoEvent(share::FSFileInfoEvent::FileChanged, m_file->GetID());
            } else if (type == dt::FileEventProgress) {
                const int32_t before = Percent();
                m_received += count;
                if (shown && Percent() > before)
                    m_box->OnFileInfoEvent(share::FSFileInfoEvent::ProgressChanged, m_file->GetID());
            }
        });
    }
    // What the box redrew, on the box's thread; waits for what is queued before.
    int Redrawn()
    {
        std::promise<int> done;
        m_loop->Post([this, &done] { done.set_value(m_view.reads); });
        return done.get_future().get();
    }

    std::vector<std::shared_ptr<share::FSFileInfo>> GetFileInfos() override { return {m_file}; }
    std::shared_ptr<share::FSFileInfo> GetFileInfo(uint32_t id) override
    {
        return id == m_file->GetID() ? m_file : nullptr;
    }
    int32_t GetProgress(uint32_t) override { return Percent(); }
    std::wstring GetParticipantName(const rdhelper::ParticipantIdentifier&) override { return L"Anna"; }
    share::FileInfoOptions GetFileOptions(uint32_t id) override { return {id, share::FileInfoOptions::CanDownload}; }
    void StopSharing(uint32_t) override {}
    void DoStartDownload(uint32_t, const std::filesystem::path&, bool) override {}
    void CancelDownload(uint32_t) override {}

private:
    class ReadingView : public rdgui::IFileShareView {
    public:
        void AddItem(const std::shared_ptr<rdgui::RDWidgetFileInfoContainer>& item) override
        {
            item->SetChangedCallback([this, row = item.get()](uint32_t) { Read(*row); });
            Read(*item);
        }
        void RemoveItem(uint32_t) override {}
        void SetCanShare(bool) override {}
        void Read(const rdgui::RDWidgetFileInfoContainer& row)
        {
            ++reads;
            benchmark::DoNotOptimize(row.Name().size() + row.Load().size() + row.Info().size());
        }
        int reads = 0;
    };

    int32_t Percent() const { return m_total == 0 ? 0 : int32_t(m_received * 100 / m_total); }

    std::weak_ptr<OpenFileBox> m_self;
    const std::shared_ptr<SharedFile> m_file = std::make_shared<SharedFile>();
    std::shared_ptr<rdgui::MainThreadLoop> m_loop;
    std::thread m_thread;
    std::shared_ptr<rdgui::CRDWidgetFileShare> m_box;
    ReadingView m_view;
    uint64_t m_total = 0;
    uint64_t m_received = 0;
};

Clock::duration CopyOnce(const Files& files)
{
    std::error_code ec;
    fs::remove(files.Copied() / "data", ec);
    const auto start = Clock::now();
    CopyOverLoopback(files.Source(), files.Copied() / "data", dt::TransmissionControl::kDefaultPackageSize);
    const Clock::duration spent = Clock::now() - start;
    fs::remove(files.Copied() / "data", ec);
    return spent;
}

// range(0): 1 the open box beside the closed one, 0 the closed box beside the plain copy.
void BM_FileBoxTransfer(benchmark::State& state)
{
    const bool beside = state.range(0) == 1;
    const Files& files = TheFiles();
    const auto box = std::make_shared<OpenFileBox>();
    box->SetWeakSelf(box);
    Share pair([box = box.get()](const dt::LegacyFileEventObject& event) { box->Relay(event); });
    bool failed = false;
    int redrawn = 0;
    const auto transfer = [&](bool open) {
        box->open = open;
        const int before = open ? box->Redrawn() : 0;
        const Clock::duration spent = pair.Transfer(files, [&](uint32_t) { box->Listed(); });
        if (spent.count() == 0)
            failed = true;
        // Untimed: the box has drawn what the transfer told it.
        if (open)
            redrawn = box->Redrawn() - before;
        box->open = false;
        return spent;
    };
    const auto ours = [&] { return beside ? transfer(true) : transfer(false); };
    const auto yardstick = [&] { return beside ? transfer(false) : CopyOnce(files); };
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
    if (beside)
        state.counters["rows_redrawn"] = double(redrawn);
}
BENCHMARK(BM_FileBoxTransfer)
    ->Name("fileboxtransfer/paired")
    ->Arg(1)
    ->Arg(0)
    ->ArgNames({"box_beside_none"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    rdhelper::CLogging::Instance().SetState(false);
    benchmark::Initialize(&argc, argv);
    TheFiles();
    rdbench::VerdictReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nOurs' rate over the yardstick's (median of paired groups)\n");
    const double box = reporter.OursOverYardstick("fileboxtransfer/paired/box_beside_none:1");
    const double copy = reporter.OursOverYardstick("fileboxtransfer/paired/box_beside_none:0");
    if (box <= 0)
        std::printf("  100 MiB with the file box open, beside it closed: not run\n");
    else
        std::printf("  100 MiB with the file box open, beside it closed:        %5.3fx, target at least %.3fx: %s\n", box,
                    kBoxTarget, box >= kBoxTarget ? "met" : "MISSED");
    if (copy <= 0)
        std::printf("  100 MiB with the box closed, beside a plain socket copy: not run\n");
    else
        std::printf("  100 MiB with the box closed, beside a plain socket copy: %5.3fx, target at least %.3fx: %s\n", copy,
                    kCopyTarget, copy >= kCopyTarget ? "met" : "MISSED");
    benchmark::Shutdown();
    return 0;
}
