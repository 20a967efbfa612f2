// The client thread's upload against a scripted server: what the client offers and sends, read
// command by command, and how it answers the server's question about a file that is there.
#include "core/TextConversion.h"
#include "data/FileTransferCommands.h"
#include "session/CConnectParam.h"

#include "FileTransferClientDownloadFixture.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ftuploadclienttest {
namespace {

using namespace ftclienttest;
using namespace rddatatransceiver;
namespace fs = std::filesystem;

constexpr const char* kTarget = "/srv/in";

class UploadSession : public ClientSession {
public:
    UploadSession() { fs::create_directories(local); }
    ~UploadSession() { Release(); }

    // Opens the session, asks to upload the names and lets the server accept, up to the start of
    // the data phase.
    void Begin(const std::vector<std::string>& names)
    {
        Open();
        ASSERT_TRUE(client->Upload(L"", local.string() + "/", kTarget, names));
        const auto request = server.Expect(RDCmdFT_RequestUpload);
        ASSERT_TRUE(request);
        EXPECT_EQ(rdhelper::WStringToUtf8(request->GetParamString(FTParam::TargetPath).value), kTarget);
        // A name that leads to a folder gets its "/".
        auto listed = GetParamPathList(*request, FTParam::PathList);
        for (auto& name : listed)
            if (!name.empty() && name.back() == '/')
                name.pop_back();
        EXPECT_EQ(listed, names);
        server.Send(ScriptedServer::Make(RDCmdFT_RequestDownload));
        ASSERT_TRUE(server.Expect(RDCmdFT_ReplyBeginFileTransfer));
        ASSERT_TRUE(window->EventuallyHas(L"UploadStarted"));
    }
    // The offer of the next file, checked against its name and size.
    std::shared_ptr<rdhelper::BCommand> ExpectOffer(uint32_t number, const std::string& name, uint64_t size)
    {
        auto offer = server.Expect(RDCmdFT_ReplyNewFile);
        if (!offer)
            return nullptr;
        EXPECT_EQ(offer->GetParamU32(FTParam::FileNumber).value, number);
        EXPECT_EQ(rdhelper::WStringToUtf8(offer->GetParamString(FTParam::FilePath).value),
                  std::string(kTarget) + "/" + name);
        EXPECT_EQ(offer->GetParam(FTParam::Size).length, 8u);
        EXPECT_EQ(offer->GetParamUInt64(FTParam::Size).value, size);
        EXPECT_EQ(offer->GetParam(FTParam::LastWriteTime).length, 8u);
        EXPECT_EQ(offer->GetParam(FTParam::FindData).length, kFindDataSize);
        return offer;
    }
    void Ready(uint64_t offset)
    {
        auto ready = ScriptedServer::Make(RDCmdFT_ReplyNewFile);
        ready.SetParamUInt64(FTParam::Offset, offset);
        server.Send(ready);
    }
    // The next package: its bytes, or none when it carries no parameter 13.
    std::optional<std::string> ExpectPackage(uint32_t number)
    {
        const auto package = server.Expect(RDCmdFT_ReceivedFilePackage);
        if (!package)
            return std::nullopt;
        EXPECT_EQ(package->GetParamU32(FTParam::FileNumber).value, number);
        if (!package->HasParam(FTParam::Package))
            return std::nullopt;
        const auto bytes = package->GetParam(FTParam::Package);
        return std::string(reinterpret_cast<const char*>(bytes.data.get()), bytes.length);
    }
    void Acknowledge(uint32_t number)
    {
        auto ack = ScriptedServer::Make(RDCmdFT_ReceivedFilePackage);
        SetPackageAcknowledgement(ack, number);
        server.Send(ack);
    }
    // The server's question about a file it holds.
    void Exists(const std::string& name, const std::string& held)
    {
        auto query = ScriptedServer::Make(RDCmdFT_ReplyError);
        query.SetParamU32(FTParam::ErrorCode, RDFTError_FileExists);
        query.SetParamU32(FTParam::SystemError, 0);
        query.SetParamU32(FTParam::ResumeType, ResumeType_Skip);
        query.SetParamUInt64(FTParam::Size, held.size());
        query.SetParamU32(FTParam::Crc, Crc(held));
        query.SetParamString(FTParam::FilePath, rdhelper::Utf8ToWString(std::string(kTarget) + "/" + name));
        server.Send(query);
    }
    void ExpectEnd()
    {
        ASSERT_TRUE(server.Expect(RDCmdFT_ReplyEndFileTransfer));
        ASSERT_TRUE(window->EventuallyHas(L"TransferEnded 2"));
    }

    rdtest::ScratchFolder scratch;
    const fs::path local = scratch.Path() / "local";
};

// An empty file goes as one package without bytes, completed by its acknowledgement; the
// partner's abort meanwhile changes nothing.
TEST(FileTransferUploadClient, AnEmptyFileGoesAsOnePackageWithoutBytes)
{
    UploadSession s;
    WriteAll(s.local / "empty", "");
    s.Begin({"empty"});
    ASSERT_TRUE(s.ExpectOffer(1, "empty", 0));
    s.Ready(0);
    EXPECT_EQ(s.ExpectPackage(1), std::nullopt);
    s.server.Send(ScriptedServer::Make(RDCmdFT_Abort));
    s.Acknowledge(1);
    s.ExpectEnd();
    EXPECT_TRUE(s.server.NothingMore());
    EXPECT_EQ(s.window->CallsOf(L"AddLog 0 0 " + TextLead(L"IDS_FT_LOG_UPLOAD_FILE")).size(), 1u);
}

// The partner's question about a file it holds is decided by CRC-32 and length (by length alone
// for the platform that has no CRCs): the same file is skipped, the start of the local file is
// completed with only its tail, and anything else is the user's question.
TEST(FileTransferUploadClient, TheQuestionAboutAnExistingFileDecidesWhatIsSent)
{
    const std::string content = Pattern(kMaxPackageSize + 100, 7);
    const std::string other = Pattern(content.size(), 8);
    struct Case {
        const char* what;
        std::string held;
        uint32_t platform;
        uint32_t decision;
        bool asked;
    };
    const Case cases[] = {
        {"identical", content, 0, ResumeType_Skip, false},
        {"the start", content.substr(0, kMaxPackageSize), 0, ResumeType_Resume, false},
        {"different", other, 0, ResumeType_Skip, true},
        {"same length without CRCs", other, CFileTransferThreadClient::kPlatformCompareByLength, ResumeType_Skip,
         false},
        {"shorter without CRCs", other.substr(0, 10), CFileTransferThreadClient::kPlatformCompareByLength,
         ResumeType_Resume, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UploadSession s;
        s.pair[rdtest::PseudoSocketPair::A].params->PartnerPlatform1 = c.platform;
        WriteAll(s.local / "f", content);
        s.Begin({"f"});
        ASSERT_TRUE(s.ExpectOffer(1, "f", content.size()));
        s.Exists("f", c.held);
        const auto reply = s.server.Expect(RDCmdFT_ReplyError);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->GetParamU32(FTParam::FileNumber).value, 1u);
        EXPECT_EQ(reply->GetParamU32(FTParam::ResumeType).value, c.decision);
        EXPECT_EQ(s.window->CallsOf(L"AskFileExists").size(), c.asked ? 1u : 0u);
        if (c.decision == ResumeType_Resume) {
            s.Ready(c.held.size());
            EXPECT_EQ(s.ExpectPackage(1), content.substr(c.held.size(), kMaxPackageSize)) << "only the tail";
            s.Acknowledge(1);
            if (c.held.size() + kMaxPackageSize < content.size()) {
                EXPECT_TRUE(s.ExpectPackage(1));
                s.Acknowledge(1);
            }
        }
        s.ExpectEnd();
        EXPECT_TRUE(s.server.NothingMore());
    }
}

// The partner's refusal of a file ends the upload: the search does not wait for an answer that
// never comes, and the client is free for the next request.
TEST(FileTransferUploadClient, ARefusalEndsTheUploadAndTheClientIsFreeAgain)
{
    UploadSession s;
    WriteAll(s.local / "a", "a");
    WriteAll(s.local / "b", "b");
    s.Begin({"a", "b"});
    ASSERT_TRUE(s.server.Expect(RDCmdFT_ReplyNewFile));
    auto refusal = ScriptedServer::Make(RDCmdFT_ReplyError);
    refusal.SetParamU32(FTParam::ErrorCode, RDFTError_Denied);
    refusal.SetParamU32(FTParam::Reason, FTServerAction_Upload);
    s.server.Send(refusal);
    ASSERT_TRUE(s.window->EventuallyHas(L"TransferEnded 2"));
    ASSERT_TRUE(s.server.Expect(RDCmdFT_ReplyEndFileTransfer));
    EXPECT_TRUE(s.window->EventuallyHas(L"AddLog 2 3 " + GetLocalizedWString(L"IDS_FT_UPLOAD_DENIED")));
    ASSERT_TRUE(rdtest::Eventually([&] { return s.client->GetDirectory(L"", "/srv/"); }));
    EXPECT_TRUE(s.server.Expect(RDCmdFT_RequestGetDir));
    EXPECT_TRUE(s.server.NothingMore());
}

// The window's abort tells the partner to stop the whole receive and ends the upload here; a link
// to a folder among the names is not sent as a file.
TEST(FileTransferUploadClient, TheWindowsAbortEndsTheWholeUpload)
{
    UploadSession s;
    WriteAll(s.local / "big", Pattern(3 * kMaxPackageSize, 9));
    WriteAll(s.local / "after", "after");
    fs::create_directory_symlink(s.scratch.Path(), s.local / "folderlink");
    s.Begin({"folderlink", "big", "after"});
    ASSERT_TRUE(s.ExpectOffer(1, "big", 3 * kMaxPackageSize));
    s.Ready(0);
    ASSERT_TRUE(s.ExpectPackage(1));
    ASSERT_TRUE(s.client->Abort());
    const auto abort = s.server.Expect(RDCmdFT_Abort);
    ASSERT_TRUE(abort);
    EXPECT_TRUE(abort->GetParamBool(FTParam::AbortAll).value);
    s.Acknowledge(1);
    s.ExpectEnd();
    EXPECT_TRUE(s.server.NothingMore()) << "no further package and no further file";
    EXPECT_EQ(s.window->CallsOf(L"AddLog 0 0 " + TextLead(L"IDS_FT_LOG_UPLOAD_CANCELLED")).size(), 1u);
}

// A server that asks again and again about one offered file gets one answer: the user is asked
// once and the file read once.
TEST(FileTransferUploadClient, OneOfferedFileIsAskedAboutOnce)
{
    const std::string content = Pattern(2 * kMaxPackageSize, 3);
    UploadSession s;
    s.window->fileExistsAnswer = ResumeType_Skip;
    WriteAll(s.local / "f", content);
    s.Begin({"f"});
    ASSERT_TRUE(s.ExpectOffer(1, "f", content.size()));
    for (int i = 0; i < 10; ++i) {
        auto query = ScriptedServer::Make(RDCmdFT_ReplyError);
        query.SetParamU32(FTParam::ErrorCode, RDFTError_FileExists);
        query.SetParamU32(FTParam::SystemError, 0);
        query.SetParamU32(FTParam::ResumeType, ResumeType_Skip);
        query.SetParamUInt64(FTParam::Size, content.size());
        query.SetParamU32(FTParam::Crc, Crc("other" + std::to_string(i)));
        query.SetParamString(FTParam::FilePath, rdhelper::Utf8ToWString(std::string(kTarget) + "/f"));
        s.server.Send(query);
    }
    const auto answer = s.server.Expect(RDCmdFT_ReplyError);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->GetParamU32(FTParam::ResumeType).value, uint32_t(ResumeType_Skip));
    EXPECT_TRUE(s.server.Expect(RDCmdFT_ReplyEndFileTransfer)) << "the only file skipped, the upload ends";
    EXPECT_EQ(s.window->CallsOf(L"AskFileExists").size(), 1u);
}

} // namespace
} // namespace ftuploadclienttest
