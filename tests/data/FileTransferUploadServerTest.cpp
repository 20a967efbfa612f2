// The controlled side receiving an upload from a scripted partner: the server thread runs as in a
// session on side A of the socket pair, the test plays the partner's client on side B. The host
// confirms the folder "in" of a scratch folder; "outside" lies beside it with a file that no
// upload may touch.
#include "data/FileTransferServerThread.h"

#include "core/BCommand.h"
#include "core/TextConversion.h"
#include "data/DataTransceiverSessionOptions.h"
#include "data/FileTransferCommands.h"
#include "gui/shell/LocalizedStrings.h"
#include "session/CConnectParam.h"
#include "session/CPseudoSocket.h"
#include "session/RCAccessControl.h"
#include "support/Eventually.h"
#include "support/PseudoSocketPair.h"
#include "support/ScratchFolder.h"

#include "FileTransferServerFixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace uploadservertest {
namespace {

namespace fs = std::filesystem;
using namespace rddatatransceiver;
using rdhelper::BCommand;
using rdtest::PseudoSocketPair;

constexpr auto kWait = std::chrono::seconds(20);
constexpr int64_t kTime = 1600000000;

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteAll(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

int64_t ModificationTime(const fs::path& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? int64_t(status.st_mtim.tv_sec) : -1;
}

uint32_t Crc(const std::string& bytes)
{
    return uint32_t(::crc32(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size())));
}

class UploadServer : public ::testing::Test {
protected:
    UploadServer()
    {
        fs::create_directories(in);
        fs::create_directories(outside);
        WriteAll(outside / "sentinel", "kept");
        m_connection = pair[PseudoSocketPair::B].socket->ConnectReceiveHandler(
            [this](const std::shared_ptr<BCommand>& command) {
                if (!IsFileTransferCommandType(command->GetType()))
                    return false;
                std::lock_guard lock(m_lock);
                m_received.push_back(command);
                m_changed.notify_all();
                return true;
            },
            {});
    }
    ~UploadServer() override
    {
        m_instance.Stop();
        m_connection.disconnect();
        pair.WaitUntilIdle();
    }

    // The server with the partner's access, its session opened.
    void Start(rdclientbase::RCAccessControl::AccessValue access = rdclientbase::RCAccessControl::Allowed)
    {
        ftservertest::SetFileTransferAccess(pair, access);
        m_instance.Start(pair, ftservertest::ServerOptions(pair, host, true));
        Send(BCommand(RDCmdFT_RequestSession));
        ASSERT_TRUE(Expect(RDCmdFT_Reply_Session));
    }

    void Send(const BCommand& command) { ftservertest::SendAsPartner(pair, command); }
    // The next command the server sent, which must be of the type; null when none comes.
    std::shared_ptr<BCommand> Expect(uint8_t type)
    {
        std::unique_lock lock(m_lock);
        if (!m_changed.wait_for(lock, kWait, [this] { return m_next < m_received.size(); })) {
            ADD_FAILURE() << "nothing came, expected " << int(type);
            return nullptr;
        }
        auto command = m_received[m_next++];
        EXPECT_EQ(int(command->GetType()), int(type));
        return command->GetType() == type ? command : nullptr;
    }
    // The refusal of a path: error 2 for the upload's operation.
    void ExpectRefusal(const std::string& what)
    {
        const auto refusal = Expect(RDCmdFT_ReplyError);
        ASSERT_TRUE(refusal) << what;
        EXPECT_EQ(refusal->GetParamU32(FTParam::ErrorCode).value, uint32_t(RDFTError_Denied)) << what;
        EXPECT_EQ(refusal->GetParamU32(FTParam::Reason).value, uint32_t(FTServerAction_Upload)) << what;
    }
    // True when the server sent nothing more once everything was taken.
    bool NothingMore()
    {
        rdtest::Eventually([&] { return m_instance->GetServer()->GetQueuedCount() == 0; });
        pair.WaitUntilIdle();
        std::lock_guard lock(m_lock);
        return m_next == m_received.size();
    }

    void Request(const fs::path& folder, const std::vector<std::string>& names = {"docs"})
    {
        BCommand request(RDCmdFT_RequestUpload);
        request.SetParamString(FTParam::TargetPath, folder.wstring());
        request.SetParamString(FTParam::PathList, MakePathList(names));
        Send(request);
    }
    // The request accepted and the data phase begun.
    void BeginUpload()
    {
        // The names the tests write below the folder.
        Request(in, {"docs", "a", "b", "c", "aborted", "after", "away", "dir", "file1", "file3", "file5", "fine",
                     "grows", "last", "linked", "new", "next", "plain", "short"});
        ASSERT_TRUE(Expect(RDCmdFT_RequestDownload));
        Send(BCommand(RDCmdFT_ReplyBeginFileTransfer));
    }
    void Folder(const std::string& path)
    {
        BCommand folder(RDCmdFT_ReplyNewDirectory);
        folder.SetParamString(FTParam::TargetPath, rdhelper::Utf8ToWString(path));
        Send(folder);
    }
    // A file announced as the client does; `time` holds the bytes of parameter 32 when given.
    void NewFile(uint32_t number, const std::string& path, uint64_t size,
                 std::optional<std::string> time = std::nullopt)
    {
        BCommand file(RDCmdFT_ReplyNewFile);
        file.SetParamU32(FTParam::FileNumber, number);
        file.SetParamString(FTParam::FilePath, rdhelper::Utf8ToWString(path));
        file.SetParamUInt64(FTParam::Size, size);
        if (time)
            file.SetParam(FTParam::LastWriteTime, time->data(), int32_t(time->size()));
        else
            file.SetParamInt64(FTParam::LastWriteTime, FileTimeFromUnixTime(kTime));
        Send(file);
    }
    // The server's go-ahead for the announced file: the length it holds.
    std::optional<uint64_t> ExpectReady()
    {
        const auto ready = Expect(RDCmdFT_ReplyNewFile);
        if (!ready)
            return std::nullopt;
        EXPECT_EQ(ready->GetParam(FTParam::Offset).length, 8u);
        return ready->GetParamUInt64(FTParam::Offset).value;
    }
    void Package(uint32_t number, const std::string& bytes)
    {
        BCommand package(RDCmdFT_ReceivedFilePackage);
        SetFilePackage(package, number, reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()));
        Send(package);
    }
    void ExpectAcknowledgement(uint32_t number)
    {
        const auto ack = Expect(RDCmdFT_ReceivedFilePackage);
        ASSERT_TRUE(ack);
        EXPECT_EQ(ack->GetParam(FTParam::FileNumber).length, 8u);
        EXPECT_EQ(ack->GetParamUInt64(FTParam::FileNumber).value, number);
    }
    void Answer(uint32_t resume)
    {
        BCommand answer(RDCmdFT_ReplyError);
        answer.SetParamU32(FTParam::ResumeType, resume);
        Send(answer);
    }
    // A whole file: announced, accepted as new, sent in one package.
    void SendNewFile(uint32_t number, const std::string& path, const std::string& bytes)
    {
        NewFile(number, path, bytes.size());
        EXPECT_EQ(ExpectReady(), 0u) << path;
        Package(number, bytes);
        ExpectAcknowledgement(number);
    }

    // Everything in the scratch folder outside "in": path, kind and content.
    std::map<std::string, std::string> Outside() const
    {
        std::map<std::string, std::string> found;
        for (auto it = fs::recursive_directory_iterator(scratch.Path()); it != fs::recursive_directory_iterator();
             ++it) {
            const auto relative = fs::relative(it->path(), scratch.Path()).string();
            if (relative == "in" || relative.rfind("in/", 0) == 0)
                continue;
            const auto status = it->symlink_status();
            found[relative] = fs::is_symlink(status)     ? "link"
                              : fs::is_directory(status) ? "folder"
                                                         : "file " + ReadAll(it->path());
        }
        return found;
    }

    std::string In(const std::string& relative) const { return (in / relative).string(); }

    rdtest::ScratchFolder scratch;
    const fs::path in = scratch.Path() / "in";
    const fs::path outside = scratch.Path() / "outside";
    PseudoSocketPair pair;
    std::vector<std::wstring> questions;
    int button = 1;
    const std::shared_ptr<FileTransferServerLog> host = std::make_shared<FileTransferServerLog>(
        [this](const FileTransferServerLog::Question& question) {
            questions.push_back(question.text);
            return button;
        });

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::shared_ptr<BCommand>> m_received;
    std::size_t m_next = 0;
    ftservertest::ServedInstance m_instance;
    boost::signals2::connection m_connection;
};

// The host is asked about the folder and names of the request; its refusal, or a folder that is
// none, refuses the upload as denied for the upload's operation.
TEST_F(UploadServer, TheHostConfirmsTheFolderOfTheUpload)
{
    Start(rdclientbase::RCAccessControl::AfterConfirmation);
    WriteAll(scratch.Path() / "plain", "x");
    for (const fs::path& folder : {scratch.Path() / "missing", scratch.Path() / "plain", fs::path("in")}) {
        Request(folder);
        ExpectRefusal(folder.string());
    }
    EXPECT_TRUE(questions.empty()) << "no question about a folder that is none";

    button = 2;
    Request(in, {"a", "b"});
    ExpectRefusal("the host refused");
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0],
              FileTransferServerLog::QuestionText(L"IDS_FT_SERVER_UPLOAD_DENIED", L"2", in.wstring(), L"a, b\n"));
    EXPECT_NE(questions[0].find(L"into"), std::wstring::npos) << "the host reads that files come to this computer";

    button = 1;
    Request(in);
    EXPECT_TRUE(Expect(RDCmdFT_RequestDownload));
    EXPECT_TRUE(NothingMore());
}

// Folders and files below the confirmed folder are made as announced; every file is written in
// its packages, each acknowledged with its number as 8 bytes, and gets the announced time when
// the next file or the end closes it.
TEST_F(UploadServer, WritesTheAnnouncedFoldersAndFilesWithTheirTimes)
{
    Start();
    BeginUpload();
    Folder(In("docs"));
    Folder(In("docs/deep/er/"));
    Folder(In(""));
    const std::string big(kMaxPackageSize + 10, 'b');
    NewFile(7, In("docs/big"), big.size());
    EXPECT_EQ(ExpectReady(), 0u);
    Package(7, big.substr(0, kMaxPackageSize));
    ExpectAcknowledgement(7);
    Package(7, big.substr(kMaxPackageSize));
    ExpectAcknowledgement(7);
    SendNewFile(8, In("docs/deep/er/small"), "small");
    // Missing levels of a file's folder are made, and an empty file needs no bytes.
    NewFile(9, In("new/empty"), 0);
    EXPECT_EQ(ExpectReady(), 0u);
    Package(9, "");
    ExpectAcknowledgement(9);
    Send(BCommand(RDCmdFT_ReplyEndFileTransfer));
    ASSERT_TRUE(NothingMore());

    EXPECT_EQ(ReadAll(in / "docs/big"), big);
    EXPECT_EQ(ReadAll(in / "docs/deep/er/small"), "small");
    EXPECT_TRUE(fs::is_regular_file(in / "new/empty"));
    // The end's time is set as the server takes the end, which the queue's count does not wait for.
    for (const char* file : {"docs/big", "docs/deep/er/small", "new/empty"})
        EXPECT_TRUE(rdtest::Eventually([&] { return ModificationTime(in / file) == kTime; }))
            << file << " " << ModificationTime(in / file);
    EXPECT_TRUE(fs::is_directory(in / "docs/deep/er"));
}

// A target that exists is asked about with its length and CRC-32; the answer decides: write it
// anew, add to it, or leave it.
TEST_F(UploadServer, AnExistingTargetIsAskedAboutAndTheAnswerDecides)
{
    struct Case {
        uint32_t answer;
        std::optional<uint64_t> ready; // the length the server starts from; none when skipped
        std::string result;
    };
    const Case cases[] = {
        {ResumeType_Replace, 0, "new"}, {ResumeType_Resume, 3, "oldnew"}, {ResumeType_Skip, std::nullopt, "old"}};
    Start();
    BeginUpload();
    uint32_t number = 0;
    for (const auto& c : cases) {
        const std::string name = "file" + std::to_string(c.answer);
        WriteAll(in / name, "old");
        NewFile(++number, In(name), c.ready.value_or(0) + 3);
        const auto query = Expect(RDCmdFT_ReplyError);
        ASSERT_TRUE(query);
        EXPECT_EQ(query->GetParamU32(FTParam::ErrorCode).value, uint32_t(RDFTError_FileExists));
        EXPECT_EQ(query->GetParamUInt64(FTParam::Size).value, 3u);
        EXPECT_EQ(query->GetParamU32(FTParam::Crc).value, Crc("old"));
        EXPECT_EQ(query->GetParam(FTParam::FindData).length, kFindDataSize);
        EXPECT_EQ(rdhelper::WStringToUtf8(query->GetParamString(FTParam::FilePath).value), In(name));
        Answer(c.answer);
        if (c.ready) {
            EXPECT_EQ(ExpectReady(), *c.ready) << c.answer;
            Package(number, "new");
            ExpectAcknowledgement(number);
        }
    }
    Send(BCommand(RDCmdFT_ReplyEndFileTransfer));
    ASSERT_TRUE(NothingMore());
    for (const auto& c : cases)
        EXPECT_EQ(ReadAll(in / ("file" + std::to_string(c.answer))), c.result) << c.answer;
}

// Paths of the partner that lead out of the confirmed folder are refused as denied, whether by
// "..", as another absolute path, or through a link planted inside; nothing outside changes, and
// the receive goes on with the next file.
TEST_F(UploadServer, PathsOutsideTheConfirmedFolderAreRefusedAndTheReceiveGoesOn)
{
    fs::create_directory_symlink(outside, in / "away");
    fs::create_symlink(outside / "sentinel", in / "linked");
    Start();
    BeginUpload();
    const auto before = Outside();
    const std::string files[] = {In("../outside/sentinel"), In("docs/../../outside/new"), (outside / "new").string(),
                                 "relative/new",        In("away/new"),              In("away/sentinel"),
                                 In("linked")};
    const std::string folders[] = {In("../outside/made"), (outside / "made").string(), In("away/made"),
                                   In("docs/./x"), scratch.Path().string()};
    uint32_t number = 0;
    for (const auto& path : files) {
        NewFile(++number, path, 4);
        ExpectRefusal(path);
        Package(number, "evil");
    }
    for (const auto& path : folders) {
        Folder(path);
        ExpectRefusal(path);
    }
    SendNewFile(++number, In("fine"), "fine");
    Send(BCommand(RDCmdFT_ReplyEndFileTransfer));
    ASSERT_TRUE(NothingMore()) << "no package of a refused file is acknowledged";
    EXPECT_EQ(Outside(), before);
    EXPECT_EQ(ReadAll(in / "fine"), "fine");
    EXPECT_EQ(ReadAll(outside / "sentinel"), "kept");
}

// What the file system refuses inside the folder is reported with its error, and the receive goes
// on: a file in the way of a folder gives error 12, a target that cannot be opened is asked about
// (error 11) and skipped as answered.
TEST_F(UploadServer, FileSystemErrorsInsideTheFolderAreReportedAndTheReceiveGoesOn)
{
    WriteAll(in / "plain", "p");
    fs::create_directories(in / "dir");
    Start();
    BeginUpload();
    NewFile(1, In("plain/x"), 1);
    auto error = Expect(RDCmdFT_ReplyError);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->GetParamU32(FTParam::ErrorCode).value, uint32_t(RDFTError_CreateTargetFolder));
    EXPECT_EQ(error->GetParamU32(FTParam::SystemError).value, uint32_t(ENOTDIR));
    Folder(In("plain/sub"));
    error = Expect(RDCmdFT_ReplyError);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->GetParamU32(FTParam::ErrorCode).value, uint32_t(RDFTError_CreateTargetFolder));

    NewFile(2, In("dir"), 1);
    const auto query = Expect(RDCmdFT_ReplyError);
    ASSERT_TRUE(query);
    EXPECT_EQ(query->GetParamU32(FTParam::ErrorCode).value, uint32_t(RDFTError_FileAccess));
    EXPECT_NE(query->GetParamU32(FTParam::SystemError).value, 0u);
    EXPECT_EQ(query->GetParam(FTParam::FindData).length, kFindDataSize);
    EXPECT_EQ(rdhelper::WStringToUtf8(query->GetParamString(FTParam::FilePath).value), In("dir"));
    Answer(ResumeType_Skip);
    SendNewFile(3, In("after"), "after");
    Send(BCommand(RDCmdFT_ReplyEndFileTransfer));
    ASSERT_TRUE(NothingMore());
    EXPECT_EQ(ReadAll(in / "plain"), "p");
    EXPECT_EQ(ReadAll(in / "after"), "after");
}

// A time that is not a whole 8-byte value is not read past its end: the file keeps the time of
// its writing.
TEST_F(UploadServer, ATimeOfThreeBytesLeavesTheFileTheTimeOfNow)
{
    Start();
    BeginUpload();
    const int64_t before = std::time(nullptr);
    NewFile(1, In("short"), 4, std::string("\x01\x02\x03", 3));
    EXPECT_EQ(ExpectReady(), 0u);
    Package(1, "data");
    ExpectAcknowledgement(1);
    Send(BCommand(RDCmdFT_ReplyEndFileTransfer));
    ASSERT_TRUE(NothingMore());
    const int64_t time = ModificationTime(in / "short");
    EXPECT_GE(time, before);
    EXPECT_LE(time, std::time(nullptr));
    EXPECT_EQ(ReadAll(in / "short"), "data");
}

// Bytes past the announced size drop the file with error 11, and the partner's abort of the
// current file drops it too; later packages of a dropped file are not taken, the next file is.
TEST_F(UploadServer, APackagePastTheAnnouncedSizeOrAnAbortDropsTheFile)
{
    Start();
    BeginUpload();
    NewFile(1, In("grows"), 4);
    EXPECT_EQ(ExpectReady(), 0u);
    Package(1, "abc");
    ExpectAcknowledgement(1);
    Package(1, "de");
    const auto error = Expect(RDCmdFT_ReplyError);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->GetParamU32(FTParam::ErrorCode).value, uint32_t(RDFTError_FileAccess));
    Package(1, "f");
    ASSERT_TRUE(NothingMore());
    EXPECT_EQ(ReadAll(in / "grows"), "abc");
    // The next file is taken as usual.
    SendNewFile(2, In("next"), "next");

    NewFile(3, In("aborted"), 4);
    EXPECT_EQ(ExpectReady(), 0u);
    BCommand abort(RDCmdFT_Abort);
    abort.SetParamBool(FTParam::AbortAll, false);
    Send(abort);
    Package(3, "data");
    ASSERT_TRUE(NothingMore());
    EXPECT_EQ(ReadAll(in / "aborted"), "");
    SendNewFile(4, In("last"), "last");
}

// While a question waits, only an error reply answers it: a package out of turn is dropped, an
// abort or the end of the session counts as a cancel and is then carried out.
TEST_F(UploadServer, AQuestionTakesOnlyAnAnswerAndAnAbortOrEndStillCounts)
{
    Start();
    BeginUpload();
    WriteAll(in / "a", "old");
    NewFile(1, In("a"), 3);
    ASSERT_TRUE(Expect(RDCmdFT_ReplyError));
    Package(1, "zzz");
    Answer(ResumeType_Replace);
    EXPECT_EQ(ExpectReady(), 0u) << "the answer after the package counts";
    Package(1, "new");
    ExpectAcknowledgement(1);

    NewFile(2, In("a"), 3);
    ASSERT_TRUE(Expect(RDCmdFT_ReplyError));
    BCommand abort(RDCmdFT_Abort);
    abort.SetParamBool(FTParam::AbortAll, false);
    Send(abort);
    // The receive has ended: a new file is no longer taken, a new request is.
    NewFile(3, In("b"), 1);
    ASSERT_TRUE(NothingMore());
    EXPECT_FALSE(fs::exists(in / "b"));
    BeginUpload();
    WriteAll(in / "c", "old");
    NewFile(1, In("c"), 3);
    ASSERT_TRUE(Expect(RDCmdFT_ReplyError));
    Send(BCommand(RDCmdFT_EndSession));
    const auto end = Expect(RDCmdFT_EndSession);
    ASSERT_TRUE(end);
    EXPECT_EQ(ReadAll(in / "a"), "new");
    EXPECT_EQ(ReadAll(in / "c"), "old");
}

// The host is shown the names of the request: the upload writes and asks about only what lies
// below them. A hidden file of the folder, a host's own file and a request whose names climb or
// name deeper paths are refused, and the question about an existing file never tells the partner
// about a file it was not given.
TEST_F(UploadServer, OnlyTheNamesShownToTheHostAreWrittenOrAskedAbout)
{
    fs::create_directories(in / ".secret");
    WriteAll(in / ".secret/pin", "4711");
    WriteAll(in / "notes.txt", "the host's own notes");
    Start(rdclientbase::RCAccessControl::AfterConfirmation);
    for (const std::vector<std::string>& names : std::vector<std::vector<std::string>>{
             {"a/b"}, {".."}, {"holiday.jpg", "../up"}, {}}) {
        Request(in, names);
        ExpectRefusal(names.empty() ? std::string("no names") : names.back());
    }
    EXPECT_TRUE(questions.empty()) << "nothing to put to the host";

    Request(in, {"holiday.jpg"});
    ASSERT_TRUE(Expect(RDCmdFT_RequestDownload));
    Send(BCommand(RDCmdFT_ReplyBeginFileTransfer));
    for (const char* path : {".profile", ".config/autostart/x.desktop", "notes.txt", ".secret/pin"}) {
        NewFile(1, In(path), 5);
        ExpectRefusal(path);
    }
    Folder(In(".config"));
    ExpectRefusal("a folder of another name");
    SendNewFile(2, In("holiday.jpg"), "photo");
    Send(BCommand(RDCmdFT_ReplyEndFileTransfer));
    EXPECT_TRUE(NothingMore());
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_FALSE(fs::exists(in / ".profile"));
    EXPECT_FALSE(fs::exists(in / ".config"));
    EXPECT_EQ(ReadAll(in / "notes.txt"), "the host's own notes");
    EXPECT_EQ(ReadAll(in / "holiday.jpg"), "photo");
}

// The host's "allow all" holds for the operation it was asked about: a send afterwards is still
// put to the host. Past three refusals the host is asked no more in the session.
TEST_F(UploadServer, AllowAllHoldsForItsOperationAndRefusalsEndTheQuestions)
{
    fs::create_directories(outside);
    WriteAll(outside / "sentinel", "the host's file");
    Start(rdclientbase::RCAccessControl::AfterConfirmation);
    button = 3;
    Request(in);
    ASSERT_TRUE(Expect(RDCmdFT_RequestDownload));
    Send(BCommand(RDCmdFT_ReplyEndFileTransfer));
    Request(in);
    ASSERT_TRUE(Expect(RDCmdFT_RequestDownload)) << "allowed all: not asked again";
    Send(BCommand(RDCmdFT_ReplyEndFileTransfer));
    EXPECT_EQ(questions.size(), 1u);

    button = 2;
    BCommand send(RDCmdFT_RequestDownload);
    send.SetParamString(FTParam::Folder, outside.wstring() + L"/");
    send.SetParamString(FTParam::PathList, MakePathList({"sentinel"}));
    for (int i = 0; i < 5; ++i) {
        Send(send);
        const auto refusal = Expect(RDCmdFT_ReplyError);
        ASSERT_TRUE(refusal) << i;
        EXPECT_EQ(refusal->GetParamU32(FTParam::Reason).value, uint32_t(FTServerAction_Download)) << i;
    }
    EXPECT_EQ(questions.size(), 4u) << "three refused questions, then none";
    EXPECT_TRUE(NothingMore());
}

} // namespace
} // namespace uploadservertest
