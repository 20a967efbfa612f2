// A 200 MiB file copied on one side of a remote-control session and pasted on the other: two
// in-process sides, each with its clipboard feature and controller, joined by the tests'
// pseudo-socket pair. Side A copies the file's URI on a fake clipboard; side B's offer of it goes
// to a file provider, whose promise is saved into a fresh temporary folder, and the download item
// fetches the file through B's receiver and acknowledge data buffer from A's sender and writes it
// there. Timed from the save to the item's end; the copy and its announcement are not.
//
// Beside it in the same run, the yardstick: the same file read in 64 KiB pieces, sent over a plain
// loopback TCP connection and written by the other end into a file of the same folder. The
// counter "of_tcp" is the yardstick's time over the paste's for the same rounds: 0.5 or more
// meets the target.
#include "clipboard/ClipboardChangeListener.h"
#include "clipboard/ClipboardChangeListenerImpl.h"
#include "clipboard/ClipboardController.h"
#include "clipboard/ClipboardDataProvider.h"
#include "clipboard/ClipboardDataProviderImpl.h"
#include "clipboard/ClipboardReceiver.h"
#include "clipboard/ClipboardSnapshotImpl.h"
#include "clipboard/ClipboardSnapshotImplLinux.h"
#include "clipboard/ClipboardStreamEnd.h"
#include "clipboard/PasteboardDownloadItem.h"
#include "clipboard/PasteboardDownloadQueue.h"
#include "clipboard/PasteboardFileProvider.h"
#include "clipboard/ScopedGeneralPasteboard.h"
#include "core/CLogging.h"
#include "core/Logging.h"
#include "data/DataTransceiverClipboard.h"
#include "data/Transmitter.h"
#include "platform/FileSystemObserver.h"
#include "platform/IPasteboard.h"
#include "platform/Paths.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/RCAccessControl.h"
#include "settings/UserSettingsKeys.h"
#include "support/LoopbackSockets.h"
#include "support/MeetingCommands.h"
#include "support/PseudoSocketPair.h"
#include "support/TestUserSettings.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace clipboardfilepastebench {
namespace {

namespace dt = rddatatransceiver;
namespace fs = std::filesystem;
using rdclientbase::RCAccessControl;
using rdtest::PseudoSocketPair;

constexpr uint64_t kFileSize = 200ull << 20;
constexpr size_t kYardstickPiece = 64 * 1024;

// A scratch folder holding the copied file of pseudo-random bytes (nothing below can make it
// cheaper than it is) and a runtime folder for the promise's marker.
struct BenchFolder {
    BenchFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "rd-paste-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        folder = pattern;
        source = folder / "copied.bin";
        fs::create_directories(folder / "runtime");
        fs::permissions(folder / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        std::ofstream out(source, std::ios::binary);
        std::vector<char> block(1 << 20);
        uint64_t state = 0x9E3779B97F4A7C15ull;
        for (uint64_t written = 0; written < kFileSize; written += block.size()) {
            for (char& byte : block) {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                byte = char(state);
            }
            out.write(block.data(), std::streamsize(block.size()));
        }
    }
    ~BenchFolder()
    {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    fs::path Fresh(const char* name)
    {
        const fs::path made = folder / (name + std::to_string(++m_made));
        fs::create_directories(made);
        return made;
    }

    fs::path folder;
    fs::path source;

private:
    int m_made = 0;
};

class QuietWatch : public dt::ClipboardChangeListenerImpl {
public:
    void StartWatching() override {}
    void StopWatching() override {}
};

// The promise's watch for the paste: the bench saves into its folder itself.
class QuietObserver : public rdplatform::FileSystemObserver {
public:
    using FileSystemObserver::FileSystemObserver;
    void StartObservingAtPaths(const std::vector<fs::path>&) override {}
    void Stop() override {}
};

// B's offers, as its clipboard would get them.
struct Offers {
    std::mutex lock;
    std::condition_variable made;
    std::vector<std::pair<std::weak_ptr<dt::ClipboardReceiver>, std::shared_ptr<dt::ClipboardContent>>> list;
};

class RecordingProviderImpl : public dt::ClipboardDataProviderImpl {
public:
    RecordingProviderImpl(dt::ClipboardSnapshotID id, std::shared_ptr<Offers> offers)
        : ClipboardDataProviderImpl(id), m_offers(std::move(offers))
    {
    }
    void ProvideClipboardData(const std::weak_ptr<dt::ClipboardReceiver>& receiver,
                              const std::shared_ptr<dt::ClipboardContent>& content) override
    {
        {
            std::lock_guard guard(m_offers->lock);
            m_offers->list.emplace_back(receiver, content);
        }
        m_offers->made.notify_all();
    }
    void StopProviding(bool) override {}
    void FinishProviding() override { m_finished = true; }
    bool IsProvidingFinished() const override { return m_finished; }

private:
    const std::shared_ptr<Offers> m_offers;
    std::atomic<bool> m_finished{false};
};

struct Side {
    Side(PseudoSocketPair& pair, PseudoSocketPair::Side side) : end(pair, side)
    {
        auto& participants = *pair[side].manager;
        participants.MarkFullSynchronisationStarted();
        participants.AddParticipant(*rdtest::meeting::Participant(end.own, 1, L"Own"));
        participants.AddParticipant(*rdtest::meeting::Participant(end.partner, 1, L"Partner"));
        participants.SynchronizationComplete();
        pair[side].params->SetConnectionMode(rdshared::CConnectParam::ModeRemoteControl);
        end.options->SetClipboardVersion(1);
        // The partner's file-transfer right, as the manager sets it: files are offered only with it.
        end.options->SetAccessAllowed(true);
        controller->Init();
        end.Deliver(feature);
    }
    ~Side()
    {
        end.Close();
        feature.reset();
        controller->Shutdown();
    }
    void Start() { feature->AddParticipant(end.options, RCAccessControl(RCAccessControl::FullAccess)); }

    clipboardtest::ClipboardStreamEnd end;
    const std::shared_ptr<dt::ClipboardController> controller = std::make_shared<dt::ClipboardController>(
        [] { return std::make_shared<dt::ClipboardChangeListener>(std::make_shared<QuietWatch>()); });
    std::shared_ptr<dt::DataTransceiverClipboard> feature = std::make_shared<dt::DataTransceiverClipboard>(controller);
};

// The two sides and what B's clipboard was offered.
class Stacks {
public:
    Stacks()
    {
        rdshared::UserSettingsInstance.Set(m_settings);
        dt::ClipboardSnapshotImpl::SetFactory([] { return std::make_shared<dt::ClipboardSnapshotImplLinux>(); });
        dt::ClipboardDataProvider::SetImplMaker(
            [offers = m_offers](dt::ClipboardSnapshotID id) { return std::make_shared<RecordingProviderImpl>(id, offers); });
        a = std::make_unique<Side>(m_pair, PseudoSocketPair::A);
        b = std::make_unique<Side>(m_pair, PseudoSocketPair::B);
        a->Start();
        b->Start();
        m_pair.WaitUntilIdle();
    }
    ~Stacks()
    {
        a.reset();
        b.reset();
        for (int i = 0; i < 500 && dt::Transmitter::LiveThreads() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        dt::ClipboardSnapshotImpl::SetFactory({});
        dt::ClipboardDataProvider::SetImplMaker({});
        rdshared::UserSettingsInstance.Reset();
    }

    // A copies the file; B's offer of it, once it came.
    std::pair<std::weak_ptr<dt::ClipboardReceiver>, std::shared_ptr<dt::ClipboardContent>> Copy(const fs::path& file)
    {
        size_t before = 0;
        {
            std::lock_guard guard(m_offers->lock);
            before = m_offers->list.size();
        }
        const std::string uri = "file://" + file.string() + "\r\n";
        m_clipboard.fake->Copy({{rdplatform::IPasteboard::kUriListType, std::vector<uint8_t>(uri.begin(), uri.end())}});
        a->controller->NotifyClipboardChanged();
        std::unique_lock guard(m_offers->lock);
        if (!m_offers->made.wait_for(guard, std::chrono::seconds(30), [&] { return m_offers->list.size() > before; }))
            return {};
        return m_offers->list.back();
    }

private:
    const std::shared_ptr<rdtest::TestUserSettings> m_settings = std::make_shared<rdtest::TestUserSettings>();
    const std::shared_ptr<Offers> m_offers = std::make_shared<Offers>();
    const clipboardtest::ScopedGeneralPasteboard m_clipboard;
    PseudoSocketPair m_pair;

public:
    std::unique_ptr<Side> a;
    std::unique_ptr<Side> b;
};

// What the download window's stand-in hears; shared with the items' observers, which may still
// be running when the paste's wait has ended.
struct Window {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::shared_ptr<dt::PasteboardDownloadItem>> items;
};

// B pastes the offer into the folder through the file provider; true when the file arrived whole.
bool Paste(const std::weak_ptr<dt::ClipboardReceiver>& receiver, const std::shared_ptr<dt::ClipboardContent>& content,
           const fs::path& folder, dt::PasteboardDownloadQueue& queue)
{
    const auto window = std::make_shared<Window>();
    dt::PasteboardFileProvider::SetDownloadWindow({[window, &queue](const std::shared_ptr<dt::PasteboardDownloadItem>& item) {
                                                       item->SetObserver([window](dt::PasteboardDownloadItem::Change) {
                                                           { std::lock_guard guard(window->lock); }
                                                           window->changed.notify_all();
                                                       });
                                                       {
                                                           std::lock_guard guard(window->lock);
                                                           window->items.push_back(item);
                                                       }
                                                       item->StartDownloadOnQueue(queue);
                                                   },
                                                   nullptr});
    auto provider = std::make_shared<dt::PasteboardFileProvider>();
    provider->SetClipboardReceiver(receiver);
    provider->SetClipboardContent(content);
    provider->Promise()->SetObserverFactory([](const std::string& name) { return std::make_shared<QuietObserver>(name); });
    bool ok = provider->ProvideDataForType(rdplatform::IPasteboard::kUriListType).has_value();
    std::vector<std::shared_ptr<dt::PasteboardDownloadItem>> items;
    if (ok) {
        provider->Promise()->SaveInto(folder);
        std::unique_lock guard(window->lock);
        items = window->items;
        ok = !items.empty();
        for (const auto& item : items) {
            window->changed.wait(guard, [&] { return item->GetDownloadState() != dt::PasteboardDownloadItem::kRunning; });
            ok = ok && item->GetDownloadState() == dt::PasteboardDownloadItem::kDownloaded;
        }
    }
    for (const auto& item : items)
        item->Reset();
    dt::PasteboardFileProvider::SetDownloadWindow({});
    return ok;
}

// The yardstick's round: the file read, sent over loopback TCP and written into the folder.
bool CopyOverTcp(const fs::path& source, const fs::path& folder)
{
    uint16_t port = 0;
    const int listener = rdbench::Listener(port);
    const int sending = rdbench::ConnectRaw(port);
    const int receiving = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    std::thread sender([&] {
        const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
        std::vector<char> piece(kYardstickPiece);
        for (ssize_t n; in >= 0 && (n = ::read(in, piece.data(), piece.size())) > 0;)
            rdbench::WriteAll(sending, piece.data(), size_t(n));
        ::close(in);
        ::shutdown(sending, SHUT_WR);
    });
    const int out = ::open((folder / source.filename()).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    uint64_t written = 0;
    std::vector<char> piece(kYardstickPiece);
    for (ssize_t n; (n = ::recv(receiving, piece.data(), piece.size(), 0)) > 0;)
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, piece.data() + done, size_t(n - done));
            if (w <= 0)
                break;
            done += w;
            written += uint64_t(w);
        }
    sender.join();
    const bool closed = ::close(out) == 0;
    ::close(receiving);
    ::close(sending);
    return closed && written == kFileSize;
}

void BM_ClipboardFilePaste200MiB(benchmark::State& state)
{
    rdhelper::CLogging::Instance().SetLogLevel(rdhelper::LogLevel::Warning);
    BenchFolder folder;
    const std::string savedRuntime = rdplatform::EnvironmentValue("XDG_RUNTIME_DIR");
    rdplatform::SetEnvironmentValue("XDG_RUNTIME_DIR", (folder.folder / "runtime").string());
    double pasted = 0;
    {
        Stacks stacks;
        dt::PasteboardDownloadQueue queue{"com.rondelmark.pasteboard"};
        for (auto _ : state) {
            const auto [receiver, content] = stacks.Copy(folder.source);
            if (!content) {
                state.SkipWithError("side B was offered nothing");
                break;
            }
            const fs::path target = folder.Fresh("paste");
            const auto start = std::chrono::steady_clock::now();
            const bool ok = Paste(receiver, content, target, queue);
            pasted += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::error_code ec;
            if (!ok || fs::file_size(target / folder.source.filename(), ec) != kFileSize) {
                state.SkipWithError("the paste did not bring the whole file");
                break;
            }
            fs::remove_all(target, ec);
        }
    }
    double copied = 0;
    for (int64_t i = 0; i < int64_t(state.iterations()); ++i) {
        const fs::path target = folder.Fresh("tcp");
        const auto start = std::chrono::steady_clock::now();
        const bool ok = CopyOverTcp(folder.source, target);
        copied += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::error_code ec;
        fs::remove_all(target, ec);
        if (!ok) {
            state.SkipWithError("the yardstick's copy failed");
            break;
        }
    }
    rdplatform::SetEnvironmentValue("XDG_RUNTIME_DIR",
                                    savedRuntime.empty() ? std::nullopt : std::optional<std::string>(savedRuntime));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
    state.counters["paste_MiB_per_s"] = pasted > 0 ? double(state.iterations()) * 200.0 / pasted : 0;
    state.counters["tcp_MiB_per_s"] = copied > 0 ? double(state.iterations()) * 200.0 / copied : 0;
    state.counters["of_tcp"] = pasted > 0 ? copied / pasted : 0;
}

BENCHMARK(BM_ClipboardFilePaste200MiB)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace
} // namespace clipboardfilepastebench

BENCHMARK_MAIN();
