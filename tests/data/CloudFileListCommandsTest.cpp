#include "data/CloudFileListCommands.h"

#include "core/BCommand.h"
#include "data/CloudStorageFileDownload.h"
#include "data/CloudStorageFileInfo.h"

#include <gtest/gtest.h>

#include <vector>

namespace cloudfilelistcommandstest {
namespace {

namespace cs = rddatatransceiver::CloudStorage;
using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;

const ParticipantIdentifier kSender{0x51, 7};

cs::CloudFiles Files(std::initializer_list<std::tuple<std::wstring, uint64_t, std::wstring>> entries)
{
    cs::CloudFiles files;
    for (const auto& [name, size, url] : entries)
        files.push_back(std::make_shared<cs::CloudStorageFileInfo>(name, size, url, ParticipantIdentifier{}));
    return files;
}

cs::CloudFileInfo Record(const std::wstring& name, uint64_t size, const std::wstring& url)
{
    return {name, size, url, L"", kSender};
}

// The command as it arrives: serialized and read again.
BCommand Received(const BCommand& command) { return BCommand::FromBuffer(command.Serialize()); }

rdhelper::ByteArrayTuple Entry(const BCommand& command) { return command.Serialize(); }

TEST(CloudFileListCommandsTest, AListReadsBackInItsOrderWithTheSenderAsOwner)
{
    const auto command = cs::BuildFileListCommand(
        Files({{L"a.pdf", 12, L"https://c.example/a"}, {L"b c.txt", 1ull << 40, L"https://c.example/b?x=1"}}));
    EXPECT_EQ(command->GetType(), cs::kTypeCloudFileList);
    EXPECT_EQ(command->GetParamU8(BCommand::ParamCommandClass).value, BCommand::ClassSession);
    EXPECT_EQ(command->GetParamU32(BCommand::ParamStreamSelector).value, cs::kAddressedToAll);
    EXPECT_FALSE(command->HasParam(BCommand::ParamTargetParticipant));
    EXPECT_EQ(cs::ParseFileListCommand(Received(*command), kSender),
              (std::vector<cs::CloudFileInfo>{Record(L"a.pdf", 12, L"https://c.example/a"),
                                              Record(L"b c.txt", 1ull << 40, L"https://c.example/b?x=1")}));
}

TEST(CloudFileListCommandsTest, AnEmptyListHasNoFilesAndAListForOneNamesItsParticipant)
{
    const auto empty = cs::BuildFileListCommand({});
    EXPECT_FALSE(empty->HasParam(cs::kParamCloudFiles));
    EXPECT_TRUE(cs::ParseFileListCommand(Received(*empty), kSender).empty());

    const ParticipantIdentifier target{0x99, 3};
    const auto one = cs::BuildFileListCommandFor(Files({{L"x", 1, L"https://h/x"}}), target);
    EXPECT_EQ(one->GetParamU32(BCommand::ParamStreamSelector).value, cs::kAddressedToOne);
    EXPECT_EQ(ParticipantIdentifier::FromBuffer(one->GetParam(BCommand::ParamTargetParticipant)), target);
    EXPECT_EQ(cs::ParseFileListCommand(Received(*one), kSender).size(), 1u);
}

TEST(CloudFileListCommandsTest, EntriesOtherThanFilesAndWhatDoesNotParseAreSkipped)
{
    BCommand file(cs::kTypeCloudFile, BCommand::ClassSession);
    file.SetParamString(cs::kParamCloudFileName, L"kept");
    file.SetParamUInt64(cs::kParamCloudFileSize, 5);
    file.SetParamString(cs::kParamCloudFileUrl, L"https://h/k");
    BCommand other(42, BCommand::ClassSession);
    other.SetParamString(cs::kParamCloudFileName, L"junk");
    rdhelper::ByteArrayTuple garbage = rdhelper::ByteArrayTuple::Allocate(3);
    garbage.data[0] = 1;
    garbage.data[1] = 2;
    garbage.data[2] = 3;
    BCommand list(cs::kTypeCloudFileList, BCommand::ClassSession);
    const std::vector<rdhelper::ByteArrayTuple> entries{Entry(other), garbage, Entry(file)};
    list.AddParamVector(cs::kParamCloudFiles, entries, [](const rdhelper::ByteArrayTuple& entry) { return entry; });
    EXPECT_EQ(cs::ParseFileListCommand(Received(list), kSender),
              (std::vector<cs::CloudFileInfo>{Record(L"kept", 5, L"https://h/k")}));

    // A list that runs past its parameter, and a command of another type, give nothing.
    BCommand cut(cs::kTypeCloudFileList, BCommand::ClassSession);
    const uint8_t runsPast[] = {0xff, 0xff, 0, 0, 1};
    cut.SetParam(cs::kParamCloudFiles, runsPast, sizeof runsPast);
    EXPECT_TRUE(cs::ParseFileListCommand(cut, kSender).empty());
    list.SetType(87);
    EXPECT_TRUE(cs::ParseFileListCommand(list, kSender).empty());
}

TEST(CloudFileListCommandsTest, AListIsReadUpToItsBoundOfFiles)
{
    cs::CloudFiles files;
    for (std::size_t i = 0; i < cs::kMaxCloudFilesPerList + 5; ++i)
        files.push_back(std::make_shared<cs::CloudStorageFileInfo>(L"f" + std::to_wstring(i), i, L"https://h/f",
                                                                   ParticipantIdentifier{}));
    const auto read = cs::ParseFileListCommand(Received(*cs::BuildFileListCommand(files)), kSender);
    ASSERT_EQ(read.size(), cs::kMaxCloudFilesPerList);
    EXPECT_EQ(read.back().fileName, L"f999");
}

TEST(CloudStorageFileInfoTest, TheSameFileNeedsEqualUrlOwnerSizeAndNameAndTheFolderIsThePathsParent)
{
    const cs::CloudStorageFileInfo file(L"a.txt", 3, L"https://h/a", kSender);
    EXPECT_TRUE(file.IsSameFile(Record(L"a.txt", 3, L"https://h/a")));
    EXPECT_FALSE(file.IsSameFile({L"a.txt", 3, L"https://h/a", L"", ParticipantIdentifier{}}));
    EXPECT_FALSE(file.IsSameFile(Record(L"A.txt", 3, L"https://h/a")));
    EXPECT_FALSE(file.IsSameFile(Record(L"a.txt", 4, L"https://h/a")));
    EXPECT_FALSE(file.IsSameFile(Record(L"a.txt", 3, L"https://h/b")));

    auto stored = std::make_shared<cs::CloudStorageFileInfo>(L"a.txt", 3, L"https://h/a", kSender);
    EXPECT_EQ(stored->GetDirectory(), "");
    stored->SetLocalPath("/d/e/a.txt");
    const cs::CloudStorageFileInfo snapshot{std::shared_ptr<const cs::CloudStorageFileInfo>(stored)};
    EXPECT_EQ(snapshot.GetID(), stored->GetID());
    EXPECT_EQ(snapshot.GetDirectory(), "/d/e");
    EXPECT_EQ(snapshot.GetDownloadUrl(), L"https://h/a");
}

// A download whose transfer the test plays.
class PlayedDownload : public cs::CloudStorageFileDownload {
public:
    using CloudStorageFileDownload::CloudStorageFileDownload;
    using CloudStorageFileDownload::OnCanceled;
    using CloudStorageFileDownload::OnFinished;
    using CloudStorageFileDownload::OnProgress;
    void Cancel() override { OnCanceled(); }
    int started = 0;

protected:
    void StartTransfer() override { ++started; }
};

TEST(CloudStorageFileDownloadTest, ProgressIsReportedWhenItGrowsAndTheEndIsAppliedWhereTheStateLives)
{
    auto file = std::make_shared<cs::CloudStorageFileInfo>(L"a", 10, L"https://h/a", kSender);
    auto download = std::make_shared<PlayedDownload>(file);
    std::vector<cs::DownloadEvent> events;
    download->SetEventCallback([&](uint32_t id, cs::DownloadEvent event) {
        EXPECT_EQ(id, file->GetID());
        events.push_back(event);
    });
    download->Start("/t/a");
    EXPECT_EQ(file->GetState(), int32_t(rddatatransceiver::FileSharing::FSFileState::Downloading));
    EXPECT_EQ(file->GetLocalPath(), "/t/a");
    EXPECT_EQ(download->started, 1);
    for (const int percent : {30, 30, 20, 45, 99})
        download->OnProgress(percent);
    download->OnFinished();
    EXPECT_EQ(download->GetProgress(), 100);
    using E = cs::DownloadEvent;
    EXPECT_EQ(events, (std::vector<E>{E::DownloadStarted, E::DownloadProgress, E::DownloadProgress,
                                      E::DownloadProgress, E::DownloadFinished}));
    EXPECT_EQ(file->GetState(), int32_t(rddatatransceiver::FileSharing::FSFileState::Downloading))
        << "the transfer's thread changes no state";
    download->ApplyEnd(E::DownloadFinished);
    EXPECT_EQ(file->GetState(), int32_t(rddatatransceiver::FileSharing::FSFileState::Downloaded));

    download->OnCanceled();
    download->ApplyEnd(E::DownloadCanceled);
    EXPECT_EQ(file->GetState(), int32_t(rddatatransceiver::FileSharing::FSFileState::Available));
    EXPECT_EQ(file->GetLocalPath(), "");

    // Without a callback, or once the file is gone, nothing is reported.
    events.clear();
    download->ResetEventCallback();
    download->OnProgress(50);
    download->SetEventCallback([&](uint32_t, cs::DownloadEvent event) { events.push_back(event); });
    file.reset();
    download->OnFinished();
    download->OnCanceled();
    download->Start("/t/b");
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(download->started, 1);
}

} // namespace
} // namespace cloudfilelistcommandstest
