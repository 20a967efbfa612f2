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
#include "FileBoxPair.h"

#include "core/CLogging.h"
#include "data/FSFileInfo.h"
#include "data/FileInfoOptions.h"
#include "data/IFileShareController.h"
#include "data/TransmissionControl.h"
#include "support/PairedBatches.h"
#include "support/TargetVerdicts.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/widgets/CRDWidgetFileShare.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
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
#include <string>
#include <thread>
#include <vector>

namespace {

namespace dt = rddatatransceiver;
namespace fs = std::filesystem;
namespace share = rddatatransceiver::FileSharing;
using namespace rdbench::filebox;

constexpr uint64_t kFileSize = 100ull << 20;
constexpr uint32_t kTransceiverId = 0x5A18;
constexpr double kBoxTarget = 1 / 1.05;
constexpr double kCopyTarget = 0.6;

Files& TheFiles()
{
    static Files files("rd-fileboxtransfer", kFileSize);
    return files;
}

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

// range(0): 1 the open box beside the closed one, 0 the closed box beside the plain copy.
void BM_FileBoxTransfer(benchmark::State& state)
{
    const bool beside = state.range(0) == 1;
    const Files& files = TheFiles();
    const auto box = std::make_shared<OpenFileBox>();
    box->SetWeakSelf(box);
    Share pair(kTransceiverId, [box = box.get()](const dt::LegacyFileEventObject& event) { box->Relay(event); });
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
    const auto yardstick = [&] { return beside ? transfer(false) : TimedLoopbackCopy(files, dt::TransmissionControl::kDefaultPackageSize); };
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
