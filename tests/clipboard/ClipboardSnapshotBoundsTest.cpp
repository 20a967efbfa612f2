// What a local application or a partner can make the sending half of the clipboard do: the
// snapshot's reads, rows and file walk stay bounded, a snapshot serves only what it was taken of,
// and every requester gets an answer.
#include "clipboard/ClipboardChangeListener.h"
#include "clipboard/ClipboardChangeListenerImpl.h"
#include "clipboard/ClipboardController.h"
#include "clipboard/ClipboardSnapshot.h"
#include "clipboard/ClipboardSnapshotImplLinux.h"
#include "clipboard/IClipboardSnapshotRequester.h"
#include "clipboard/IDataTransceiverInstanceClipboard.h"
#include "clipboard/PasteboardFileInformation.h"
#include "clipboard/RecordingTransmitter.h"
#include "clipboard/ScopedGeneralPasteboard.h"
#include "core/TextConversion.h"
#include "support/Eventually.h"
#include "support/FakePasteboard.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/ScratchFolder.h"
#include "ui/kit/CMainThreadCall.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace clipboardsnapshotboundstest {
namespace {

namespace dt = rddatatransceiver;
using Bytes = rdplatform::IPasteboard::Bytes;
using clipboardtest::RecordingTransmitter;
constexpr uint32_t kNoIndex = 0xFFFFFFFFu;

Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Keeps the content a snapshot reports.
class KeepContent : public dt::IClipboardController {
public:
    void Init() override {}
    void Shutdown() override {}
    void StartSynchronizeClipboard(std::weak_ptr<dt::IDataTransceiverInstanceClipboard>) override {}
    void StopSynchronizeClipboard(const rdhelper::ParticipantIdentifier&) override {}
    void NotifyClipboardChanged() override {}
    void ClipboardDataAvailable(dt::ClipboardSnapshotID, std::shared_ptr<dt::ClipboardContent> c,
                                const rdhelper::ParticipantIdentifier&) override
    {
        content = std::move(c);
    }
    void RegisterSnapshotID(dt::ClipboardSnapshotID) override {}
    bool IsKnownSnapshotID(dt::ClipboardSnapshotID) override { return false; }
    void ReceivedLegacyClipboardText(const std::wstring&) override {}
    std::shared_ptr<dt::ClipboardContent> content;
};

// Transmits at once what it is told is available.
class Requester : public dt::IClipboardSnapshotRequester {
public:
    void SenderTransmit(std::shared_ptr<dt::ClipboardSnapshot> snapshot, uint32_t format, uint32_t index) override
    {
        snapshot->SnapshotTransmit(format, index, false, transmitter);
    }
    void SenderSignalNoData(dt::ClipboardSnapshotID) override { ++noData; }
    const std::shared_ptr<RecordingTransmitter> transmitter = std::make_shared<RecordingTransmitter>();
    int noData = 0;
};

// The bytes a partner gets for a row (and file index), or nothing.
std::optional<Bytes> Request(dt::ClipboardSnapshot& snapshot, uint32_t format, uint32_t index = kNoIndex)
{
    auto requester = std::make_shared<Requester>();
    snapshot.SnapshotProvideData(requester, format, index);
    const auto sent = requester->transmitter->SentItems();
    if (sent.empty() || sent.back().readFailed)
        return std::nullopt;
    return sent.back().bytes;
}

// A snapshot of the general pasteboard as it is now, with the content it reported.
struct Taken {
    std::shared_ptr<dt::ClipboardSnapshot> snapshot;
    std::shared_ptr<dt::ClipboardContent> content;
};

Taken TakeSnapshot(bool addCommonFormats = true, uint32_t limit = dt::ClipboardController::kFormatLimit)
{
    auto controller = std::make_shared<KeepContent>();
    dt::ClipboardSnapshotID id = 7;
    auto snapshot = std::make_shared<dt::ClipboardSnapshot>(id, std::make_shared<dt::ClipboardSnapshotImplLinux>());
    snapshot->SnapshotInit(id);
    snapshot->SnapshotCreate(controller, limit, addCommonFormats, true, {});
    return {snapshot, controller->content};
}

std::vector<std::wstring> RowNames(const dt::ClipboardContent& content)
{
    std::vector<std::wstring> names;
    for (const auto& row : content.GetRows())
        names.push_back(row->GetName());
    return names;
}

// Counts the reads of a type's data.
class CountingPasteboard : public rdtest::FakePasteboard {
public:
    std::optional<Bytes> Data(const std::string& type) const override
    {
        ++dataReads;
        return FakePasteboard::Data(type);
    }
    mutable std::atomic<int> dataReads{0};
};

class ScopedCountingPasteboard {
public:
    ScopedCountingPasteboard() { rdplatform::IPasteboard::SetGeneral(fake); }
    ~ScopedCountingPasteboard() { rdplatform::IPasteboard::SetGeneral(nullptr); }
    const std::shared_ptr<CountingPasteboard> fake = std::make_shared<CountingPasteboard>();
};

TEST(ClipboardSnapshotBounds, ManyTargetsAreListedUpToTheLimitAndOnlyListedOnesAreRead)
{
    ScopedCountingPasteboard general;
    std::vector<std::pair<std::string, Bytes>> targets;
    for (int i = 0; i < 1000; ++i)
        targets.push_back({"application/x-private-" + std::to_string(i), BytesOf("y")});
    for (int i = 0; i < 1000; ++i)
        targets.push_back({"text/x-t" + std::to_string(i), BytesOf("x")});
    general.fake->Copy(std::move(targets));

    const Taken taken = TakeSnapshot();
    ASSERT_TRUE(taken.content);
    const std::vector<std::wstring> names = RowNames(*taken.content);
    // A type without a common format of its own gives one row, not two of the same name.
    ASSERT_EQ(names.size(), dt::ClipboardController::kFormatLimit);
    EXPECT_EQ(std::set<std::wstring>(names.begin(), names.end()).size(), names.size());
    EXPECT_EQ(names.front(), L"text/x-t0");
    EXPECT_EQ(general.fake->dataReads.load(), int(dt::ClipboardController::kFormatLimit));
}

TEST(ClipboardSnapshotBounds, ATypeWhoseRowsWouldPassTheLimitEndsTheList)
{
    clipboardtest::ScopedGeneralPasteboard general;
    general.fake->Copy({{"text/x-a", BytesOf("a")}, {"text/html", BytesOf("<b>b</b>")}});
    const Taken taken = TakeSnapshot(true, 2);
    ASSERT_TRUE(taken.content);
    EXPECT_EQ(RowNames(*taken.content), std::vector<std::wstring>{L"text/x-a"});
}

TEST(ClipboardSnapshotBounds, ACopiedFolderIsSizedByItsFiles)
{
    rdtest::ScratchFolder scratch;
    const std::filesystem::path folder = scratch.Path() / "folder";
    std::filesystem::create_directories(folder / "inner");
    std::ofstream(folder / "a.txt") << "abc";
    std::ofstream(folder / "inner" / "b.txt") << "defgh";
    std::ofstream(scratch.Path() / "c.txt") << "ij";
    clipboardtest::ScopedGeneralPasteboard general;
    general.fake->Copy({{"text/uri-list", BytesOf("file://" + folder.string() + "\r\nfile://" +
                                                  (scratch.Path() / "c.txt").string() + "\r\n")}});
    const Taken taken = TakeSnapshot();
    ASSERT_TRUE(taken.content);
    ASSERT_FALSE(taken.content->GetRows().empty());
    EXPECT_EQ(taken.content->GetRows()[0]->GetName(), dt::kClipboardFormatFileContents);
    EXPECT_EQ(taken.content->GetRows()[0]->GetSize(), 10u);
}

TEST(ClipboardSnapshotBounds, AnOlderSnapshotServesNothingCopiedAfterIt)
{
    clipboardtest::ScopedGeneralPasteboard general;
    general.fake->CopyText("offered to the partner");
    const Taken taken = TakeSnapshot();
    ASSERT_TRUE(taken.content);
    ASSERT_EQ(taken.content->GetRowCount(), 2u);
    ASSERT_TRUE(Request(*taken.snapshot, 0));

    general.fake->CopyText("copied later, never offered");
    for (uint32_t row : {0u, 1u}) {
        auto requester = std::make_shared<Requester>();
        taken.snapshot->SnapshotProvideData(requester, row, kNoIndex);
        EXPECT_EQ(requester->noData, 1) << "row " << row;
        EXPECT_TRUE(requester->transmitter->SentItems().empty()) << "row " << row;
        // A sender that asks for the data without asking first gets none either.
        auto direct = std::make_shared<RecordingTransmitter>();
        taken.snapshot->SnapshotTransmit(row, kNoIndex, false, direct);
        EXPECT_TRUE(direct->SentItems().empty()) << "row " << row;
        EXPECT_EQ(direct->noData, 1) << "row " << row;
    }
}

TEST(ClipboardSnapshotBounds, AnOlderSnapshotStillServesTheFilesItHolds)
{
    rdtest::ScratchFolder scratch;
    const std::filesystem::path file = scratch.Path() / "notes.txt";
    std::ofstream(file) << "0123456789";
    clipboardtest::ScopedGeneralPasteboard general;
    general.fake->Copy({{"text/uri-list", BytesOf("file://" + file.string() + "\r\n")}});
    const Taken taken = TakeSnapshot();
    ASSERT_TRUE(taken.content);
    ASSERT_EQ(RowNames(*taken.content), (std::vector<std::wstring>{dt::kClipboardFormatFileContents, L"text/uri-list",
                                                                   dt::kClipboardFormatFileGroupDescriptor}));

    general.fake->CopyText("copied later");
    EXPECT_EQ(Request(*taken.snapshot, 1), std::nullopt) << "the local list is read from the clipboard";
    const std::optional<Bytes> list = Request(*taken.snapshot, 2);
    ASSERT_TRUE(list);
    const auto group = dt::ClipboardFileGroupDescriptor::FromBytes(list->data(), uint32_t(list->size()));
    ASSERT_EQ(group->GetFileDescriptors().size(), 1u);
    EXPECT_EQ(Request(*taken.snapshot, 0, group->GetFileDescriptors()[0]->GetIndex()), BytesOf("0123456789"));
}

TEST(ClipboardSnapshotBounds, ALocalTypeNameIsLoggedCleanedAndAPartnersRepeatedRequestsAreLimited)
{
    const rdtest::LogCapture log(0);
    clipboardtest::ScopedGeneralPasteboard general;
    general.fake->Copy({{"text/x-a\nFORGED: a line of its own", BytesOf("x")}});
    const Taken taken = TakeSnapshot(false);
    ASSERT_TRUE(taken.content);
    auto controller = std::make_shared<dt::ClipboardController>();
    controller->ClipboardDataAvailable(7, taken.content, {});

    for (int i = 0; i < 200; ++i)
        Request(*taken.snapshot, 0);
    const auto lines = log.Lines();
    for (const auto& line : lines)
        EXPECT_NE(line.rfind("FORGED", 0), 0u) << line;
    EXPECT_GE(rdtest::CountContaining(lines, "Format text/x-a"), 1);
    for (const char* line : {"Pasteboard: Providing data for type", "ClipboardSnapshot::SnapshotProvideData:",
                             "ClipboardSnapshot::SnapshotSignalAvailable:", "ClipboardSnapshot::SnapshotTransmit:"}) {
        const int count = rdtest::CountContaining(lines, line);
        EXPECT_GE(count, 1) << line;
        EXPECT_LE(count, int(rdhelper::LogRepeatLimiter::kLinesPerWindow)) << line;
    }
}

void MakeFiles(const std::filesystem::path& folder, int count)
{
    std::filesystem::create_directories(folder);
    for (int i = 0; i < count; ++i)
        std::ofstream(folder / ("f" + std::to_string(i)));
}

TEST(ClipboardSnapshotBounds, CopiedTreesBeyondTheWalkBudgetOfferNoFiles)
{
    using Budget = dt::PasteboardFileInformation::WalkBudget;
    struct Case {
        const char* name;
        std::function<std::vector<std::filesystem::path>(const std::filesystem::path&)> make;
    };
    const Case cases[] = {
        {"one folder of too many entries",
         [](const std::filesystem::path& root) {
             MakeFiles(root / "wide", int(Budget::kMaxNodes));
             return std::vector<std::filesystem::path>{root / "wide"};
         }},
        {"two folders that are too many together",
         [](const std::filesystem::path& root) {
             MakeFiles(root / "one", int(Budget::kMaxNodes) / 2);
             MakeFiles(root / "two", int(Budget::kMaxNodes) / 2);
             return std::vector<std::filesystem::path>{root / "one", root / "two"};
         }},
        {"folders nested too deep",
         [](const std::filesystem::path& root) {
             std::filesystem::path deep = root / "deep";
             for (uint32_t level = 0; level < Budget::kMaxDepth; ++level)
                 deep /= "d";
             std::filesystem::create_directories(deep);
             return std::vector<std::filesystem::path>{root / "deep"};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const rdtest::LogCapture log(0);
        rdtest::ScratchFolder scratch;
        std::string uris;
        for (const std::filesystem::path& path : c.make(scratch.Path()))
            uris += "file://" + path.string() + "\r\n";
        clipboardtest::ScopedGeneralPasteboard general;
        general.fake->Copy({{"text/uri-list", BytesOf(uris)}, {"text/plain;charset=utf-8", BytesOf("names")}});
        const Taken taken = TakeSnapshot();
        ASSERT_TRUE(taken.content);
        EXPECT_EQ(RowNames(*taken.content),
                  (std::vector<std::wstring>{L"text/plain;charset=utf-8", dt::kClipboardFormatUnicodePlainText}));
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "no files are offered"), 1);
    }
}

TEST(ClipboardSnapshotBounds, ATreeWithinTheWalkBudgetIsListedWhole)
{
    rdtest::ScratchFolder scratch;
    // The budget's every node: the folder and its entries.
    MakeFiles(scratch.Path() / "full", int(dt::PasteboardFileInformation::WalkBudget::kMaxNodes) - 1);
    const auto tree = dt::PasteboardFileInformation::FileInformationForPath(scratch.Path() / "full");
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->GetContents().size(), dt::PasteboardFileInformation::WalkBudget::kMaxNodes - 1);
}

TEST(ClipboardSnapshotBounds, ACopiedFileIsServedOnlyAsItWasCopied)
{
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> afterCopy;
        std::optional<std::string> served;
    };
    const Case cases[] = {
        {"unchanged", [](const std::filesystem::path&) {}, "0123456789"},
        {"grown", [](const std::filesystem::path& file) { std::ofstream(file, std::ios::app) << "appended later"; },
         "0123456789"},
        // An editor's atomic save, a rotated log: another file under the name.
        {"replaced",
         [](const std::filesystem::path& file) {
             const std::filesystem::path other = file.parent_path() / "other";
             std::ofstream(other) << "never copied";
             std::filesystem::rename(other, file);
         },
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rdtest::ScratchFolder scratch;
        const std::filesystem::path file = scratch.Path() / "notes.txt";
        std::ofstream(file) << "0123456789";
        clipboardtest::ScopedGeneralPasteboard general;
        general.fake->Copy({{"text/uri-list", BytesOf("file://" + file.string() + "\r\n")}});
        const Taken taken = TakeSnapshot();
        ASSERT_TRUE(taken.content);
        const std::optional<Bytes> list = Request(*taken.snapshot, 2);
        ASSERT_TRUE(list);
        const auto group = dt::ClipboardFileGroupDescriptor::FromBytes(list->data(), uint32_t(list->size()));
        ASSERT_EQ(group->GetFileDescriptors().size(), 1u);

        c.afterCopy(file);
        const std::optional<Bytes> sent = Request(*taken.snapshot, 0, group->GetFileDescriptors()[0]->GetIndex());
        EXPECT_EQ(sent, c.served ? std::optional<Bytes>(BytesOf(*c.served)) : std::nullopt);
    }
}

class NoWatch : public dt::ClipboardChangeListenerImpl {
public:
    void StartWatching() override {}
    void StopWatching() override {}
};

class Recipient : public dt::IDataTransceiverInstanceClipboard {
public:
    rdhelper::ParticipantIdentifier GetParticipantIdentifier() const override { return participant; }
    bool SendClipboardContent(std::shared_ptr<dt::ClipboardSnapshot>, std::shared_ptr<dt::ClipboardContent>,
                              const rdhelper::ParticipantIdentifier&, const std::wstring&) override
    {
        ++sent;
        return true;
    }
    bool Init() override { return true; }
    bool HasActiveTransmissions() const override { return false; }
    bool IsTransmissionActive(dt::TransmissionID) const override { return false; }
    void ReceivedCommand(const std::shared_ptr<rdhelper::BCommand>&) override {}
    void ReceivedClipboardContent(std::shared_ptr<dt::ClipboardContent>) override {}
    bool WantsCommonFormats() const override { return true; }
    bool AcceptsFiles() const override { return true; }
    void Stop() override {}
    rdhelper::ParticipantIdentifier participant{1, 1};
    std::atomic<int> sent{0};
};

// A controller on a listener that watches nothing: each change is announced by hand.
std::shared_ptr<dt::ClipboardController> StartedController()
{
    auto watch = std::make_shared<NoWatch>();
    auto controller = std::make_shared<dt::ClipboardController>(
        [watch] { return std::make_shared<dt::ClipboardChangeListener>(watch); });
    controller->Init();
    return controller;
}

// Reads run on the main thread and wait for it, as the desktop's pasteboard runs them (here for a
// short while only). The first data read queues `onFirstData` on the main thread ahead of itself.
class MainThreadPasteboard : public rdtest::FakePasteboard {
public:
    static constexpr std::chrono::milliseconds kWait{200};
    std::vector<std::string> Types() const override
    {
        std::vector<std::string> types;
        rdgui::CMainThreadCall::RunAndWait([&] { types = FakePasteboard::Types(); }, kWait);
        return types;
    }
    std::optional<Bytes> Data(const std::string& type) const override
    {
        if (dataReads++ == 0 && onFirstData)
            rdgui::CMainThreadCall::Post(onFirstData);
        std::optional<Bytes> bytes;
        rdgui::CMainThreadCall::RunAndWait([&] { bytes = FakePasteboard::Data(type); }, kWait);
        return bytes;
    }
    std::optional<std::string> Text() const override
    {
        ++textReads;
        std::optional<std::string> text;
        rdgui::CMainThreadCall::RunAndWait([&] { text = FakePasteboard::Text(); }, kWait);
        return text;
    }
    std::function<void()> onFirstData;
    mutable std::atomic<int> dataReads{0};
    mutable std::atomic<int> textReads{0};
};

TEST(ClipboardSnapshotBounds, ShutdownOnTheMainThreadEndsTheSnapshotBeforeItsNextRead)
{
    auto loop = std::make_shared<rdgui::MainThreadLoop>();
    rdgui::CMainThreadCall::SetLoop(loop);
    auto pasteboard = std::make_shared<MainThreadPasteboard>();
    rdplatform::IPasteboard::SetGeneral(pasteboard);
    dt::ClipboardSnapshotImplLinux::Register();
    pasteboard->Copy({{"text/plain;charset=utf-8", BytesOf("a")},
                      {"text/html", BytesOf("<b>a</b>")},
                      {"text/x-one", BytesOf("1")},
                      {"text/x-two", BytesOf("2")}});
    auto controller = StartedController();
    auto recipient = std::make_shared<Recipient>();
    controller->StartSynchronizeClipboard(recipient);

    // The session ends on the main thread while the controller's thread reads the clipboard:
    // Shutdown joins that thread, whose reads wait for the main thread.
    int readsBeforeShutdown = -1;
    pasteboard->onFirstData = [&] {
        readsBeforeShutdown = pasteboard->dataReads.load();
        controller->Shutdown();
        loop->Quit();
    };
    controller->NotifyClipboardChanged();
    loop->Run();
    EXPECT_EQ(readsBeforeShutdown, 1);
    EXPECT_EQ(pasteboard->dataReads.load(), 1) << "no read after the one Shutdown waited out";
    EXPECT_EQ(pasteboard->textReads.load(), 0);
    EXPECT_EQ(recipient->sent.load(), 0);

    rdgui::CMainThreadCall::SetLoop(nullptr);
    rdplatform::IPasteboard::SetGeneral(nullptr);
    dt::ClipboardSnapshotImpl::SetFactory({});
}

TEST(ClipboardSnapshotBounds, ThePartnersOwnDataWithNoThirdParticipantLeavesNoSnapshotToAsk)
{
    clipboardtest::ScopedGeneralPasteboard general;
    dt::ClipboardSnapshotImplLinux::Register();
    // The partner's data, written here earlier with its marker: the partner chose the ID.
    constexpr dt::ClipboardSnapshotID kPartnersID = 0x41414141u;
    const rdhelper::ByteArrayTuple marker = dt::ClipboardInformation({1, 1}, kPartnersID).ToBuffer();
    general.fake->Copy({{"text/plain;charset=utf-8", BytesOf("partner's text")},
                        {rdhelper::WStringToUtf8(dt::kClipboardInformationMarkerType), Bytes(marker.begin(), marker.end())}});
    auto controller = StartedController();
    auto recipient = std::make_shared<Recipient>();
    controller->StartSynchronizeClipboard(recipient);
    controller->NotifyClipboardChanged();
    ASSERT_TRUE(rdtest::Eventually([&] { return controller->IsKnownSnapshotID(kPartnersID); }));
    EXPECT_EQ(controller->GetSnapshot(kPartnersID), nullptr);
    controller->Shutdown();
    EXPECT_EQ(recipient->sent.load(), 0);
    dt::ClipboardSnapshotImpl::SetFactory({});
}

TEST(ClipboardSnapshotBounds, ASnapshotWithoutContentAnswersEveryRequester)
{
    clipboardtest::ScopedGeneralPasteboard general;
    general.fake->CopyText("text");
    dt::ClipboardSnapshotID id = 7;
    auto snapshot = std::make_shared<dt::ClipboardSnapshot>(id, std::make_shared<dt::ClipboardSnapshotImplLinux>());
    snapshot->SnapshotInit(id);
    for (uint32_t index : {0u, 1u, kNoIndex}) {
        auto requester = std::make_shared<Requester>();
        const std::weak_ptr<Requester> weak = requester;
        snapshot->SnapshotProvideData(requester, 0, index);
        EXPECT_EQ(requester->noData, 1);
        requester.reset();
        EXPECT_TRUE(weak.expired()) << "the snapshot holds no requester it has answered";
    }
}

} // namespace
} // namespace clipboardsnapshotboundstest
