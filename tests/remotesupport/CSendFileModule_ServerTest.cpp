#include "remotesupport/CSendFileModule_Server.h"

#include "core/BCommand.h"
#include "support/FileInfoBlock.h"
#include "remotesupport/ISendFileModuleUIReceiver.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include <sys/stat.h>

namespace sendfilemoduleservertest {
namespace {

namespace fs = std::filesystem;
using FileInfoRecord = rdtest::FileOffer;
using rdhelper::BCommand;
using rdremotesupport::CSendFileModule_Server;
using rdremotesupport::SendFileNotificationInfo;

constexpr uint32_t kTransceiver = 0x1234;

class RecordingReceiver : public rdremotesupport::ISendFileModuleUIReceiver {
public:
    void UpdateProgressNotification(const SendFileNotificationInfo& info) override { infos.push_back(info); }
    void ShowError(const std::wstring& text) override { errors.push_back(text); }
    Answer AskOverwriteExistingFiles(const std::wstring&, uint32_t) override { return {kAnswerNone, false}; }
    Answer AskReceiveOfferedFiles(const std::wstring&, uint32_t, const std::wstring&) override
    {
        return {kAnswerNone, false};
    }
    void CloseOpenQuestions() override {}

    std::vector<SendFileNotificationInfo> infos;
    std::vector<std::wstring> errors;
};

BCommand Init(uint32_t id = kTransceiver, std::optional<uint8_t> feature = CSendFileModule_Server::kFeatureSendFile)
{
    BCommand command(CSendFileModule_Server::kCmdDataTransceiverInit, 4);
    command.SetParamU32(CSendFileModule_Server::kParamTransceiverId, id);
    if (feature)
        command.SetParamU8(CSendFileModule_Server::kParamFeature, *feature);
    return command;
}

BCommand Infos(const std::vector<FileInfoRecord>& files, uint32_t id = kTransceiver)
{
    const std::vector<uint8_t> block = rdtest::FileInfoBlock(files);
    BCommand command(CSendFileModule_Server::kCmdDataTransceiverInfos, 4);
    command.SetParamU32(CSendFileModule_Server::kParamTransceiverId, id);
    command.SetParam(CSendFileModule_Server::kParamFileList, block.data(), int32_t(block.size()));
    return command;
}

BCommand Chunk(uint32_t file, const std::string& data, bool end)
{
    BCommand command(CSendFileModule_Server::kCmdDataTransceiverChunks, 4);
    command.SetParamU32(CSendFileModule_Server::kParamTransceiverId, kTransceiver);
    command.SetParamU32(CSendFileModule_Server::kParamFileId, file);
    if (!data.empty())
        command.SetParam(CSendFileModule_Server::kParamData, data.data(), int32_t(data.size()));
    if (end)
        command.SetParamU8(CSendFileModule_Server::kParamEndOfFile, 1);
    return command;
}

std::string Contents(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every path below the folder, relative to it.
std::set<std::string> Tree(const fs::path& folder)
{
    std::set<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        paths.insert(fs::relative(entry.path(), folder).string());
    return paths;
}

class SendFileModuleServerTest : public testing::Test {
protected:
    SendFileModuleServerTest()
    {
        module->SetUIReceiver(receiver);
        module->SetExecutor([](std::function<void()> work) { work(); });
    }

    rdtest::ScratchFolder scratch;
    const fs::path downloads = scratch.Path() / "downloads";
    std::shared_ptr<RecordingReceiver> receiver = std::make_shared<RecordingReceiver>();
    std::shared_ptr<CSendFileModule_Server> module = std::make_shared<CSendFileModule_Server>(
        1, 0, std::weak_ptr<rdremotesupport::RSModuleManager_Base>(), downloads);
};

TEST_F(SendFileModuleServerTest, ReceivesOfferedFilesIntoTheDownloadFolder)
{
    EXPECT_FALSE(module->ProcessRDCommand(Infos({{1, 0, 3, L"a.txt"}}))) << "before the transceiver's init";
    ASSERT_TRUE(module->ProcessRDCommand(Init()));
    ASSERT_TRUE(module->ProcessRDCommand(Infos({{1, 0, 3, L"a.txt"}, {2, 0, 0, L"empty"}})));
    EXPECT_FALSE(module->ProcessRDCommand(Infos({{3, 0, 1, L"b"}}, kTransceiver + 1))) << "another transceiver";
    EXPECT_TRUE(module->ProcessRDCommand(Chunk(1, "ab", false)));
    EXPECT_TRUE(module->ProcessRDCommand(Chunk(1, "c", true)));
    EXPECT_TRUE(module->ProcessRDCommand(Chunk(2, "", true)));

    EXPECT_EQ(Contents(downloads / "a.txt"), "abc");
    EXPECT_EQ(Tree(downloads), (std::set<std::string>{"a.txt", "empty"}));
    EXPECT_TRUE(receiver->errors.empty());
    ASSERT_FALSE(receiver->infos.empty());
    EXPECT_EQ(receiver->infos.front().state, SendFileNotificationInfo::kRunning);
    EXPECT_TRUE(receiver->infos.front().canCancel);
    const SendFileNotificationInfo& last = receiver->infos.back();
    EXPECT_EQ(last.state, SendFileNotificationInfo::kFinished);
    EXPECT_TRUE(last.succeeded);
    EXPECT_EQ(last.targetFolder, downloads.wstring());
    EXPECT_EQ(last.filePath, (downloads / "a.txt").wstring());
}

TEST_F(SendFileModuleServerTest, OffersThatFailTheirChecksAreDeclinedWithTheirError)
{
    // Something a bad name could reach: a file beside the download folder, and a link inside it.
    std::ofstream(scratch.Path() / "outside") << "keep";
    fs::create_directories(downloads);
    fs::create_symlink(scratch.Path() / "outside", downloads / "link");
    std::ofstream(downloads / "there") << "old";
    const auto before = Tree(scratch.Path());

    const struct {
        FileInfoRecord file;
        const wchar_t* error;
    } cases[] = {
        {{1, 0, 1, L"../outside"}, L"is not a plain file name"},
        {{2, 0, 1, L"sub/x"}, L"is not a plain file name"},
        {{3, 0, 1, L".."}, L"is not a plain file name"},
        {{4, 0, 1, L"."}, L"is not a plain file name"},
        {{5, 0, 1, L""}, L"is not a plain file name"},
        {{6, 0, 1, L"..\\outside"}, L"is not a plain file name"},
        {{7, 0, 1, std::wstring(L"a\0b", 3)}, L"is not a plain file name"},
        {{8, 0, CSendFileModule_Server::kMaxFileSize + 1, L"big"}, L"larger than 2147483648 bytes"},
        {{9, rddatatransceiver::LegacyFileInfo::kDirectoryAttribute, 0, L"folder"}, L"only files are received"},
        {{10, 0, 4, L"link"}, L"has a file of that name"},
        {{11, 0, 4, L"there"}, L"has a file of that name"},
    };
    ASSERT_TRUE(module->ProcessRDCommand(Init()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.id);
        receiver->errors.clear();
        EXPECT_TRUE(module->ProcessRDCommand(Infos({c.file})));
        ASSERT_EQ(receiver->errors.size(), 1u);
        EXPECT_NE(receiver->errors[0].find(c.error), std::wstring::npos);
        // Chunks of a declined file go nowhere.
        EXPECT_TRUE(module->ProcessRDCommand(Chunk(c.file.id, "data", true)));
    }
    EXPECT_EQ(Tree(scratch.Path()), before);
    EXPECT_EQ(Contents(scratch.Path() / "outside"), "keep");
    EXPECT_EQ(Contents(downloads / "there"), "old");

    // The limit itself is received.
    receiver->errors.clear();
    EXPECT_TRUE(module->ProcessRDCommand(Infos({{12, 0, CSendFileModule_Server::kMaxFileSize, L"limit"}})));
    EXPECT_TRUE(module->ProcessRDCommand(Chunk(12, "x", false)));
    EXPECT_TRUE(receiver->errors.empty());
    EXPECT_EQ(Contents(downloads / "limit"), "x");

    // Two offers of one name: the second finds the first's file and leaves it alone.
    EXPECT_TRUE(module->ProcessRDCommand(Infos({{13, 0, 1, L"twice"}, {14, 0, 1, L"twice"}})));
    EXPECT_TRUE(module->ProcessRDCommand(Chunk(13, "1", true)));
    EXPECT_TRUE(module->ProcessRDCommand(Chunk(14, "2", true)));
    ASSERT_EQ(receiver->errors.size(), 1u);
    EXPECT_NE(receiver->errors[0].find(L"has a file of that name"), std::wstring::npos);
    EXPECT_EQ(Contents(downloads / "twice"), "1");
}

TEST_F(SendFileModuleServerTest, FileOfAnotherSizeThanOfferedIsRemoved)
{
    ASSERT_TRUE(module->ProcessRDCommand(Init()));
    ASSERT_TRUE(module->ProcessRDCommand(Infos({{1, 0, 2, L"long"}, {2, 0, 5, L"short"}, {3, 0, 1, L"fine"}})));
    EXPECT_TRUE(module->ProcessRDCommand(Chunk(1, "abc", false)));
    EXPECT_TRUE(module->ProcessRDCommand(Chunk(1, "more", true)));
    EXPECT_TRUE(module->ProcessRDCommand(Chunk(2, "abc", true)));
    EXPECT_TRUE(module->ProcessRDCommand(Chunk(3, "x", true)));
    EXPECT_EQ(Tree(downloads), (std::set<std::string>{"fine"}));
    ASSERT_EQ(receiver->errors.size(), 2u);
    EXPECT_NE(receiver->errors[0].find(L"\"long\" did not arrive with the size"), std::wstring::npos);
    const SendFileNotificationInfo& last = receiver->infos.back();
    EXPECT_EQ(last.state, SendFileNotificationInfo::kFinished);
    EXPECT_FALSE(last.succeeded);
    EXPECT_NE(last.message.find(L"2 file(s) were not received"), std::wstring::npos);
}

TEST_F(SendFileModuleServerTest, AbortAndStopRemoveUnfinishedFiles)
{
    ASSERT_TRUE(module->ProcessRDCommand(Init()));
    ASSERT_TRUE(module->ProcessRDCommand(Infos({{1, 0, 1, L"done"}, {2, 0, 9, L"half"}})));
    EXPECT_TRUE(module->ProcessRDCommand(Chunk(1, "x", true)));
    EXPECT_TRUE(module->ProcessRDCommand(Chunk(2, "abc", false)));
    module->Abort();
    EXPECT_EQ(Tree(downloads), (std::set<std::string>{"done"}));
    EXPECT_EQ(receiver->infos.back().state, SendFileNotificationInfo::kFinished);
    EXPECT_FALSE(receiver->infos.back().succeeded);
    // Nothing is taken after the abort.
    EXPECT_TRUE(module->ProcessRDCommand(Infos({{3, 0, 1, L"late"}})));
    EXPECT_EQ(Tree(downloads), (std::set<std::string>{"done"}));

    auto stopped = std::make_shared<CSendFileModule_Server>(
        1, 0, std::weak_ptr<rdremotesupport::RSModuleManager_Base>(), downloads);
    ASSERT_TRUE(stopped->ProcessRDCommand(Init()));
    ASSERT_TRUE(stopped->ProcessRDCommand(Infos({{4, 0, 9, L"open"}})));
    EXPECT_TRUE(stopped->ProcessRDCommand(Chunk(4, "abc", false)));
    EXPECT_TRUE(fs::exists(downloads / "open"));
    stopped->OnStopped();
    EXPECT_FALSE(fs::exists(downloads / "open"));
}

TEST_F(SendFileModuleServerTest, InitNeedsTheSendFileFeatureAndAnID)
{
    EXPECT_FALSE(module->ProcessRDCommand(Init(kTransceiver, std::nullopt)));
    EXPECT_FALSE(module->ProcessRDCommand(Init(kTransceiver, 1)));
    EXPECT_FALSE(module->ProcessRDCommand(Init(0)));
    EXPECT_FALSE(module->ProcessRDCommand(BCommand(70, 4)));
    EXPECT_FALSE(module->ProcessRDCommand(Infos({{1, 0, 1, L"a"}})));
    EXPECT_TRUE(module->ProcessRDCommand(Init()));
    EXPECT_TRUE(module->ProcessRDCommand(Infos({{1, 0, 1, L"a"}})));
}

// A file that took an unfinished file's place in the folder (another program's, the user's) gets
// none of the partner's bytes and is not removed when the reception fails; a FIFO in its place
// does not block the module.
TEST_F(SendFileModuleServerTest, AFileThatTookAnUnfinishedFilesPlaceIsNeitherWrittenNorRemoved)
{
    ASSERT_TRUE(module->ProcessRDCommand(Init()));
    ASSERT_TRUE(module->ProcessRDCommand(Infos({{1, 0, 6, L"report.txt"}, {2, 0, 6, L"pipe"}, {3, 0, 6, L"gone"}})));
    EXPECT_TRUE(module->ProcessRDCommand(Chunk(1, "abc", false)));
    EXPECT_TRUE(module->ProcessRDCommand(Chunk(2, "abc", false)));
    EXPECT_TRUE(module->ProcessRDCommand(Chunk(3, "abc", false)));
    ASSERT_TRUE(fs::exists(downloads / "report.txt"));

    // Someone else's file of that name now stands in the folder.
    fs::remove(downloads / "report.txt");
    std::ofstream(downloads / "report.txt") << "mine";
    fs::remove(downloads / "pipe");
    ASSERT_EQ(::mkfifo((downloads / "pipe").c_str(), 0600), 0);

    receiver->errors.clear();
    EXPECT_TRUE(module->ProcessRDCommand(Chunk(1, "de", false)));
    EXPECT_EQ(Contents(downloads / "report.txt"), "mine") << "the partner's bytes went into the other file";
    EXPECT_TRUE(module->ProcessRDCommand(Chunk(2, "de", false)));
    EXPECT_TRUE(fs::is_fifo(downloads / "pipe"));
    ASSERT_EQ(receiver->errors.size(), 2u);
    EXPECT_NE(receiver->errors[0].find(L"has a file of that name"), std::wstring::npos);
    // Later chunks and the failure that removes unfinished files leave them alone.
    EXPECT_TRUE(module->ProcessRDCommand(Chunk(1, "overrun", true)));
    ASSERT_TRUE(fs::exists(downloads / "report.txt")) << "the other file was removed";
    EXPECT_EQ(Contents(downloads / "report.txt"), "mine");
    fs::remove(downloads / "gone");
    std::ofstream(downloads / "gone") << "theirs";
    module->Abort();
    EXPECT_EQ(Tree(downloads), (std::set<std::string>{"report.txt", "pipe", "gone"}));
    EXPECT_EQ(Contents(downloads / "gone"), "theirs");
}

// One command of a few kilobytes must not give hundreds of error boxes (each a modal box posted
// to the main thread) and log lines: one error per offered list, naming how many were declined.
TEST_F(SendFileModuleServerTest, ManyDeclinedOffersGiveFewErrorBoxesAndFewLogLines)
{
    rdtest::LogCapture log{0};
    ASSERT_TRUE(module->ProcessRDCommand(Init()));
    std::vector<FileInfoRecord> offers;
    for (uint32_t id = 1; id <= 500; ++id)
        offers.push_back({id, 0, 1, L"../x" + std::to_wstring(id)});
    for (int round = 0; round < 4; ++round) {
        for (auto& offer : offers)
            offer.id += 500;
        EXPECT_TRUE(module->ProcessRDCommand(Infos(offers)));
    }
    ASSERT_EQ(receiver->errors.size(), 4u);
    EXPECT_NE(receiver->errors[0].find(L"500 offered files were declined"), std::wstring::npos) << receiver->errors[0];
    EXPECT_NE(receiver->errors[0].find(L"\"../x1\""), std::wstring::npos) << "the first one's own error";
    EXPECT_LE(rdtest::CountContaining(log.Lines(), "declined"), 20);
}

// The module's lines about a partner's malformed transceiver commands go through a repeat limiter:
// a partner cannot fill the log at its own pace.
TEST_F(SendFileModuleServerTest, MalformedTransceiverCommandsFillNoLog)
{
    rdtest::LogCapture log{0};
    BCommand malformed = Infos({});
    const uint8_t junk[] = {1, 2, 3};
    malformed.SetParam(CSendFileModule_Server::kParamFileList, junk, int32_t(sizeof junk));
    for (int i = 0; i < 250; ++i) {
        module->ProcessRDCommand(Init(kTransceiver, std::nullopt)); // no feature
        module->ProcessRDCommand(Init(0));                          // no ID
        module->ProcessRDCommand(Infos({{1, 0, 1, L"a"}}));          // before the init
    }
    ASSERT_TRUE(module->ProcessRDCommand(Init()));
    for (int i = 0; i < 250; ++i)
        module->ProcessRDCommand(malformed);
    const auto lines = log.Lines();
    const int written = rdtest::CountContaining(lines, "Malformed Transceiver Init") +
                        rdtest::CountContaining(lines, "data transceiver ID invalid") +
                        rdtest::CountContaining(lines, "not properly initialized") +
                        rdtest::CountContaining(lines, "malformed data entry");
    EXPECT_LE(written, 40);
}

// However many offers a partner sends, the module holds at most kMaxHeldOffers at once (each chunk
// walks them for the progress); those past it are declined with their error, and a finished
// reception frees its place.
TEST_F(SendFileModuleServerTest, APartnerCannotMakeTheModuleHoldOffersWithoutBound)
{
    ASSERT_TRUE(module->ProcessRDCommand(Init()));
    constexpr uint32_t kOffers = 30000; // far past the bound; building the lists costs the test most
    std::vector<FileInfoRecord> offers;
    for (uint32_t id = 1; id <= kOffers; ++id) {
        offers.push_back({id, 0, 1, L"f" + std::to_wstring(id)});
        if (offers.size() == 10000) {
            EXPECT_TRUE(module->ProcessRDCommand(Infos(offers)));
            offers.clear();
        }
    }
    EXPECT_TRUE(module->ProcessRDCommand(Chunk(kOffers, "x", true)));
    EXPECT_FALSE(fs::exists(downloads / ("f" + std::to_string(kOffers))))
        << "the module held all " << kOffers << " offers";
    ASSERT_FALSE(receiver->errors.empty());
    EXPECT_NE(receiver->errors[0].find(L"4096 files are being received already"), std::wstring::npos)
        << receiver->errors[0];

    // The last held offer finishes; its place takes one more.
    const uint32_t held = CSendFileModule_Server::kMaxHeldOffers;
    EXPECT_TRUE(module->ProcessRDCommand(Chunk(held, "x", true)));
    EXPECT_EQ(Contents(downloads / ("f" + std::to_string(held))), "x");
    receiver->errors.clear();
    EXPECT_TRUE(module->ProcessRDCommand(Infos({{kOffers + 1, 0, 1, L"next"}, {kOffers + 2, 0, 1, L"past"}})));
    EXPECT_TRUE(module->ProcessRDCommand(Chunk(kOffers + 1, "y", true)));
    EXPECT_TRUE(module->ProcessRDCommand(Chunk(kOffers + 2, "z", true)));
    EXPECT_EQ(Contents(downloads / "next"), "y");
    EXPECT_FALSE(fs::exists(downloads / "past"));
    EXPECT_EQ(receiver->errors.size(), 1u);
}

} // namespace
} // namespace sendfilemoduleservertest
