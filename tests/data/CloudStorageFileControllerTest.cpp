#include "data/CloudStorageFileController.h"

#include "data/CloudFileListCommands.h"
#include "data/CloudStorageFileInfo.h"
#include "data/CloudStorageFileInfoTransceiver.h"
#include "data/FileInfoOptions.h"
#include "data/FileShareControllerFixture.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <list>

namespace cloudstoragefilecontrollertest {
namespace {

namespace cs = rddatatransceiver::CloudStorage;
namespace fs = rddatatransceiver::FileSharing;
using fs::FileInfoOptions;
using fs::FSFileInfoEvent;
using fs::FSFileState;
using fs::FSUpdateEvent;
using rdtest::Added;
using rdtest::FileEvent;
using rdtest::Update;
using Side = rdtest::PseudoSocketPair::Side;

// A download the test ends; it records its start and its cancel.
class ScriptedDownload : public cs::CloudStorageFileDownload {
public:
    using CloudStorageFileDownload::CloudStorageFileDownload;
    using CloudStorageFileDownload::OnFinished;
    using CloudStorageFileDownload::OnProgress;
    void Cancel() override
    {
        ++cancels;
        OnCanceled();
    }
    int cancels = 0;

protected:
    void StartTransfer() override {}
};

class ScriptedFactory : public cs::ICloudStorageFileDownloadFactory {
public:
    std::shared_ptr<cs::CloudStorageFileDownload> CreateDownload(const std::shared_ptr<cs::CloudStorageFileInfo>& file) override
    {
        made.push_back(std::make_shared<ScriptedDownload>(file));
        made.back()->Init();
        return made.back();
    }
    std::vector<std::shared_ptr<ScriptedDownload>> made;
};

class CloudStorageFileControllerTest : public rdtest::FileShareControllerFixture {
protected:
    void SetUp() override
    {
        FileShareControllerFixture::SetUp();
        for (const Side side : {Side::A, Side::B}) {
            clouds[side] = managers[side]->GetCloudStorageFileController();
            clouds[side]->RegisterObserver(cloudObservers[side]);
            clouds[side]->SetDownloadFactory(factory);
            // Both may share.
            for (const Side owner : {Side::A, Side::B})
                pair[side].manager->AddParticipantRights(pair[owner].participant, fs::kFileBoxRightCategory,
                                                         fs::kRightDownload | fs::kRightShare);
        }
        for (const Side side : {Side::A, Side::B})
            for (const Side owner : {Side::A, Side::B})
                ASSERT_TRUE(Pump([&] { return HasShareRight(side, owner); }));
    }
    void TearDown() override
    {
        // The delivery thread reads clouds[] until the pair is idle and its handlers are gone.
        FileShareControllerFixture::TearDown();
        clouds[0].reset();
        clouds[1].reset();
    }
    bool Received(Side side, const std::shared_ptr<rdhelper::BCommand>& command) override
    {
        if (command->GetType() == cs::kTypeCloudFileList) {
            ++listsReceived[side];
            if (clouds[side])
                clouds[side]->GetFileInfoTransceiver()->OnCommandReceived(command);
            return true;
        }
        return FileShareControllerFixture::Received(side, command);
    }

    static cs::CloudFileInfo Pick(const std::wstring& name, uint64_t size = 10)
    {
        return {name, size, L"https://cloud.example/" + name, L"box", {}};
    }
    void PickOnA(std::list<cs::CloudFileInfo> picks)
    {
        clouds[Side::A]->AddCloudFiles(picks);
    }
    uint32_t CloudIdOf(Side side, const std::wstring& name)
    {
        for (const auto& file : clouds[side]->GetFileInfos())
            if (file->GetFileName() == name)
                return file->GetID();
        return 0;
    }
    bool HasShareRight(Side at, Side owner)
    {
        return pair[at].manager->HasRights(pair[owner].participant, fs::kFileBoxRightCategory, fs::kRightShare);
    }
    void RaiseParticipantEvent(Side at, rdshared::eEventType type, Side participant)
    {
        auto properties = std::make_shared<rdshared::CEventProperties>();
        properties->SetInt(rdshared::EventParam::SessionID, int32_t(pair[at].params->SessionID.load()));
        properties->SetInt64(rdshared::EventParam::ParticipantID, int64_t(pair[participant].participant.ToUInt64()));
        rdshared::CEventHub::GetInstance()->RaiseEvent(type, properties);
    }

    std::shared_ptr<ScriptedFactory> factory = std::make_shared<ScriptedFactory>();
    std::shared_ptr<cs::CloudStorageFileController> clouds[2];
    std::shared_ptr<rdtest::RecordingObserver> cloudObservers[2] = {std::make_shared<rdtest::RecordingObserver>(),
                                                                     std::make_shared<rdtest::RecordingObserver>()};
    // Counted on the pair's delivery thread.
    std::atomic<int> listsReceived[2] = {0, 0};
};

TEST_F(CloudStorageFileControllerTest, PicksReachTheOthersOnceAndAPickAlreadySharedIsTakenOut)
{
    PickOnA({Pick(L"a.pdf"), Pick(L"b.pdf")});
    ASSERT_TRUE(Pump([&] { return clouds[Side::B]->GetFileInfos().size() == 2; }));
    const uint32_t onA = CloudIdOf(Side::A, L"a.pdf");
    EXPECT_EQ(clouds[Side::A]->GetFileOptions(onA).options, FileInfoOptions::CanStopSharing);
    const uint32_t onB = CloudIdOf(Side::B, L"a.pdf");
    EXPECT_EQ(clouds[Side::B]->GetFileOptions(onB).options, FileInfoOptions::CanDownload);
    EXPECT_EQ(clouds[Side::B]->GetFileInfo(onB)->GetOwner(), pair[Side::A].participant);

    std::list<cs::CloudFileInfo> again{Pick(L"a.pdf"), Pick(L"c.pdf")};
    clouds[Side::A]->AddCloudFiles(again);
    EXPECT_EQ(again.size(), 1u);
    ASSERT_TRUE(Pump([&] { return clouds[Side::B]->GetFileInfos().size() == 3; }));
    EXPECT_TRUE(cloudObservers[Side::B]->Saw(FileEvent(FSFileInfoEvent::FileChanged, onB)))
        << "a file listed again is changed, not added";
}

TEST_F(CloudStorageFileControllerTest, AJoinerReceivesTheOwnListOnceAndNothingComesWithoutOwnFiles)
{
    RaiseParticipantEvent(Side::A, rdshared::EVENT_MEETING_NEW_PARTICIPANT, Side::B);
    ASSERT_TRUE(pair.WaitUntilIdle());
    EXPECT_EQ(listsReceived[Side::B].load(), 0);

    PickOnA({Pick(L"a.pdf")});
    ASSERT_TRUE(Pump([&] { return listsReceived[Side::B] == 1; }));
    RaiseParticipantEvent(Side::A, rdshared::EVENT_MEETING_NEW_PARTICIPANT, Side::B);
    RaiseParticipantEvent(Side::A, rdshared::EVENT_MEETING_NEW_PARTICIPANT, Side::A);
    ASSERT_TRUE(Pump([&] { return listsReceived[Side::B] == 2; }));
    ASSERT_TRUE(pair.WaitUntilIdle());
    EXPECT_EQ(listsReceived[Side::B].load(), 2) << "one list for the joiner, none for the own join";
    EXPECT_EQ(listsReceived[Side::A].load(), 0);
}

TEST_F(CloudStorageFileControllerTest, CloudPicksCountTowardTheSessionsTenFiles)
{
    std::list<std::filesystem::path> nine;
    for (int i = 0; i < 9; ++i)
        nine.push_back(File("f" + std::to_string(i)));
    controllers[Side::A]->ShareFiles(nine);
    ASSERT_TRUE(Pump([&] { return managers[Side::A]->GetFileBox()->GetInstance()->GetLocalFileInfos().Size() == 9; }));
    PickOnA({Pick(L"x"), Pick(L"y")});
    EXPECT_TRUE(cloudObservers[Side::A]->Saw(Update(FSUpdateEvent::TooManyFiles)));
    EXPECT_TRUE(clouds[Side::A]->GetFileInfos().empty());
    PickOnA({Pick(L"x")});
    EXPECT_EQ(clouds[Side::A]->GetFileInfos().size(), 1u);
    std::list<std::filesystem::path> more{File("g")};
    controllers[Side::A]->ShareFiles(more);
    EXPECT_TRUE(observers[Side::A]->Saw(Update(FSUpdateEvent::TooManyFiles)));

    // The others' cloud files take nothing of this side's room.
    std::list<cs::CloudFileInfo> bs{Pick(L"b1"), Pick(L"b2"), Pick(L"b3")};
    clouds[Side::B]->AddCloudFiles(bs);
    ASSERT_TRUE(Pump([&] { return clouds[Side::A]->GetFileInfos().size() == 4; }));
    EXPECT_EQ(clouds[Side::A]->GetSharedFileCount(int32_t(pair[Side::A].params->SessionID.load())), 10);
}

TEST_F(CloudStorageFileControllerTest, ADownloadOntoAnExistingFileWaitsForConfirmationAndACancelMakesItAvailable)
{
    PickOnA({Pick(L"a.pdf")});
    uint32_t id = 0;
    ASSERT_TRUE(Pump([&] { return (id = CloudIdOf(Side::B, L"a.pdf")) != 0; }));
    std::ofstream(download.Path() / "a.pdf") << "mine";
    cloudObservers[Side::B]->reports.clear();
    clouds[Side::B]->DoStartDownload(id, download.Path(), false);
    EXPECT_EQ(cloudObservers[Side::B]->reports,
              (std::vector<rdtest::Report>{FileEvent(FSFileInfoEvent::FileChanged, id),
                                           FileEvent(FSFileInfoEvent::FileExists, id)}));
    EXPECT_TRUE(factory->made.empty());
    EXPECT_EQ(clouds[Side::B]->GetFileInfo(id)->GetLocalPath(), (download.Path() / "a.pdf").string());

    rdtest::LogCapture log;
    clouds[Side::B]->DoStartDownload(id, download.Path(), true);
    ASSERT_EQ(factory->made.size(), 1u);
    EXPECT_EQ(clouds[Side::B]->GetFileInfo(id)->GetState(), int32_t(FSFileState::Downloading));
    factory->made[0]->OnProgress(40);
    loop->RunPending();
    EXPECT_EQ(clouds[Side::B]->GetProgress(id), 40);
    EXPECT_EQ(clouds[Side::B]->GetFileOptions(id).options, FileInfoOptions::CanCancel);
    clouds[Side::B]->CancelDownload(id);
    loop->RunPending();
    EXPECT_EQ(factory->made[0]->cancels, 1);
    EXPECT_EQ(clouds[Side::B]->GetFileInfo(id)->GetState(), int32_t(FSFileState::Available));
    EXPECT_EQ(clouds[Side::B]->GetFileInfo(id)->GetLocalPath(), "");
    EXPECT_NE(log.Text().find("CloudFileDownload: Downloading file(ID: " + std::to_string(id) + ") was canceled."),
              std::string::npos);
}

TEST_F(CloudStorageFileControllerTest, ADownloadedFileOutlivesItsOwnersLeavingAndTheOthersGo)
{
    PickOnA({Pick(L"a.pdf"), Pick(L"b.pdf")});
    ASSERT_TRUE(Pump([&] { return clouds[Side::B]->GetFileInfos().size() == 2; }));
    const uint32_t kept = CloudIdOf(Side::B, L"a.pdf");
    const uint32_t gone = CloudIdOf(Side::B, L"b.pdf");
    clouds[Side::B]->DoStartDownload(kept, download.Path(), false);
    ASSERT_EQ(factory->made.size(), 1u);
    factory->made[0]->OnFinished();
    loop->RunPending();
    EXPECT_EQ(clouds[Side::B]->GetFileInfo(kept)->GetState(), int32_t(FSFileState::Downloaded));
    EXPECT_EQ(clouds[Side::B]->GetProgress(kept), 100);

    RaiseParticipantEvent(Side::B, rdshared::EVENT_MEETING_REMOVED_PARTICIPANT, Side::A);
    loop->RunPending();
    EXPECT_TRUE(cloudObservers[Side::B]->Saw(FileEvent(FSFileInfoEvent::FileRemoved, gone)));
    EXPECT_FALSE(cloudObservers[Side::B]->Saw(FileEvent(FSFileInfoEvent::FileRemoved, kept)));
    EXPECT_EQ(clouds[Side::B]->GetFileInfos().size(), 1u);
}

TEST_F(CloudStorageFileControllerTest, ListsWithoutTheShareRightAndNamesThatAreNoPlainFileNameAreRefused)
{
    rdtest::LogCapture log;
    pair[Side::B].manager->RemoveParticipantRights(pair[Side::A].participant, fs::kFileBoxRightCategory,
                                                   fs::kRightShare);
    ASSERT_TRUE(Pump([&] { return !HasShareRight(Side::B, Side::A); }));
    PickOnA({Pick(L"a.pdf")});
    ASSERT_TRUE(Pump([&] { return listsReceived[Side::B] == 1; }));
    ASSERT_TRUE(Pump([&] { return log.Text().find("refused: no share right") != std::string::npos; }));
    EXPECT_TRUE(clouds[Side::B]->GetFileInfos().empty());

    pair[Side::B].manager->AddParticipantRights(pair[Side::A].participant, fs::kFileBoxRightCategory, fs::kRightShare);
    ASSERT_TRUE(Pump([&] { return HasShareRight(Side::B, Side::A); }));
    for (const std::wstring& name : std::vector<std::wstring>{L"../x", L"/etc/passwd", L"a/b", std::wstring(L"n\0ul", 4), L".."})
        clouds[Side::B]->OnCloudFilesReceived({{name, 1, L"https://cloud.example/x", L"", pair[Side::A].participant}},
                                              pair[Side::A].participant);
    clouds[Side::B]->OnCloudFilesReceived({{std::wstring(600, L'n'), 1, L"https://cloud.example/x", L"",
                                            pair[Side::A].participant}},
                                          pair[Side::A].participant);
    loop->RunPending();
    EXPECT_TRUE(clouds[Side::B]->GetFileInfos().empty());

    // A list of many such names, sent again, leaves a bounded number of lines.
    const std::vector<cs::CloudFileInfo> flood(500, {L"../x", 1, L"https://cloud.example/x", L"",
                                                   pair[Side::A].participant});
    clouds[Side::B]->OnCloudFilesReceived(flood, pair[Side::A].participant);
    clouds[Side::B]->OnCloudFilesReceived(flood, pair[Side::A].participant);
    loop->RunPending();
    std::size_t refusals = 0;
    for (const std::string& line : log.Lines())
        refusals += line.find("refused: no plain file name") != std::string::npos;
    EXPECT_LE(refusals, 10u);
}

TEST_F(CloudStorageFileControllerTest, LosingTheRightsCancelsDownloadsAndUnsharesTheOwnPicks)
{
    PickOnA({Pick(L"a.pdf")});
    std::list<cs::CloudFileInfo> own{Pick(L"mine.pdf")};
    clouds[Side::B]->AddCloudFiles(own);
    uint32_t id = 0;
    ASSERT_TRUE(Pump([&] { return (id = CloudIdOf(Side::B, L"a.pdf")) != 0; }));
    ASSERT_TRUE(Pump([&] { return CloudIdOf(Side::A, L"mine.pdf") != 0; }));
    clouds[Side::B]->DoStartDownload(id, download.Path(), false);
    RaiseRights(Side::B, 0);
    loop->RunPending();
    ASSERT_EQ(factory->made.size(), 1u);
    EXPECT_EQ(factory->made[0]->cancels, 1);
    EXPECT_EQ(clouds[Side::B]->GetFileInfo(id)->GetState(), int32_t(FSFileState::Available));
    EXPECT_TRUE(cloudObservers[Side::B]->Saw(Update(FSUpdateEvent::RightsChanged)));
    ASSERT_TRUE(Pump([&] { return CloudIdOf(Side::A, L"mine.pdf") == 0; })) << "the emptied list reached A";
}

} // namespace
} // namespace cloudstoragefilecontrollertest
