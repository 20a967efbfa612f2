#include "data/DTFileController.h"

#include "core/TextConversion.h"
#include "data/FSFileInfo.h"
#include "data/FileInfoOptions.h"
#include "data/FormatByteCount.h"
#include "data/IDataTransceiverInstanceFileBox.h"
#include "data/LegacyFileInfoGroup.h"
#include "data/FileShareControllerFixture.h"
#include "support/FileSha256.h"

#include <gtest/gtest.h>

#include <list>

namespace dtfilecontrollertest {
namespace {

namespace fs = rddatatransceiver::FileSharing;
using fs::FileInfoOptions;
using fs::FSFileInfoEvent;
using fs::FSFileState;
using fs::FSUpdateEvent;
using rdtest::Added;
using rdtest::FileEvent;
using rdtest::Update;
using Side = rdtest::PseudoSocketPair::Side;

TEST(FormatByteCountTest, DividesWhileAThousandTwentyFourRemainsAndNamesTheUnit)
{
    EXPECT_EQ(rddatatransceiver::FormatByteCount(0), L"0 byte");
    EXPECT_EQ(rddatatransceiver::FormatByteCount(1023), L"1023 byte");
    EXPECT_EQ(rddatatransceiver::FormatByteCount(1024), L"1 KB");
    EXPECT_EQ(rddatatransceiver::FormatByteCount(26214400), L"25 MB");
    EXPECT_EQ(rddatatransceiver::FormatByteCount(2147483648ull), L"2 GB");
    EXPECT_EQ(rddatatransceiver::FormatByteCount(~0ull), L"16383 PB");
}

class DTFileControllerTest : public rdtest::FileShareControllerFixture {
protected:
    std::shared_ptr<rddatatransceiver::IDataTransceiverInstanceFileBox> Instance(Side side)
    {
        return managers[side]->GetFileBox()->GetInstance();
    }
    uint32_t LocalCount(Side side) { return Instance(side)->GetLocalFileInfos().Size(); }
    std::list<std::filesystem::path> Files(const std::string& prefix, int count)
    {
        std::list<std::filesystem::path> paths;
        for (int i = 0; i < count; ++i)
            paths.push_back(File(prefix + std::to_string(i) + ".txt"));
        return paths;
    }
    // Shares one file from A and waits until B lists it; its identifier on B.
    uint32_t ShareFromA(const std::string& name, std::size_t size = 0)
    {
        std::list<std::filesystem::path> paths{File(name, size)};
        controllers[Side::A]->ShareFiles(paths);
        uint32_t id = 0;
        EXPECT_TRUE(Pump([&] { return (id = IdOf(Side::B, rdhelper::Utf8ToWString(name))) != 0; }));
        return id;
    }
};

TEST_F(DTFileControllerTest, TheSessionSharesAtMostTenFilesAndAPathAlreadySharedIsTakenOut)
{
    auto eight = Files("f", 8);
    controllers[Side::A]->ShareFiles(eight);
    ASSERT_TRUE(Pump([&] { return LocalCount(Side::A) == 8; }));

    auto three = Files("g", 3);
    controllers[Side::A]->ShareFiles(three);
    loop->RunPending();
    EXPECT_TRUE(observers[Side::A]->Saw(Update(FSUpdateEvent::TooManyFiles)));
    EXPECT_EQ(three.size(), 3u) << "nothing taken out of a refused list";
    EXPECT_EQ(LocalCount(Side::A), 8u);

    auto two = Files("h", 2);
    controllers[Side::A]->ShareFiles(two);
    ASSERT_TRUE(Pump([&] { return LocalCount(Side::A) == 10; }));
    ASSERT_TRUE(Pump([&] { return controllers[Side::B]->GetFileInfos().size() == 10; }));

    // Each own file is listed with the own options; one shared again is taken out of the list.
    const uint32_t own = IdOf(Side::A, L"f0.txt");
    ASSERT_NE(own, 0u);
    EXPECT_EQ(controllers[Side::A]->GetFileOptions(own).options, FileInfoOptions::CanStopSharing | FileInfoOptions::IsOwnFile);
    std::list<std::filesystem::path> again{shared.Path() / "f0.txt"};
    controllers[Side::A]->StopSharing(IdOf(Side::A, L"h1.txt"));
    ASSERT_TRUE(Pump([&] { return LocalCount(Side::A) == 9; }));
    controllers[Side::A]->ShareFiles(again);
    EXPECT_TRUE(again.empty());
}

TEST_F(DTFileControllerTest, AFileDownloadedHereOutlivesItsOwnersUnsharingWhileTheOthersGo)
{
    const uint32_t kept = ShareFromA("kept.bin", 300000);
    const uint32_t other = ShareFromA("other.txt");
    ASSERT_NE(kept, 0u);
    EXPECT_EQ(controllers[Side::B]->GetFileOptions(kept).options, FileInfoOptions::CanDownload);
    EXPECT_TRUE(observers[Side::B]->Saw(Added(kept)));

    controllers[Side::B]->DoStartDownload(kept, download.Path(), false);
    ASSERT_TRUE(Pump([&] { return StateOf(Side::B, kept) == int32_t(FSFileState::Downloaded); }));
    const auto local = download.Path() / "kept.bin";
    EXPECT_EQ(rdtest::Sha256Of(local), rdtest::Sha256Of(shared.Path() / "kept.bin"));
    EXPECT_EQ(controllers[Side::B]->GetProgress(kept), 100);
    EXPECT_EQ(controllers[Side::B]->GetFileOptions(kept).options,
              FileInfoOptions::CanOpen | FileInfoOptions::CanShowInFolder);
    EXPECT_TRUE(observers[Side::B]->Saw(FileEvent(FSFileInfoEvent::FileChanged, kept)));

    for (const std::wstring name : {L"kept.bin", L"other.txt"})
        controllers[Side::A]->StopSharing(IdOf(Side::A, name));
    ASSERT_TRUE(Pump([&] { return observers[Side::B]->Saw(FileEvent(FSFileInfoEvent::FileRemoved, other)); }));
    EXPECT_FALSE(observers[Side::B]->Saw(FileEvent(FSFileInfoEvent::FileRemoved, kept)));
    EXPECT_EQ(StateOf(Side::B, kept), int32_t(FSFileState::Downloaded));
    EXPECT_EQ(controllers[Side::A]->GetFileInfos().size(), 0u);

    // Its local copy gone, it may be downloaded again while it still reads as downloaded.
    std::filesystem::remove(local);
    EXPECT_EQ(controllers[Side::B]->GetFileOptions(kept).options, FileInfoOptions::CanDownload);
    EXPECT_EQ(controllers[Side::B]->GetProgress(kept), 100);
}

TEST_F(DTFileControllerTest, AnExistingTargetIsReportedChangedThenExistingAndReplacedOnlyWhenConfirmed)
{
    const uint32_t id = ShareFromA("same.txt", 5000);
    std::ofstream(download.Path() / "same.txt") << "mine";
    observers[Side::B]->reports.clear();

    controllers[Side::B]->DoStartDownload(id, download.Path(), false);
    EXPECT_EQ(observers[Side::B]->reports, (std::vector<rdtest::Report>{FileEvent(FSFileInfoEvent::FileChanged, id),
                                                                       FileEvent(FSFileInfoEvent::FileExists, id)}));
    ASSERT_TRUE(pair.WaitUntilIdle());
    loop->RunPending();
    EXPECT_EQ(StateOf(Side::B, id), int32_t(FSFileState::Available)) << "nothing was requested";

    controllers[Side::B]->DoStartDownload(id, download.Path(), true);
    ASSERT_TRUE(Pump([&] { return StateOf(Side::B, id) == int32_t(FSFileState::Downloaded); }));
    EXPECT_EQ(rdtest::Sha256Of(download.Path() / "same.txt"), rdtest::Sha256Of(shared.Path() / "same.txt"));
}

TEST_F(DTFileControllerTest, LosingEveryRightStopsTheReceptionsAndTheOwnSharing)
{
    std::list<std::filesystem::path> own{File("bs.txt")};
    controllers[Side::B]->ShareFiles(own);
    ASSERT_TRUE(Pump([&] { return LocalCount(Side::B) == 1; }));
    const uint32_t id = ShareFromA("large.bin", 4 << 20);
    // A's third data packet is held, so the reception is still running when the rights go.
    const uint64_t held = pair.Delay(
        Side::A, [](const rdhelper::BCommand& command) { return command.GetType() == 63; }, 3);
    controllers[Side::B]->DoStartDownload(id, download.Path(), false);
    ASSERT_TRUE(Pump([&] { return StateOf(Side::B, id) == int32_t(FSFileState::Downloading); }));
    EXPECT_EQ(controllers[Side::B]->GetFileOptions(id).options, FileInfoOptions::CanCancel);

    // Rights of another participant or stream category change nothing.
    RaiseRights(Side::B, 0, Side::A);
    RaiseRights(Side::B, 0, Side::B, fs::kFileBoxRightCategory + 1);
    loop->RunPending();
    EXPECT_FALSE(observers[Side::B]->Saw(Update(FSUpdateEvent::RightsChanged)));

    RaiseRights(Side::B, 0);
    loop->RunPending();
    pair.Release(held);
    ASSERT_TRUE(Pump([&] { return StateOf(Side::B, id) == int32_t(FSFileState::Available); }));
    EXPECT_TRUE(observers[Side::B]->Saw(Update(FSUpdateEvent::RightsChanged)));
    ASSERT_TRUE(Pump([&] { return LocalCount(Side::B) == 0; }));
    ASSERT_TRUE(pair.WaitUntilIdle());
    // The stopped reception's file goes on the reception's own thread.
    EXPECT_TRUE(Pump([&] { return !std::filesystem::exists(download.Path() / "large.bin"); }));
}

TEST_F(DTFileControllerTest, WithoutOnlyTheShareRightTheOwnFilesGoAndDownloadsGoOn)
{
    std::list<std::filesystem::path> own{File("bs.txt")};
    controllers[Side::B]->ShareFiles(own);
    ASSERT_TRUE(Pump([&] { return LocalCount(Side::B) == 1; }));
    const uint32_t id = ShareFromA("a.bin", 200000);
    controllers[Side::B]->DoStartDownload(id, download.Path(), false);
    RaiseRights(Side::B, fs::kRightDownload);
    ASSERT_TRUE(Pump([&] { return StateOf(Side::B, id) == int32_t(FSFileState::Downloaded); }));
    ASSERT_TRUE(Pump([&] { return LocalCount(Side::B) == 0; }));
}

TEST_F(DTFileControllerTest, ResetFilesRemovesEveryFileTheDownloadedOnesToo)
{
    const uint32_t id = ShareFromA("r.txt");
    controllers[Side::B]->DoStartDownload(id, download.Path(), false);
    ASSERT_TRUE(Pump([&] { return StateOf(Side::B, id) == int32_t(FSFileState::Downloaded); }));
    observers[Side::B]->reports.clear();
    controllers[Side::B]->ResetFiles();
    loop->RunPending();
    EXPECT_EQ(observers[Side::B]->reports, (std::vector<rdtest::Report>{FileEvent(FSFileInfoEvent::FileRemoved, id)}));
    EXPECT_TRUE(controllers[Side::B]->GetFileInfos().empty());
    EXPECT_EQ(controllers[Side::B]->GetMaxFileSizeText(), L"25 MB");
}

TEST_F(DTFileControllerTest, TheManagerMakesTheControllersOfEachSetUpAndResetsTheOldOnesFiles)
{
    const uint32_t id = ShareFromA("m.txt");
    const auto cloud = managers[Side::B]->GetCloudStorageFileController();
    ASSERT_TRUE(cloud);
    observers[Side::B]->reports.clear();

    // A new set-up: the previous controller's list is emptied before its successor exists.
    managers[Side::B]->Init(nullptr, rddatatransceiver::DataTransceiverManager::kFlagFileBox);
    loop->RunPending();
    EXPECT_EQ(observers[Side::B]->reports, (std::vector<rdtest::Report>{FileEvent(FSFileInfoEvent::FileRemoved, id)}));
    EXPECT_TRUE(controllers[Side::B]->GetFileInfos().empty());
    ASSERT_TRUE(managers[Side::B]->GetFileController());
    EXPECT_NE(managers[Side::B]->GetFileController(), controllers[Side::B]);
    EXPECT_NE(managers[Side::B]->GetCloudStorageFileController(), cloud);

    // The session's end: the manager's last act resets its controller's files, the own ones too.
    const uint32_t own = IdOf(Side::A, L"m.txt");
    ASSERT_NE(own, 0u);
    observers[Side::A]->reports.clear();
    managers[Side::A].reset();
    loop->RunPending();
    EXPECT_TRUE(observers[Side::A]->Saw(FileEvent(FSFileInfoEvent::FileRemoved, own)));
    EXPECT_TRUE(controllers[Side::A]->GetFileInfos().empty());
}

} // namespace
} // namespace dtfilecontrollertest
