// A file box filled with 1 000 announced files whose information then changes once each (the
// model's entries, the carried changes and the rows with their texts), beside a QStandardItemModel
// that gets the same 1 000 rows of name and information and then sets each row's texts again
// (target: ours at most 2 x the model's time, an "ours_over_yardstick" of 0.5 or more).
#include "support/PairedBatches.h"

#include "data/FSFileInfo.h"
#include "data/FileInfoOptions.h"
#include "data/IFileShareController.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/widgets/CRDWidgetFileShare.h"

#include <QCoreApplication>
#include <QStandardItem>
#include <QStandardItemModel>

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fileboxbench {
namespace {

namespace fs = rddatatransceiver::FileSharing;
constexpr int kFiles = 1000;

// Everything but the name is constant, so the rows differ only in their names; the ids come from
// the base class, as GetID() isn't overridden here.
class File : public fs::FSFileInfo {
public:
    explicit File(std::wstring name) : m_name(std::move(name)) {}
    std::wstring GetFileName() const override { return m_name; }
    uint64_t GetFileSize() const override { return 123456; }
    rdhelper::ParticipantIdentifier GetOwner() const override { return {}; }
    int32_t GetState() const override { return int32_t(fs::FSFileState::Downloading); }
    std::string GetDirectory() const override { return "/tmp"; }
    std::string GetLocalPath() const override { return "/tmp/file"; }
    bool IsDirectory() const override { return false; }

private:
    std::wstring m_name;
};

// Answers the box's questions about a file from memory, with no transfer behind it: progress,
// participant and options are the same for every id, and the calls that would stop, start or
// cancel something do nothing.
class Controller : public fs::IFileShareController {
public:
    Controller()
    {
        for (int i = 0; i < kFiles; ++i) {
            auto file = std::make_shared<File>(L"shared file " + std::to_wstring(i) + L".pdf");
            ids.push_back(file->GetID());
            // std::move is only a cast here: the pointer is emptied inside the assignment, after
            // GetID() has given the key, so reading file on the left is valid.
            files[file->GetID()] = std::move(file);
        }
    }
    // Empty on purpose of the measurement: the files reach the box one by one through OnFileAdded,
    // not as a list.
    std::vector<std::shared_ptr<fs::FSFileInfo>> GetFileInfos() override { return {}; }
    std::shared_ptr<fs::FSFileInfo> GetFileInfo(uint32_t id) override
    {
        // An unknown id gives a null pointer and, unlike operator[], adds no entry to the map.
        const auto found = files.find(id);
        return found == files.end() ? nullptr : found->second;
    }
    int32_t GetProgress(uint32_t) override { return 37; }
    std::wstring GetParticipantName(const rdhelper::ParticipantIdentifier&) override { return L"Anna"; }
    fs::FileInfoOptions GetFileOptions(uint32_t id) override { return {id, fs::FileInfoOptions::CanDownload}; }
    void StopSharing(uint32_t) override {}
    void DoStartDownload(uint32_t, const std::filesystem::path&, bool) override {}
    void CancelDownload(uint32_t) override {}

    std::map<uint32_t, std::shared_ptr<File>> files;
    // Creation order, which the map by id need not share; both sides walk this list, so they
    // handle the same files in the same order.
    std::vector<uint32_t> ids;
};

// The list as a view shows it: every row's texts read when it comes and when it changes.
class ReadingView : public rdgui::IFileShareView {
public:
    void AddItem(const std::shared_ptr<rdgui::RDWidgetFileInfoContainer>& item) override
    {
        // The callback is stored in the item, so it holds the row by plain pointer; a shared_ptr
        // would make the item keep itself alive. It also holds this view, which must therefore
        // outlive any change the row reports.
        item->SetChangedCallback([this, row = item.get()](uint32_t) { Read(*row); });
        Read(*item);
    }
    void RemoveItem(uint32_t) override {}
    void SetCanShare(bool) override {}
    // Using the sizes of all three texts keeps the compiler from dropping the calls that fetch
    // them.
    void Read(const rdgui::RDWidgetFileInfoContainer& row) { benchmark::DoNotOptimize(row.Name().size() + row.Load().size() + row.Info().size()); }
};

void BM_FileBoxThousandFiles(benchmark::State& state)
{
    // The library may enter this function several times with different iteration counts; the loop
    // and the controller are made anew each time, outside both timed lambdas.
    auto loop = std::make_shared<rdgui::MainThreadLoop>();
    rdgui::CMainThreadCall::SetLoop(loop);
    const auto controller = std::make_shared<Controller>();
    using Clock = std::chrono::steady_clock;
    const auto ours = [&] {
        const auto start = Clock::now();
        auto box = std::make_shared<rdgui::CRDWidgetFileShare>(nullptr, false);
        // The box can be given pointers to itself only now, since no shared_ptr to it exists while
        // its constructor runs.
        box->SetWeakSelf(box);
        box->SetViewSelf(box);
        ReadingView view;
        box->SetFileShareView(&view);
        for (const uint32_t id : controller->ids)
            box->OnFileAdded(controller, id);
        // The files themselves keep their values, so this pass costs the handling of a change, not
        // new contents.
        for (const uint32_t id : controller->ids)
            box->OnFileInfoEvent(fs::FSFileInfoEvent::FileChanged, id);
        // The view is a local declared after the box and would die first, so it is detached and
        // the box released while it still exists. Both steps lie before the clock is read, so they
        // count in the time.
        box->SetFileShareView(nullptr);
        box.reset();
        return Clock::now() - start;
    };
    const auto yardstick = [&] {
        const auto start = Clock::now();
        QStandardItemModel model;
        for (const uint32_t id : controller->ids) {
            const auto& file = controller->files[id];
            auto* name = new QStandardItem(QString::fromStdWString(file->GetFileName()));
            // The same values the controller reports, as ready text: 123456 / 1024 is 120.56,
            // hence 120 KB.
            auto* info = new QStandardItem(QStringLiteral("37%") + QStringLiteral(" 120 KB - From Anna"));
            // The model takes ownership of both items, so nothing here deletes them.
            model.appendRow({name, info});
        }
        for (int row = 0; row < model.rowCount(); ++row) {
            // Rows were appended in the order of ids, so row n belongs to ids[n].
            const auto& file = controller->files[controller->ids[row]];
            model.item(row, 0)->setText(QString::fromStdWString(file->GetFileName()));
            model.item(row, 1)->setText(QStringLiteral("37%") + QStringLiteral(" 120 KB - From Anna"));
        }
        benchmark::DoNotOptimize(model.rowCount());
        return Clock::now() - start;
    };
    const Clock::duration total = rdbench::TimePairedGroups(state, ours, yardstick);
    // Two boxes are counted per iteration: a total of 40 ms over 5 iterations gives 40 / 10 = 4 ms
    // a box. With no iterations the counter is left out instead of dividing by zero.
    const double timed = double(state.iterations()) * 2;
    if (timed > 0)
        state.counters["ms_per_box"] = std::chrono::duration<double, std::milli>(total).count() / timed;
    // Takes the loop out again before the local pointer to it goes, so that later code doesn't
    // find this run's loop.
    rdgui::CMainThreadCall::SetLoop(nullptr);
}
BENCHMARK(BM_FileBoxThousandFiles)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace fileboxbench

int main(int argc, char** argv)
{
    // Stands before the benchmarks so that Qt has its application object while they run; the core
    // one is enough, as no window is opened.
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
