// The controlled side of a classic file transfer against a scripted partner: the server runs as
// it does in a session (its own thread, its stream registered, its commands over the in-process
// socket pair) while the test plays the partner's commands and reads what the server answers.
#include "data/FileTransferServerThread.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "data/DataTransceiverSessionOptions.h"
#include "data/FileTransferCommands.h"
#include "gui/shell/LocalizedStrings.h"
#include "session/CConnectParam.h"
#include "session/CPseudoSocket.h"
#include "session/RCAccessControl.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/PseudoSocketPair.h"
#include "support/ScratchFolder.h"

#include "FileTransferServerFixture.h"

#include <boost/format.hpp>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cwctype>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace filetransferserverthreadtest {
namespace {

namespace fs = std::filesystem;
using namespace rddatatransceiver;
using rdhelper::BCommand;
using rdtest::Eventually;
using rdtest::PseudoSocketPair;
using Access = rdclientbase::RCAccessControl::AccessValue;

constexpr auto kWait = std::chrono::seconds(20);

std::vector<uint8_t> Pattern(std::size_t size, uint32_t seed)
{
    std::vector<uint8_t> bytes(size);
    uint32_t value = seed * 2654435761u + 1;
    for (auto& byte : bytes) {
        value = value * 1103515245u + 12345u;
        byte = uint8_t(value >> 16);
    }
    return bytes;
}

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

uint32_t Crc(const std::vector<uint8_t>& bytes, std::size_t count)
{
    return uint32_t(::crc32(::crc32(0L, Z_NULL, 0), bytes.data(), uInt(count)));
}

// The logger writes on its own time: the count is reached once the lines are out.
bool LogHolds(const rdtest::LogCapture& log, const char* text, int count)
{
    return Eventually([&] { return rdtest::CountContaining(log.Lines(), text) == count; });
}

std::vector<uint8_t> PackageBytes(const BCommand& package)
{
    const auto bytes = package.GetParam(FTParam::Package);
    if (!bytes.data)
        return {};
    return std::vector<uint8_t>(bytes.data.get(), bytes.data.get() + bytes.length);
}

// The host: every log line as the window would show it, and the answers a test chose for the
// questions (the button pressed: 1 allow, 2 refuse, 3 allow all).
class Host {
public:
    Host()
        : log(std::make_shared<FileTransferServerLog>(
              [this](const FileTransferServerLog::Question& question) {
                  std::unique_lock lock(m_lock);
                  m_questions.push_back(question.text);
                  m_changed.notify_all();
                  m_changed.wait(lock, [this] { return !m_holdAnswers; });
                  return m_button;
              },
              [this](const std::wstring& line) {
                  std::lock_guard lock(m_lock);
                  m_lines.push_back(line);
              }))
    {
    }
    void Answer(int button)
    {
        std::lock_guard lock(m_lock);
        m_button = button;
    }
    // Questions wait for ReleaseAnswers.
    void HoldAnswers()
    {
        std::lock_guard lock(m_lock);
        m_holdAnswers = true;
    }
    void ReleaseAnswers()
    {
        std::lock_guard lock(m_lock);
        m_holdAnswers = false;
        m_changed.notify_all();
    }
    bool WaitForQuestions(std::size_t count)
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, kWait, [&] { return m_questions.size() >= count; });
    }
    std::size_t Questions() const
    {
        std::lock_guard lock(m_lock);
        return m_questions.size();
    }
    std::vector<std::wstring> QuestionTexts() const
    {
        std::lock_guard lock(m_lock);
        return m_questions;
    }
    // Lines that hold the text, with their time stamp and line end.
    int LinesWith(const std::wstring& text) const
    {
        std::lock_guard lock(m_lock);
        int count = 0;
        for (const auto& line : m_lines)
            count += line.find(text) != std::wstring::npos;
        return count;
    }
    std::vector<std::wstring> Lines() const
    {
        std::lock_guard lock(m_lock);
        return m_lines;
    }

    const std::shared_ptr<FileTransferServerLog> log;

private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::wstring> m_questions;
    std::vector<std::wstring> m_lines;
    int m_button = 1;
    bool m_holdAnswers = false;
};

using ftservertest::PartnerInbox;

class FileTransferServer : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(files.Path().empty()); }
    void TearDown() override
    {
        instance.Stop();
        EXPECT_TRUE(pair.WaitUntilIdle());
    }

    // The server as the feature makes it for B's first request, with B's file-transfer access.
    void Start(Access access, bool confirmed = false)
    {
        SetAccess(access);
        options = ftservertest::ServerOptions(pair, host.log, confirmed);
        instance.Start(pair, options);
    }
    void SetAccess(Access access) { ftservertest::SetFileTransferAccess(pair, access); }

    // A command of the partner with the protocol's marker.
    static BCommand Command(uint8_t type) { return BCommand(type); }
    void Send(const BCommand& command, bool marker = true) { ftservertest::SendAsPartner(pair, command, marker); }
    // Opens the session; the server's reply.
    std::shared_ptr<BCommand> OpenSession()
    {
        Send(Command(RDCmdFT_RequestSession));
        return inbox.Next();
    }
    void RequestDownload(const fs::path& base, const std::vector<std::string>& names)
    {
        BCommand request = Command(RDCmdFT_RequestDownload);
        request.SetParamString(FTParam::Folder, base.wstring());
        std::wstring list;
        for (const auto& name : names)
            list += rdhelper::Utf8ToWString(name) + std::wstring(kPathListSeparator);
        list += kPathListTerminator;
        request.SetParamString(FTParam::PathList, list);
        Send(request);
    }
    void AnswerNewFile(uint32_t resume, uint64_t offset = 0, uint32_t crc = 0)
    {
        BCommand answer = Command(RDCmdFT_ReplyNewFile);
        answer.SetParamUInt64(FTParam::Offset, offset);
        answer.SetParamU32(FTParam::ResumeType, resume);
        answer.SetParamU32(FTParam::Crc, crc);
        Send(answer);
    }
    void Acknowledge(uint64_t fileNumber)
    {
        BCommand ack = Command(RDCmdFT_ReceivedFilePackage);
        SetPackageAcknowledgement(ack, fileNumber);
        Send(ack);
    }
    void Abort(std::optional<bool> all)
    {
        BCommand abort = Command(RDCmdFT_Abort);
        if (all)
            abort.SetParamBool(FTParam::AbortAll, *all);
        Send(abort);
    }
    // Everything sent so far has arrived and the server has taken its commands.
    void Settle()
    {
        ASSERT_TRUE(Eventually([&] { return instance->GetServer()->GetQueuedCount() == 0; }));
        ASSERT_TRUE(pair.WaitUntilIdle());
    }
    // Opens the session and starts sending `names`, up to the first offered file.
    std::shared_ptr<BCommand> StartSend(const std::vector<std::string>& names)
    {
        const auto reply = OpenSession();
        if (!reply || reply->GetType() != RDCmdFT_Reply_Session)
            return nullptr;
        RequestDownload(files.Path(), names);
        const auto begin = inbox.NextOf(RDCmdFT_ReplyBeginFileTransfer);
        return begin ? inbox.NextOf(RDCmdFT_ReplyNewFile) : nullptr;
    }
    static std::wstring Text(const wchar_t* key) { return GetLocalizedWString(key); }

    PseudoSocketPair pair;
    PartnerInbox inbox{pair};
    Host host;
    rdtest::ScratchFolder files;
    std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options;
    ftservertest::ServedInstance instance;
};

// ---- The session --------------------------------------------------------------------------------

TEST_F(FileTransferServer, AcceptsTheSessionWithTheRightsListAndEndsItOnRequest)
{
    Start(rdclientbase::RCAccessControl::Allowed);
    const auto reply = OpenSession();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->GetType(), RDCmdFT_Reply_Session);
    EXPECT_EQ(reply->GetParamString(FTParam::Rights).value, kRightsList);
    EXPECT_EQ(reply->GetParamU32(FTParam::Marker).value, kProtocolMarker);
    EXPECT_EQ(reply->GetParamU32(FTParam::SequenceNumber).value, 0u) << "the server's first command carries 0";
    EXPECT_EQ(reply->GetParticipantId(), pair[PseudoSocketPair::A].participant);
    EXPECT_EQ(instance->GetServer()->GetConfirmationMode(), CFileTransferThreadServer::ModeWithoutAsking);

    // A second request is no longer expected: dropped, nothing answers it.
    Send(Command(RDCmdFT_RequestSession));
    Send(Command(RDCmdFT_EndSession));
    const auto end = inbox.Next();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->GetType(), RDCmdFT_EndSession);
    EXPECT_EQ(end->GetParamU32(FTParam::Reason).value, uint32_t(EndSession_ServerEnded));
    EXPECT_EQ(end->GetParamU32(FTParam::SequenceNumber).value, 1u);
    EXPECT_TRUE(Eventually([&] { return !instance->IsActive(); }));

    EXPECT_EQ(host.LinesWith(L"- " + Text(CFileTransferThreadServer::kTextServerStart)), 1);
    EXPECT_EQ(host.LinesWith(L"- " + Text(CFileTransferThreadServer::kTextServerEnd)), 1);
    EXPECT_EQ(host.Lines().size(), 3u) << "start, allowed and end";
}

TEST_F(FileTransferServer, DeniedAccessRefusesTheSessionAndDropsAllButItsEnd)
{
    Start(rdclientbase::RCAccessControl::Denied);
    const auto reply = OpenSession();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->GetType(), RDCmdFT_ReplyError);
    EXPECT_EQ(reply->GetParamU32(FTParam::ErrorCode).value, uint32_t(RDFTError_Denied));
    EXPECT_EQ(reply->GetParamU32(FTParam::Reason).value, uint32_t(FTServerAction_Session));
    EXPECT_FALSE(reply->HasParam(FTParam::SystemError));

    WriteFile(files.Path() / "secret", Pattern(10, 1));
    RequestDownload(files.Path(), {"secret"});
    Send(Command(RDCmdFT_RequestGetDir));
    Settle();
    EXPECT_TRUE(inbox.Unread().empty()) << "a refused session answers nothing";

    Send(Command(RDCmdFT_EndSession));
    const auto end = inbox.Next();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->GetType(), RDCmdFT_EndSession);
    EXPECT_TRUE(Eventually([&] { return !instance->IsActive(); }));
}

TEST_F(FileTransferServer, ARequestWithoutTheMarkerGetsErrorOneAndTheSessionStaysOpen)
{
    Start(rdclientbase::RCAccessControl::Allowed);
    Send(Command(RDCmdFT_RequestSession), false);
    const auto error = inbox.Next();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->GetType(), RDCmdFT_ReplyError);
    EXPECT_EQ(error->GetParamU32(FTParam::ErrorCode).value, uint32_t(RDFTError_BadRequest));

    const auto reply = OpenSession();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->GetType(), RDCmdFT_Reply_Session);
}

// The access value read at the request decides how operations run; one read earlier never loosens
// it, and a refusal at construction stays.
TEST_F(FileTransferServer, TheRightsFollowTheAccessValueOfTheRequest)
{
    struct Case {
        Access atConstruction;
        Access atRequest;
        bool confirmed;
        bool accepted;
        bool operationsAllowed;
        int mode;
    };
    using AC = rdclientbase::RCAccessControl;
    const Case cases[] = {
        {AC::Allowed, AC::Allowed, false, true, true, CFileTransferThreadServer::ModeWithoutAsking},
        {AC::AfterConfirmation, AC::AfterConfirmation, true, true, true, CFileTransferThreadServer::ModeAskHost},
        {AC::Allowed, AC::AfterConfirmation, true, true, true, CFileTransferThreadServer::ModeAskHost},
        {AC::AfterConfirmation, AC::Allowed, false, true, true, CFileTransferThreadServer::ModeWithoutAsking},
        {AC::Denied, AC::Allowed, false, true, false, CFileTransferThreadServer::ModeWithoutAsking},
        {AC::AfterConfirmation, AC::AfterConfirmation, false, false, true, CFileTransferThreadServer::ModeAskHost},
        {AC::Allowed, AC::Denied, false, false, true, CFileTransferThreadServer::ModeWithoutAsking},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "access " << c.atConstruction << " then " << c.atRequest);
        TearDown();
        inbox.SkipAll();
        Start(c.atConstruction, c.confirmed);
        SetAccess(c.atRequest);
        Send(Command(RDCmdFT_RequestSession));
        const auto reply = inbox.Next();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->GetType(), c.accepted ? RDCmdFT_Reply_Session : RDCmdFT_ReplyError);
        Settle();
        EXPECT_EQ(instance->GetServer()->AreOperationsAllowed(), c.operationsAllowed);
        EXPECT_EQ(instance->GetServer()->GetConfirmationMode(), c.mode);
        Send(Command(RDCmdFT_EndSession));
        EXPECT_TRUE(inbox.NextOf(RDCmdFT_EndSession));
    }
}

// While the host serves several partners, each line names the partner it is about.
TEST_F(FileTransferServer, LinesNameThePartnerWhileSeveralSessionsRun)
{
    Start(rdclientbase::RCAccessControl::Allowed);
    instance->SetMultipleSessions(true);
    ASSERT_TRUE(OpenSession());
    const std::wstring name = options->GetParticipantName();
    ASSERT_FALSE(name.empty());
    boost::wformat allowed(Text(CFileTransferThreadServer::kTextAllowed));
    allowed.exceptions(boost::io::no_error_bits);
    const std::wstring line = L"- " + (allowed % name).str() + L" [" + name + L"]\n";
    EXPECT_TRUE(Eventually([&] { return host.LinesWith(line) == 1; })) << "the line comes after the reply";
    instance->SetMultipleSessions(false);
    Send(Command(RDCmdFT_EndSession));
    ASSERT_TRUE(inbox.NextOf(RDCmdFT_EndSession));
    ASSERT_TRUE(Eventually([&] { return !instance->IsActive(); }));
    EXPECT_EQ(host.LinesWith(L"- " + Text(CFileTransferThreadServer::kTextServerEnd) + L"\n"), 1)
        << "the end line names nobody";
}

// An upload into a folder of this computer is served: the partner gets the go-ahead.
TEST_F(FileTransferServer, AnUploadIntoAFolderGetsTheGoAhead)
{
    Start(rdclientbase::RCAccessControl::Allowed);
    ASSERT_TRUE(OpenSession());
    BCommand upload = Command(RDCmdFT_RequestUpload);
    upload.SetParamString(FTParam::TargetPath, files.Path().wstring());
    upload.SetParamString(FTParam::PathList, MakePathList({"docs"}));
    Send(upload);
    const auto goAhead = inbox.Next();
    ASSERT_TRUE(goAhead);
    EXPECT_EQ(goAhead->GetType(), RDCmdFT_RequestDownload);
}

// With confirmation the host decides each send: refuse gives error 2 with operation 2, allow all
// lets the later sends run without a question.
TEST_F(FileTransferServer, TheHostsAnswersDecideEachSend)
{
    WriteFile(files.Path() / "a", Pattern(5, 2));
    Start(rdclientbase::RCAccessControl::AfterConfirmation, true);
    ASSERT_TRUE(OpenSession());

    host.Answer(2);
    RequestDownload(files.Path(), {"a"});
    auto refusal = inbox.Next();
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->GetType(), RDCmdFT_ReplyError);
    EXPECT_EQ(refusal->GetParamU32(FTParam::ErrorCode).value, uint32_t(RDFTError_Denied));
    EXPECT_EQ(refusal->GetParamU32(FTParam::Reason).value, uint32_t(FTServerAction_Download));
    EXPECT_EQ(host.Questions(), 1u);

    host.Answer(3);
    for (int send = 0; send < 2; ++send) {
        RequestDownload(files.Path(), {"a"});
        ASSERT_TRUE(inbox.NextOf(RDCmdFT_ReplyBeginFileTransfer));
        ASSERT_TRUE(inbox.NextOf(RDCmdFT_ReplyNewFile));
        AnswerNewFile(ResumeType_Skip);
        ASSERT_TRUE(inbox.NextOf(RDCmdFT_ReplyEndFileTransfer));
    }
    EXPECT_EQ(host.Questions(), 2u) << "allow all asks no more";
    // For sends: the host is still asked about other operations.
    EXPECT_EQ(instance->GetServer()->GetConfirmationMode(), CFileTransferThreadServer::ModeAskHost);
}

// The partner decides how many commands it queues: past the bound the session ends.
TEST_F(FileTransferServer, APartnerThatOverfillsTheQueueEndsTheSession)
{
    WriteFile(files.Path() / "a", Pattern(5, 3));
    Start(rdclientbase::RCAccessControl::AfterConfirmation, true);
    ASSERT_TRUE(OpenSession());
    host.HoldAnswers();
    RequestDownload(files.Path(), {"a"});
    ASSERT_TRUE(host.WaitForQuestions(1));
    for (std::size_t i = 0; i <= CFileTransferThread::kMaxQueuedCommands; ++i)
        Acknowledge(1);
    ASSERT_TRUE(pair.WaitUntilIdle());
    host.ReleaseAnswers();
    const auto end = inbox.NextOf(RDCmdFT_EndSession);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->GetParamU32(FTParam::Reason).value, uint32_t(EndSession_ServerEnded));
    EXPECT_TRUE(Eventually([&] { return !instance->IsActive(); }));
    EXPECT_TRUE(instance->GetServer()->QueueOverflowed());
}

// A partner's error replies, however many, before a send and during it, reach the process log
// only a few times.
TEST_F(FileTransferServer, ThePartnersRepeatedErrorRepliesAreLoggedAFewTimes)
{
    rdtest::LogCapture log;
    WriteFile(files.Path() / "a", Pattern(10, 16));
    Start(rdclientbase::RCAccessControl::Allowed);
    ASSERT_TRUE(OpenSession());
    constexpr int kRepeats = 30;
    for (int i = 0; i < kRepeats; ++i)
        Send(Command(RDCmdFT_ReplyError));
    RequestDownload(files.Path(), {"a"});
    ASSERT_TRUE(inbox.NextOf(RDCmdFT_ReplyNewFile));
    for (int i = 0; i < kRepeats; ++i)
        Send(Command(RDCmdFT_ReplyError));
    // A line of its own after them: once it is out, so are the error lines before it.
    Send(Command(RDCmdFT_Stop));
    ASSERT_TRUE(LogHolds(log, "Received command is NOT valid", 1));
    const int allowed = int(rdhelper::LogRepeatLimiter::kLinesPerWindow);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "received RDCmdFT_ReplyError. But it was ignored."), allowed);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Received RDCmdFT_ReplyError"), allowed);
}

// ---- Sending files -----------------------------------------------------------------------------

// 204 800 bytes go as 81 920 + 81 920 + 40 960, each package only after the one before is
// acknowledged, and arrive whole.
TEST_F(FileTransferServer, SendsAFileInAcknowledgedPackagesOneAtATime)
{
    const auto content = Pattern(204800, 4);
    WriteFile(files.Path() / "big.bin", content);
    Start(rdclientbase::RCAccessControl::Allowed);
    const auto offer = StartSend({"big.bin"});
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->GetParamU32(FTParam::FileNumber).value, 1u);
    EXPECT_EQ(offer->GetParamUInt64(FTParam::Size).value, 204800u);
    EXPECT_EQ(offer->GetParamU32(FTParam::Crc).value, Crc(content, content.size()));
    EXPECT_EQ(offer->GetParamString(FTParam::FilePath).value, (files.Path() / "big.bin").wstring());
    EXPECT_EQ(UnixTimeFromFileTime(int64_t(offer->GetParamUInt64(FTParam::LastWriteTime).value)),
              rdclientbase::CFileManager::GetFileTime(files.Path() / "big.bin"));

    AnswerNewFile(ResumeType_Replace);
    // The packages are kept and read only at the end: a package still held keeps its bytes while
    // the next ones are read.
    std::vector<std::shared_ptr<const BCommand>> packages;
    for (const std::size_t expected : {81920u, 81920u, 40960u}) {
        const auto package = inbox.NextOf(RDCmdFT_ReceivedFilePackage);
        ASSERT_TRUE(package);
        EXPECT_EQ(PackageBytes(*package).size(), expected);
        EXPECT_EQ(package->GetParamU32(FTParam::FileNumber).value, 1u);
        EXPECT_EQ(package->GetParamU8(FTParam::Restart).value, 0u);
        packages.push_back(package);
        Settle();
        for (const auto& later : inbox.Unread())
            EXPECT_NE(later->GetType(), RDCmdFT_ReceivedFilePackage) << "a package before its acknowledgement";
        Acknowledge(1);
    }
    EXPECT_TRUE(inbox.NextOf(RDCmdFT_ReplyEndFileTransfer));
    std::vector<uint8_t> received;
    for (const auto& package : packages) {
        const auto bytes = PackageBytes(*package);
        received.insert(received.end(), bytes.begin(), bytes.end());
    }
    EXPECT_EQ(received, content);
    EXPECT_EQ(inbox.CountOf(RDCmdFT_ReceivedFilePackage), 3u);
    EXPECT_EQ(host.LinesWith(L"- " + Text(CFileTransferThreadServer::kTextProcessFinished)), 1);
}

// A resume compares the partner's part by its CRC-32: a match goes on from the offset, anything
// else starts again with the restart flag; a partner that holds the whole file gets it completed
// with an empty package.
TEST_F(FileTransferServer, AResumeStartsAtTheOffsetOnlyWhenTheCrcMatches)
{
    const auto content = Pattern(100000, 5);
    WriteFile(files.Path() / "part.bin", content);
    struct Case {
        const char* name;
        uint64_t offset;
        uint32_t crc;
        uint8_t restart;
        std::size_t firstByte;
        std::size_t firstLength;
    };
    const Case cases[] = {
        {"matching part", 30000, Crc(content, 30000), 0, 30000, 70000},
        {"other part", 30000, Crc(content, 30000) ^ 1, 1, 0, 81920},
        {"offset past the end", 100001, 0, 1, 0, 81920},
        {"whole file, offset 0", 0, Crc(content, content.size()) ^ 1, 1, 0, 81920},
        {"whole file held", 100000, Crc(content, content.size()), 0, 100000, 0},
    };
    Start(rdclientbase::RCAccessControl::Allowed);
    ASSERT_TRUE(OpenSession());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RequestDownload(files.Path(), {"part.bin"});
        ASSERT_TRUE(inbox.NextOf(RDCmdFT_ReplyNewFile));
        AnswerNewFile(ResumeType_Resume, c.offset, c.crc);
        const auto package = inbox.NextOf(RDCmdFT_ReceivedFilePackage);
        ASSERT_TRUE(package);
        EXPECT_EQ(package->GetParamU8(FTParam::Restart).value, c.restart);
        EXPECT_EQ(package->HasParam(FTParam::Package), c.firstLength != 0);
        const std::vector<uint8_t> expected(content.begin() + std::ptrdiff_t(c.firstByte),
                                            content.begin() + std::ptrdiff_t(c.firstByte + c.firstLength));
        EXPECT_EQ(PackageBytes(*package), expected);
        Abort(true);
        ASSERT_TRUE(inbox.NextOf(RDCmdFT_ReplyEndFileTransfer));
    }
    // The empty package completes the file: its acknowledgement moves the send on.
    RequestDownload(files.Path(), {"part.bin"});
    ASSERT_TRUE(inbox.NextOf(RDCmdFT_ReplyNewFile));
    AnswerNewFile(ResumeType_Resume, content.size(), Crc(content, content.size()));
    ASSERT_TRUE(inbox.NextOf(RDCmdFT_ReceivedFilePackage));
    Acknowledge(1);
    EXPECT_TRUE(inbox.NextOf(RDCmdFT_ReplyEndFileTransfer));
    EXPECT_EQ(host.LinesWith(Text(CFileTransferThreadServer::kTextAbort)), int(std::size(cases)));
}

// Totals come after every tenth file and once at the end; a folder is announced before its files.
TEST_F(FileTransferServer, ElevenFilesGiveTotalsAfterTheTenthAndAtTheEnd)
{
    fs::create_directory(files.Path() / "set");
    uint64_t total = 0;
    for (int i = 0; i < 11; ++i) {
        WriteFile(files.Path() / "set" / ("f" + std::to_string(i)), Pattern(std::size_t(100 + i), uint32_t(i)));
        total += uint64_t(100 + i);
    }
    Start(rdclientbase::RCAccessControl::Allowed);
    ASSERT_TRUE(OpenSession());
    RequestDownload(files.Path(), {"set/"});
    ASSERT_TRUE(inbox.NextOf(RDCmdFT_ReplyBeginFileTransfer));
    const auto folder = inbox.NextOf(RDCmdFT_ReplyNewDirectory);
    ASSERT_TRUE(folder);
    EXPECT_EQ(fs::path(folder->GetParamString(FTParam::Folder).value), files.Path() / "set");
    for (uint32_t file = 1; file <= 11; ++file) {
        const auto offer = inbox.NextOf(RDCmdFT_ReplyNewFile);
        ASSERT_TRUE(offer);
        EXPECT_EQ(offer->GetParamU32(FTParam::FileNumber).value, file);
        AnswerNewFile(ResumeType_Skip);
    }
    // The totals come from their own search, in their own time.
    ASSERT_TRUE(Eventually([&] { return inbox.CountOf(RDCmdFT_ReplyFileCount) == 2; }));
    Settle();
    std::vector<std::shared_ptr<BCommand>> totals;
    for (const auto& command : inbox.All()) {
        if (command->GetType() == RDCmdFT_ReplyFileCount)
            totals.push_back(command);
    }
    ASSERT_EQ(totals.size(), 2u);
    EXPECT_EQ(totals[0]->GetParamU8(FTParam::FinalCount).value, 0u);
    EXPECT_EQ(totals[0]->GetParamU32(FTParam::Count).value, 10u);
    EXPECT_EQ(totals[1]->GetParamU8(FTParam::FinalCount).value, 1u);
    EXPECT_EQ(totals[1]->GetParamU32(FTParam::Count).value, 11u);
    EXPECT_EQ(totals[1]->GetParamUInt64(FTParam::TotalBytes).value, total);
}


// An acknowledgement is taken only for the package in flight: one while no send runs, one naming
// another file and one after the file is complete are refused, and no package follows them.
TEST_F(FileTransferServer, AnAcknowledgementOfNoPackageInFlightIsRefused)
{
    WriteFile(files.Path() / "a.bin", Pattern(100000, 6));
    WriteFile(files.Path() / "b.bin", Pattern(10, 6));
    Start(rdclientbase::RCAccessControl::Allowed);
    ASSERT_TRUE(OpenSession());
    const rdtest::LogCapture log(rdhelper::LogLevel::Error);
    Acknowledge(1);
    Settle();

    RequestDownload(files.Path(), {"a.bin", "b.bin"});
    ASSERT_TRUE(inbox.NextOf(RDCmdFT_ReplyNewFile));
    AnswerNewFile(ResumeType_Replace);
    ASSERT_TRUE(inbox.NextOf(RDCmdFT_ReceivedFilePackage));
    Acknowledge(7);
    Settle();
    EXPECT_EQ(inbox.CountOf(RDCmdFT_ReceivedFilePackage), 1u);
    EXPECT_TRUE(LogHolds(log, "refused an acknowledgement of file 7", 1));
    Acknowledge(1);
    ASSERT_TRUE(inbox.NextOf(RDCmdFT_ReceivedFilePackage));
    Acknowledge(1);
    const auto next = inbox.NextOf(RDCmdFT_ReplyNewFile);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->GetParamU32(FTParam::FileNumber).value, 2u);
    Acknowledge(1);
    Settle();
    EXPECT_EQ(inbox.CountOf(RDCmdFT_ReceivedFilePackage), 2u);
    EXPECT_TRUE(LogHolds(log, "Received command is NOT valid", 2))
        << "before the send and after the file: no acknowledgement is expected";
    AnswerNewFile(ResumeType_Skip);
    EXPECT_TRUE(inbox.NextOf(RDCmdFT_ReplyEndFileTransfer));
}

// An abort that keeps the transfer (parameter 17 false or missing) drops the current file and
// offers the next; one that ends it stops the send, which still ends with 210.
TEST_F(FileTransferServer, AnAbortDropsTheFileOrTheWholeSend)
{
    for (const char* name : {"1", "2", "3", "4"})
        WriteFile(files.Path() / name, Pattern(90000, 7));
    Start(rdclientbase::RCAccessControl::Allowed);
    auto offer = StartSend({"1", "2", "3", "4"});
    ASSERT_TRUE(offer);
    AnswerNewFile(ResumeType_Replace);
    ASSERT_TRUE(inbox.NextOf(RDCmdFT_ReceivedFilePackage));
    Abort(false);
    offer = inbox.NextOf(RDCmdFT_ReplyNewFile);
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->GetParamU32(FTParam::FileNumber).value, 2u);
    Abort(std::nullopt);
    offer = inbox.NextOf(RDCmdFT_ReplyNewFile);
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->GetParamU32(FTParam::FileNumber).value, 3u);
    Abort(true);
    ASSERT_TRUE(inbox.NextOf(RDCmdFT_ReplyEndFileTransfer));
    Settle();
    EXPECT_EQ(inbox.CountOf(RDCmdFT_ReplyNewFile), 3u) << "the fourth file is never offered";
    EXPECT_EQ(inbox.CountOf(RDCmdFT_ReceivedFilePackage), 1u);

    // The session is back to its normal set: another send runs.
    RequestDownload(files.Path(), {"4"});
    EXPECT_TRUE(inbox.NextOf(RDCmdFT_ReplyBeginFileTransfer));
}

// The answers that decide nothing or are invalid: 0 leaves the send waiting until an abort, an
// invalid type ends it; an empty file goes as one package without bytes.
TEST_F(FileTransferServer, AnswersToANewFileThatDecideNothingOrAreInvalid)
{
    WriteFile(files.Path() / "some", Pattern(10, 8));
    WriteFile(files.Path() / "empty", {});
    WriteFile(files.Path() / "more", Pattern(10, 8));
    Start(rdclientbase::RCAccessControl::Allowed);
    ASSERT_TRUE(StartSend({"some", "empty", "more"}));
    AnswerNewFile(0);
    Settle();
    for (const auto& later : inbox.Unread())
        EXPECT_NE(later->GetType(), RDCmdFT_ReceivedFilePackage);
    Abort(false);

    const auto empty = inbox.NextOf(RDCmdFT_ReplyNewFile);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->GetParamUInt64(FTParam::Size).value, 0u);
    AnswerNewFile(ResumeType_Replace);
    const auto package = inbox.NextOf(RDCmdFT_ReceivedFilePackage);
    ASSERT_TRUE(package);
    EXPECT_FALSE(package->HasParam(FTParam::Package));
    Acknowledge(2);
    ASSERT_TRUE(inbox.NextOf(RDCmdFT_ReplyNewFile));

    const rdtest::LogCapture log(rdhelper::LogLevel::Error);
    AnswerNewFile(4);
    EXPECT_TRUE(inbox.NextOf(RDCmdFT_ReplyEndFileTransfer));
    EXPECT_TRUE(LogHolds(log, "Invalid enumeration type was received: 4.", 1));
}

// A file that shrinks to nothing after it was offered fails with error 11 rather than going as
// empty packages for ever.
TEST_F(FileTransferServer, AFileEmptiedAfterItsOfferFailsInsteadOfGoingAsEmptyPackages)
{
    WriteFile(files.Path() / "shrinks", Pattern(1000, 14));
    Start(rdclientbase::RCAccessControl::Allowed);
    ASSERT_TRUE(StartSend({"shrinks"}));
    fs::resize_file(files.Path() / "shrinks", 0);
    AnswerNewFile(ResumeType_Replace);
    const auto error = inbox.NextOf(RDCmdFT_ReplyError);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->GetParamU32(FTParam::ErrorCode).value, uint32_t(RDFTError_FileAccess));
    Abort(true);
    EXPECT_TRUE(inbox.NextOf(RDCmdFT_ReplyEndFileTransfer));
    EXPECT_EQ(inbox.CountOf(RDCmdFT_ReceivedFilePackage), 0u);
}

// A file that grows after its offer goes only up to the size the partner was offered.
TEST_F(FileTransferServer, AFileGrownAfterItsOfferGoesOnlyUpToTheOfferedSize)
{
    const auto content = Pattern(kMaxPackageSize + 100, 15);
    WriteFile(files.Path() / "grows", content);
    Start(rdclientbase::RCAccessControl::Allowed);
    ASSERT_TRUE(StartSend({"grows"}));
    std::ofstream(files.Path() / "grows", std::ios::binary | std::ios::app) << std::string(kMaxPackageSize, 'X');
    AnswerNewFile(ResumeType_Replace);
    std::vector<uint8_t> received;
    for (const std::size_t expected : {std::size_t(kMaxPackageSize), std::size_t(100)}) {
        const auto package = inbox.NextOf(RDCmdFT_ReceivedFilePackage);
        ASSERT_TRUE(package);
        const auto bytes = PackageBytes(*package);
        EXPECT_EQ(bytes.size(), expected);
        received.insert(received.end(), bytes.begin(), bytes.end());
        Acknowledge(1);
    }
    EXPECT_TRUE(inbox.NextOf(RDCmdFT_ReplyEndFileTransfer));
    EXPECT_EQ(received, content);
}

// A file that cannot be opened (a link to a folder, which the search reports and never follows)
// is reported with its path; the partner's abort of the file lets the send go on.
TEST_F(FileTransferServer, AFileThatCannotBeOpenedIsReportedAndSkippedOnTheAbort)
{
    fs::create_directory(files.Path() / "elsewhere");
    WriteFile(files.Path() / "elsewhere" / "inside", Pattern(10, 9));
    fs::create_directory_symlink(files.Path() / "elsewhere", files.Path() / "link");
    WriteFile(files.Path() / "open", Pattern(10, 9));
    Start(rdclientbase::RCAccessControl::Allowed);
    ASSERT_TRUE(OpenSession());
    RequestDownload(files.Path(), {"link", "open"});
    const auto error = inbox.NextOf(RDCmdFT_ReplyError);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->GetParamU32(FTParam::ErrorCode).value, uint32_t(RDFTError_FileAccess));
    EXPECT_EQ(error->GetParamString(FTParam::FilePath).value, (files.Path() / "link").wstring());
    Abort(false);
    const auto offer = inbox.NextOf(RDCmdFT_ReplyNewFile);
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->GetParamU32(FTParam::FileNumber).value, 2u);
    EXPECT_EQ(offer->GetParamString(FTParam::FilePath).value, (files.Path() / "open").wstring());
    AnswerNewFile(ResumeType_Skip);
    EXPECT_TRUE(inbox.NextOf(RDCmdFT_ReplyEndFileTransfer));
    EXPECT_EQ(inbox.CountOf(RDCmdFT_ReceivedFilePackage), 0u) << "nothing of the linked folder is read";
}

// Requests whose folder or names would read outside what the partner named are refused before
// the host is asked or a file is opened.
TEST_F(FileTransferServer, ARequestOutsideItsBaseFolderIsRefused)
{
    fs::create_directory(files.Path() / "shared");
    WriteFile(files.Path() / "shared" / "ok", Pattern(10, 10));
    WriteFile(files.Path() / "private", Pattern(10, 10));
    struct Case {
        fs::path base;
        std::vector<std::string> names;
        uint32_t error;
    };
    const Case cases[] = {
        {files.Path() / "shared", {"../private"}, RDFTError_NoFiles},
        {files.Path() / "shared", {"ok", (files.Path() / "private").string()}, RDFTError_NoFiles},
        {files.Path() / "shared", {"./ok"}, RDFTError_NoFiles},
        {files.Path() / "shared", {}, RDFTError_NoFiles},
        {"shared", {"ok"}, RDFTError_NoBaseFolder},
        {files.Path() / "shared" / "ok", {"x"}, RDFTError_NoBaseFolder},
        {files.Path() / "missing", {"ok"}, RDFTError_NoBaseFolder},
    };
    Start(rdclientbase::RCAccessControl::AfterConfirmation, true);
    ASSERT_TRUE(OpenSession());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base.string() + (c.names.empty() ? "" : " " + c.names[0]));
        RequestDownload(c.base, c.names);
        const auto refusal = inbox.Next();
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->GetType(), RDCmdFT_ReplyError);
        EXPECT_EQ(refusal->GetParamU32(FTParam::ErrorCode).value, c.error);
    }
    EXPECT_EQ(host.Questions(), 0u);
    // The session goes on.
    RequestDownload(files.Path() / "shared", {"ok"});
    ASSERT_TRUE(host.WaitForQuestions(1));
    EXPECT_TRUE(inbox.NextOf(RDCmdFT_ReplyBeginFileTransfer));
}

// The question shows the partner's names and folder on one line without control characters, the
// first six names and the count of the rest; a request of more names than that bound is refused
// unasked.
TEST_F(FileTransferServer, TheHostsQuestionShowsThePartnersNamesCleanedAndCapped)
{
    fs::create_directory(files.Path() / "a\nb");
    Start(rdclientbase::RCAccessControl::AfterConfirmation, true);
    ASSERT_TRUE(OpenSession());
    host.Answer(2);
    std::vector<std::string> names = {"one\n\nPress Allow.", "two\x1b[31m"};
    for (int i = 3; i <= 9; ++i)
        names.push_back("n" + std::to_string(i));
    RequestDownload(files.Path() / "a\nb", names);
    ASSERT_TRUE(inbox.NextOf(RDCmdFT_ReplyError));
    ASSERT_EQ(host.QuestionTexts().size(), 1u);
    const std::wstring question = host.QuestionTexts()[0];
    // The question's own line breaks, and none of the names'.
    const std::wstring asked = GetLocalizedWString(L"IDS_FT_SERVER_DOWNLOAD_DENIED");
    EXPECT_EQ(std::count(question.begin(), question.end(), L'\n'), std::count(asked.begin(), asked.end(), L'\n') + 1)
        << question;
    EXPECT_TRUE(std::none_of(question.begin(), question.end(), [](wchar_t c) { return c != L'\n' && std::iswcntrl(c); }))
        << question;
    EXPECT_NE(question.find(L"Press Allow."), std::wstring::npos) << "the name is shown, cleaned";
    EXPECT_NE(question.find(L"n6 and 3 more"), std::wstring::npos) << question;
    EXPECT_EQ(question.find(L"n7"), std::wstring::npos) << question;

    RequestDownload(files.Path(), std::vector<std::string>(CFileTransferThreadServer::kMaxSendNames + 1, "x"));
    const auto refusal = inbox.Next();
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->GetType(), RDCmdFT_ReplyError);
    EXPECT_EQ(refusal->GetParamU32(FTParam::ErrorCode).value, uint32_t(RDFTError_NoFiles));
    EXPECT_EQ(host.Questions(), 1u);
}

// A send left waiting (a request reset the expected replies) ends before a new send starts: the
// old send's end comes first, then the new one runs.
TEST_F(FileTransferServer, ANewSendEndsTheOneLeftWaiting)
{
    WriteFile(files.Path() / "old", Pattern(10, 11));
    WriteFile(files.Path() / "new", Pattern(20, 12));
    Start(rdclientbase::RCAccessControl::Allowed);
    ASSERT_TRUE(StartSend({"old"}));
    // Not a reply of the send: the set goes back to normal while the search still waits.
    Send(Command(RDCmdFT_RequestGetDir));
    ASSERT_TRUE(inbox.NextOf(RDCmdFT_Reply_GetDir));
    RequestDownload(files.Path(), {"new"});
    bool oldEnded = false;
    for (auto command = inbox.Next(); command && command->GetType() != RDCmdFT_ReplyBeginFileTransfer;
         command = inbox.Next())
        oldEnded = oldEnded || command->GetType() == RDCmdFT_ReplyEndFileTransfer;
    EXPECT_TRUE(oldEnded) << "the old send ends before the new one begins";
    const auto offer = inbox.NextOf(RDCmdFT_ReplyNewFile);
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->GetParamUInt64(FTParam::Size).value, 20u);
    AnswerNewFile(ResumeType_Replace);
    ASSERT_TRUE(inbox.NextOf(RDCmdFT_ReceivedFilePackage));
    Acknowledge(1);
    EXPECT_TRUE(inbox.NextOf(RDCmdFT_ReplyEndFileTransfer));
}

// ---- Listing ------------------------------------------------------------------------------------

std::vector<std::wstring> NamesOf(const DirectoryListing& listing)
{
    std::vector<std::wstring> names;
    for (const auto& record : listing.records)
        names.push_back(rdclientbase::CFileManager::GetFindDataName(record));
    std::sort(names.begin(), names.end());
    return names;
}

// The roots for an empty path, a folder by its full path, then a name relative to it; an empty
// folder has no records and a file is no folder.
TEST_F(FileTransferServer, ListsTheRootsAndFoldersFolderByFolder)
{
    fs::create_directory(files.Path() / "sub");
    fs::create_directory(files.Path() / "sub" / "empty");
    WriteFile(files.Path() / "sub" / ".hidden", Pattern(3, 13));
    WriteFile(files.Path() / "top", Pattern(5, 13));
    Start(rdclientbase::RCAccessControl::Allowed);
    ASSERT_TRUE(OpenSession());
    const auto list = [&](const std::wstring& path) {
        BCommand request = Command(RDCmdFT_RequestGetDir);
        request.SetParamString(FTParam::Folder, path);
        Send(request);
        return inbox.Next();
    };

    auto reply = list(L"");
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->GetType(), RDCmdFT_Reply_GetDir);
    auto listing = GetDirectoryListing(*reply);
    EXPECT_TRUE(listing.valid);
    EXPECT_TRUE(listing.folder.empty());
    ASSERT_EQ(listing.records.size(), 2u);
    EXPECT_EQ(listing.records[0].dwFileAttributes, kAttributeRoot);

    reply = list(files.Path().wstring());
    ASSERT_TRUE(reply);
    listing = GetDirectoryListing(*reply);
    EXPECT_EQ(listing.folder, files.Path().wstring());
    EXPECT_EQ(NamesOf(listing), (std::vector<std::wstring>{L"sub", L"top"}));

    reply = list(L"sub");
    ASSERT_TRUE(reply);
    listing = GetDirectoryListing(*reply);
    EXPECT_EQ(listing.folder, (files.Path() / "sub").wstring());
    EXPECT_EQ(NamesOf(listing), (std::vector<std::wstring>{L".hidden", L"empty"}));

    reply = list((files.Path() / "sub" / "empty").wstring());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->GetParamU32(FTParam::Count).value, 0u);
    EXPECT_FALSE(reply->HasParam(FTParam::Records));

    reply = list((files.Path() / "top").wstring());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->GetType(), RDCmdFT_ReplyError);
    EXPECT_EQ(reply->GetParamU32(FTParam::ErrorCode).value, uint32_t(RDFTError_ListFolder));
}

// A request that no server serves is refused past the factory: selector 2, no stream, no number.
TEST_F(FileTransferServer, ARequestWithoutAServerGetsTheSessionStartFailedReply)
{
    ASSERT_TRUE(CFileTransferThreadServer::SendSessionStartFailedReply(pair[PseudoSocketPair::A].socket));
    const auto reply = inbox.Next();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->GetType(), RDCmdFT_ReplyError);
    EXPECT_EQ(reply->GetParamU32(FTParam::ErrorCode).value, uint32_t(RDFTError_Denied));
    EXPECT_EQ(reply->GetParamU32(FTParam::Reason).value, uint32_t(FTServerAction_Session));
    EXPECT_EQ(reply->GetParamU32(FTParam::Marker).value, kProtocolMarker);
    EXPECT_FALSE(reply->HasParam(FTParam::SequenceNumber));
    EXPECT_FALSE(CFileTransferThreadServer::SendSessionStartFailedReply(nullptr));
}

// ---- The host's log ------------------------------------------------------------------------------

// The dialog's buttons (allow, refuse, allow all) are the answers 1, 3 and 2; a closed question
// or a missing asker refuses.
TEST(FileTransferServerLog, TheHostsButtonsBecomeTheServersAnswers)
{
    const std::pair<int, int> buttons[] = {{1, 1}, {2, 3}, {3, 2}, {0, 3}, {7, 3}};
    for (const auto& [pressed, answer] : buttons) {
        const int button = pressed;
        std::wstring asked;
        FileTransferServerLog log([&](const FileTransferServerLog::Question& question) {
            asked = question.text;
            EXPECT_EQ(question.caption, GetLocalizedWString(L"IDS_CONFIRMATION"));
            return button;
        });
        EXPECT_EQ(log.ConfirmSendFiles({"a", "b"}, L"/srv"), answer) << "button " << button;
        EXPECT_EQ(asked, FileTransferServerLog::QuestionText(L"IDS_FT_SERVER_DOWNLOAD_DENIED", L"2", L"/srv", L"a, b\n"));
    }
    FileTransferServerLog silent;
    EXPECT_EQ(silent.ConfirmDelete({"a"}, L"/srv"), IClassicalFileTransferStatusHandlerServer::AnswerRefuse);
    EXPECT_EQ(silent.ConfirmSession(), IClassicalFileTransferStatusHandlerServer::AnswerRefuse);
}

// A partner that asks for one listing after another gets each of its lines into the host's window,
// but only the first few of a kind into the process log.
TEST_F(FileTransferServer, RepeatedListingsFillTheHostsWindowButNotTheProcessLog)
{
    rdtest::LogCapture log;
    Start(rdclientbase::RCAccessControl::Allowed);
    ASSERT_TRUE(OpenSession());
    constexpr int kRepeats = 30;
    for (int i = 0; i < kRepeats; ++i) {
        BCommand list = Command(RDCmdFT_RequestGetDir);
        list.SetParamString(FTParam::Folder, (files.Path() / "missing").wstring());
        Send(list);
    }
    for (int i = 0; i < kRepeats; ++i)
        ASSERT_TRUE(inbox.NextOf(RDCmdFT_ReplyError));
    Send(Command(RDCmdFT_Stop));
    ASSERT_TRUE(LogHolds(log, "Received command is NOT valid", 1));
    const std::string folder = (files.Path() / "missing").string();
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), folder), int(rdhelper::LogRepeatLimiter::kLinesPerWindow));
    EXPECT_EQ(host.LinesWith((files.Path() / "missing").wstring()), kRepeats);
}

TEST(FileTransferServerLog, EachLineGoesToTheProcessLogAndTheWindowWithItsTime)
{
    const rdtest::LogCapture capture(rdhelper::LogLevel::Info);
    std::vector<std::wstring> window;
    FileTransferServerLog log({}, [&](const std::wstring& line) { window.push_back(line); });
    const std::wstring text = L"- The partner's session was allowed.";
    log.AddLog(text, IClassicalFileTransferStatusHandlerServer::LogInformation, 0, L"IDS_FT_SRV_MSG_ALLOWED");
    ASSERT_EQ(window.size(), 1u);
    const std::wstring& line = window[0];
    ASSERT_EQ(line.size(), 9u + text.size() + 1u);
    for (const std::size_t digit : {0u, 1u, 3u, 4u, 6u, 7u})
        EXPECT_TRUE(iswdigit(line[digit])) << "a time of hours, minutes and seconds in front";
    EXPECT_EQ(line.substr(8), L" - The partner's session was allowed.\n");
    EXPECT_TRUE(LogHolds(capture, "- The partner's session was allowed.", 1));
}

} // namespace
} // namespace filetransferserverthreadtest
