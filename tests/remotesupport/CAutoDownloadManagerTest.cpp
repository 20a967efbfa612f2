// The offered files' download states: which moves each state allows (the rest are refused, logged
// and change nothing), what the moves do to the load and the local path, the ID lists, and the
// aggregate the progress and the statistics are built from.
#include "remotesupport/CAutoDownloadManager.h"

#include "data/LegacyFileInfoGroup.h"
#include "support/FileInfoBlock.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

namespace autodownloadmanagertest {
namespace {

using rddatatransceiver::LegacyFileLoad;
using rdremotesupport::AutoDownloadState;
using rdremotesupport::CAutoDownloadManager;
using Ids = std::vector<uint32_t>;
using State = AutoDownloadState;

rddatatransceiver::LegacyFileInfoGroup Files(const Ids& ids, uint64_t size = 1000)
{
    std::vector<rdtest::FileOffer> offers;
    for (const uint32_t id : ids)
        offers.push_back({id, 0, size, L"file" + std::to_wstring(id)});
    return rdtest::FileOfferGroup(offers);
}

// Brings file 1 of a fresh manager to the state through the moves that reach it.
void Reach(CAutoDownloadManager& manager, State state)
{
    manager.AddRemoteFiles(Files({1}));
    switch (state) {
    case State::Conflicted:
        manager.MarkConflicted(1, L"");
        break;
    case State::Scheduled:
    case State::Running:
        manager.ScheduleTransfer(1);
        if (state == State::Running)
            manager.StartTransfer(1, LegacyFileLoad(1000));
        break;
    case State::Success:
        manager.FinishTransfer(1, L"");
        break;
    case State::Skipped:
        manager.SkipTransfer(1);
        break;
    case State::Aborted:
        manager.AbortTransfer(1);
        break;
    default:
        break;
    }
    ASSERT_EQ(manager.GetFileInfo(1).state, state);
}

TEST(CAutoDownloadManagerTest, GuardedMovesByState)
{
    using Move = void (*)(CAutoDownloadManager&);
    const struct {
        const char* name;
        Move move;
    } moves[] = {
        {"ScheduleTransfer", [](CAutoDownloadManager& m) { m.ScheduleTransfer(1); }},
        {"MarkConflicted", [](CAutoDownloadManager& m) { m.MarkConflicted(1, L""); }},
        {"ResolveConflict", [](CAutoDownloadManager& m) { m.ResolveConflict(1); }},
        {"StartTransfer", [](CAutoDownloadManager& m) { m.StartTransfer(1, LegacyFileLoad(1000)); }},
        {"FinishTransfer", [](CAutoDownloadManager& m) { m.FinishTransfer(1, L""); }},
        {"SkipTransfer", [](CAutoDownloadManager& m) { m.SkipTransfer(1); }},
        {"AbortTransfer", [](CAutoDownloadManager& m) { m.AbortTransfer(1); }},
    };
    const State S = State::Success, K = State::Skipped, A = State::Aborted, R = State::Running, Sc = State::Scheduled,
                C = State::Conflicted, x = State::None;
    // The state each move leads to from the row's state; None: refused.
    const struct {
        State from;
        State to[7];
    } table[] = {
        {State::Offered, {Sc, C, x, x, S, K, A}},
        {State::Conflicted, {x, x, Sc, x, S, K, A}},
        {State::Scheduled, {x, x, x, R, S, K, A}},
        {State::Running, {x, x, x, x, S, K, A}},
        {State::Success, {x, x, x, x, x, x, x}},
        {State::Skipped, {x, x, x, x, x, x, x}},
        {State::Aborted, {x, x, x, x, x, x, x}},
    };
    for (const auto& row : table)
        for (std::size_t m = 0; m < std::size(moves); ++m) {
            SCOPED_TRACE(std::string(moves[m].name) + " from " + std::to_string(uint32_t(row.from)));
            CAutoDownloadManager manager;
            Reach(manager, row.from);
            rdtest::LogCapture log;
            moves[m].move(manager);
            const State expected = row.to[m] == x ? row.from : row.to[m];
            EXPECT_EQ(manager.GetFileInfo(1).state, expected);
            EXPECT_EQ(rdtest::CountContaining(log.Lines(), "invalid state transition"), row.to[m] == x ? 1 : 0);
        }
    // An unknown ID is refused the same way.
    CAutoDownloadManager manager;
    rdtest::LogCapture log;
    manager.ScheduleTransfer(9);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(),
                                      "CAutoDownloadManager::ScheduleTransfer: could not process file ID 9 - entry does "
                                      "not exist or invalid state transition!"),
              1);
}

TEST(CAutoDownloadManagerTest, MovesChangeLoadPathAndCurrentFile)
{
    CAutoDownloadManager manager;
    manager.AddRemoteFiles(Files({1, 2, 3}));
    // Not scheduled yet: the current file stays unset.
    manager.StartTransfer(1, LegacyFileLoad(1000));
    EXPECT_EQ(manager.GetAggregateInfo().GetCurrentFileName(), L"");

    manager.ScheduleTransfers({1, 2, 3});
    manager.StartTransfer(1, LegacyFileLoad(1000));
    manager.UpdateProgress(1, 4000);
    EXPECT_EQ(manager.GetFileInfo(1).load.GetDone(), 1000u) << "capped at the size";
    manager.FinishTransfer(1, L"/d");
    EXPECT_EQ(manager.GetFileInfo(1).file.GetPath(), L"/d");
    EXPECT_EQ(manager.GetAggregateInfo().GetCurrentFileName(), L"file1") << "the file started last";

    manager.StartTransfer(2, LegacyFileLoad(1000));
    manager.UpdateProgress(2, 500);
    manager.SkipTransfer(2);
    EXPECT_EQ(manager.GetFileInfo(2).load.GetDone(), 0u);
    // A skipped file counts neither its size nor its bytes.
    const auto aggregate = manager.GetAggregateInfo();
    EXPECT_EQ(aggregate.GetTotal(), 2000u);
    EXPECT_EQ(aggregate.GetDone(), 1000u);
    EXPECT_EQ(aggregate.GetCurrentFileName(), L"file2");

    manager.AbortAll();
    EXPECT_EQ(manager.GetAbortedFileIDs(), Ids{3});
    EXPECT_TRUE(manager.AreAllFinished());
}

TEST(CAutoDownloadManagerTest, OffersAndLists)
{
    CAutoDownloadManager manager;
    rdtest::LogCapture log;
    EXPECT_FALSE(manager.AreAllFinished());
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "there no auto-download handled files!"), 1);
    EXPECT_EQ(manager.AddRemoteFiles(Files({5, 0, 5})), Ids{5});
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "file info is invalid for fileID 0, cannot add"), 1);
    manager.ScheduleTransfer(5);
    EXPECT_EQ(manager.AddRemoteFiles(Files({5})), Ids{}) << "a known ID keeps its record";
    EXPECT_EQ(manager.GetFileInfo(5).state, State::Scheduled);

    EXPECT_EQ(manager.AddRemoteFiles(Files({9, 7})), (Ids{9, 7}));
    manager.ScheduleTransfers({9, 7});
    EXPECT_EQ(manager.GetScheduledFileIDs(), (Ids{5, 7, 9}));
    EXPECT_EQ(manager.GetScheduledFileIDs(1), Ids{5});
    const auto unknown = manager.GetFileInfo(42);
    EXPECT_EQ(unknown.file.GetID(), 0u);
    EXPECT_EQ(unknown.state, State::None);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "file info is invalid for fileID 42"), 1);
}

TEST(CAutoDownloadManagerTest, Aggregate)
{
    CAutoDownloadManager manager;
    manager.AddRemoteFiles(Files({1}, 2000));
    manager.AddRemoteFiles(Files({2, 3, 4}));
    manager.ScheduleTransfers({1, 2});
    manager.StartTransfer(1, LegacyFileLoad(2000));
    manager.UpdateProgress(1, 500);
    manager.FinishTransfer(2, L"");
    manager.MarkConflicted(3, L"");
    const auto aggregate = manager.GetAggregateInfo();
    EXPECT_EQ(aggregate.GetTotal(), 3000u);
    EXPECT_EQ(aggregate.GetDone(), 1500u);
    EXPECT_EQ(aggregate.GetPercent(), 50u);
    EXPECT_EQ(aggregate.fileCount, 4u);
    EXPECT_EQ(aggregate.running, 1u);
    EXPECT_EQ(aggregate.GetSucceededCount(), 1u);
    EXPECT_EQ(aggregate.conflicted, 1u);
    EXPECT_EQ(aggregate.offered, 1u);
    // All but the conflicted and the offered one.
    EXPECT_EQ(aggregate.GetFilesToTransfer(), 2u);

    // The sums kept through the moves are those of a walk over the records.
    manager.AbortAll();
    uint64_t total = 0, done = 0;
    for (const uint32_t id : {1, 2, 3, 4}) {
        const auto info = manager.GetFileInfo(id);
        if (info.state != State::Conflicted && info.state != State::Offered && info.state != State::Skipped) {
            total += info.load.GetTotal();
            done += info.load.GetDone();
        }
    }
    const auto after = manager.GetAggregateInfo();
    EXPECT_EQ(after.GetTotal(), total);
    EXPECT_EQ(after.GetDone(), done);
    EXPECT_EQ(after.GetAbortedCount(), 3u);
    EXPECT_EQ(after.conflicted + after.offered + after.running, 0u);

    const auto empty = CAutoDownloadManager().GetAggregateInfo();
    EXPECT_EQ(empty.fileCount, 0u);
    EXPECT_EQ(empty.GetPercent(), 0u);
}

} // namespace
} // namespace autodownloadmanagertest
