// The client's download from a scripted server: a tree arrives in the target folder, identical
// files are skipped, partial ones resumed or replaced, and the end of the session stops it.
#include "data/FileTransferClientThread.h"
#include "data/FileTransferCommands.h"

#include "core/TextConversion.h"
#include "gui/shell/LocalizedStrings.h"

#include "FileTransferClientDownloadFixture.h"
#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace ftclienttest {
namespace {

using namespace rddatatransceiver;
using rdtest::Eventually;

int64_t ModificationTime(const std::filesystem::path& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? int64_t(status.st_mtim.tv_sec) : -1;
}

TEST(FileTransferClientDownload, ReceivesASmallTreeIntoTheTargetFolder)
{
    DownloadSession s;
    s.Begin();
    const auto before = s.Around();
    const std::string small = Pattern(100, 1);
    const std::string big = Pattern(2 * kMaxPackageSize + 333, 2);

    s.Count(3, small.size() + big.size());
    s.Folder(L"/srv/share/docs");
    s.SendNewFile(1, L"/srv/share/docs/a.txt", small);
    s.Folder(L"/srv/share/docs/sub");
    s.SendNewFile(2, L"/srv/share/docs/sub/big.bin", big);
    // An empty file: one package without data completes it.
    s.SendNewFile(3, L"/srv/share/docs/sub/empty", "");
    s.End();
    ASSERT_TRUE(s.window->EventuallyHas(L"TransferEnded 1"));

    EXPECT_EQ(ReadAll(s.target / "docs/a.txt"), small);
    EXPECT_EQ(ReadAll(s.target / "docs/sub/big.bin"), big);
    EXPECT_TRUE(std::filesystem::is_regular_file(s.target / "docs/sub/empty"));
    EXPECT_EQ(std::filesystem::file_size(s.target / "docs/sub/empty"), 0u);
    for (const char* file : {"docs/a.txt", "docs/sub/big.bin", "docs/sub/empty"})
        EXPECT_EQ(ModificationTime(s.target / file), DownloadSession::kTime) << file;
    EXPECT_EQ(s.Around(), before);
    EXPECT_TRUE(s.window->Has(L"UpdateTotals 3 " + std::to_wstring(small.size() + big.size())));
    EXPECT_TRUE(s.window->Has(L"UpdateProgress 2 big.bin " + std::to_wstring(big.size()) + L" " +
                              std::to_wstring(big.size()) + L" " + rdhelper::Utf82WString(s.target.string()) +
                              L"/docs/sub/ " + std::to_wstring(small.size() + big.size())));
    EXPECT_EQ(s.window->CallsOf(L"AddLog 0 0 " + GetLocalizedWString(L"IDS_FT_LOG_CREATE_LOCAL_FOLDER")).size(), 2u);
    EXPECT_TRUE(s.window->CallsOf(L"AskFileExists").empty());
    // Idle again: the next request may start.
    EXPECT_TRUE(s.client->GetDirectory(L"", "/srv/share/"));
}

// A partner that writes backslashes: the name follows the last one and the folder is the base.
TEST(FileTransferClientDownload, ReadsTheBackslashPathsOfAWindowsPartner)
{
    DownloadSession s;
    s.Begin({"file.txt"}, "C:\\share\\");
    s.SendNewFile(1, L"C:\\share\\file.txt", "text");
    s.End();
    ASSERT_TRUE(s.window->EventuallyHas(L"TransferEnded 1"));
    EXPECT_EQ(ReadAll(s.target / "file.txt"), "text");
}

TEST(FileTransferClientDownload, SkipsAFileThatIsAlreadyThereWithoutAsking)
{
    DownloadSession s;
    const std::string content = Pattern(5000, 3);
    std::filesystem::create_directories(s.target / "docs");
    WriteAll(s.target / "docs/a.txt", content);
    s.Begin();
    s.Count(2, content.size() + 10);
    ASSERT_TRUE(s.window->EventuallyHas(L"UpdateTotals 2 " + std::to_wstring(content.size() + 10)));
    s.Offer(1, L"/srv/share/docs/a.txt", content.size(), Crc(content));
    s.ExpectSkip();
    EXPECT_TRUE(s.window->EventuallyHas(L"UpdateTotals 2 10"));
    const std::wstring skipped = L"AddLog 0 0 " + GetLocalizedWString(L"IDS_FT_LOG_DOWNLOAD_SKIP_IDENTICAL");
    EXPECT_EQ(s.window->CallsOf(skipped).size(), 1u);
    EXPECT_TRUE(s.window->CallsOf(L"AskFileExists").empty());
    // The next file follows.
    s.SendNewFile(2, L"/srv/share/docs/b.txt", Pattern(10, 4));
    EXPECT_EQ(ReadAll(s.target / "docs/a.txt"), content);
}

// Without a CRC in the offer the file is never identical: the user is asked.
TEST(FileTransferClientDownload, AsksAboutAFileWhoseOfferHasNoCrc)
{
    DownloadSession s;
    WriteAll(s.target / "a.txt", "same");
    s.Begin({"a.txt"});
    s.Offer(1, L"/srv/share/a.txt", 4, std::nullopt);
    s.ExpectSkip();
    EXPECT_TRUE(s.window->Has(L"AskFileExists a.txt 4 4"));
}

// The partner platform that compares by length alone: equal lengths are identical.
TEST(FileTransferClientDownload, TakesEqualLengthsAsIdenticalForThePlatformThatComparesByLength)
{
    DownloadSession s;
    s.pair[rdtest::PseudoSocketPair::A].params->PartnerPlatform1 = CFileTransferThreadClient::kPlatformCompareByLength;
    WriteAll(s.target / "a.txt", "local");
    s.Begin({"a.txt"});
    s.Offer(1, L"/srv/share/a.txt", 5, Crc("other"));
    s.ExpectSkip();
    EXPECT_TRUE(s.window->CallsOf(L"AskFileExists").empty());
    EXPECT_EQ(ReadAll(s.target / "a.txt"), "local");
}

// The user's "replace" for a shorter local file lets the partner check its leading part: the
// answer asks to resume at its length, with its CRC.
TEST(FileTransferClientDownload, ResumesAPartialFileAtItsLength)
{
    DownloadSession s;
    const std::string content = Pattern(kMaxPackageSize + 3000, 5);
    const std::string head = content.substr(0, 1000);
    WriteAll(s.target / "big.bin", head);
    s.window->fileExistsAnswer = ResumeType_Replace;
    s.Begin({"big.bin"});
    s.Count(1, content.size());
    s.Offer(1, L"/srv/share/big.bin", content.size(), Crc(content));
    EXPECT_EQ(s.ExpectAnswer(), (Answer{head.size(), ResumeType_Resume, Crc(head)}));
    EXPECT_TRUE(s.window->Has(L"AskFileExists big.bin " + std::to_wstring(content.size()) + L" 1000"));
    EXPECT_TRUE(s.window->EventuallyHas(L"UpdateTotals 1 " + std::to_wstring(content.size() - head.size())));
    s.Packages(1, content, head.size());
    s.End();
    ASSERT_TRUE(s.window->EventuallyHas(L"TransferEnded 1"));
    EXPECT_EQ(ReadAll(s.target / "big.bin"), content);
    EXPECT_EQ(s.window->CallsOf(L"AddLog 0 0 " + GetLocalizedWString(L"IDS_FT_LOG_RESUME_DOWNLOAD")).size(), 1u);
}

// When the partner's leading part differs, its first package restarts the file.
TEST(FileTransferClientDownload, StartsAgainWhenThePartnerSaysTheLeadingPartDiffers)
{
    DownloadSession s;
    const std::string content = Pattern(3000, 6);
    WriteAll(s.target / "a.bin", std::string(1000, 'x'));
    s.window->fileExistsAnswer = ResumeType_Replace;
    s.Begin({"a.bin"});
    s.Offer(1, L"/srv/share/a.bin", content.size(), Crc(content));
    EXPECT_EQ(s.ExpectAnswer().offset, 1000u);
    s.Package(1, content, true);
    s.ExpectAcknowledgement(1);
    s.End();
    ASSERT_TRUE(s.window->EventuallyHas(L"TransferEnded 1"));
    EXPECT_EQ(ReadAll(s.target / "a.bin"), content);
}

TEST(FileTransferClientDownload, ReplacesALongerLocalFileFromItsStart)
{
    DownloadSession s;
    WriteAll(s.target / "a.txt", std::string(5000, 'x'));
    s.window->fileExistsAnswer = ResumeType_Replace;
    s.Begin({"a.txt"});
    s.Offer(1, L"/srv/share/a.txt", 100, Crc(Pattern(100, 7)));
    EXPECT_EQ(s.ExpectAnswer(), (Answer{0, ResumeType_Replace, Crc(std::string(5000, 'x'))}));
    EXPECT_EQ(std::filesystem::file_size(s.target / "a.txt"), 0u);
    s.Packages(1, Pattern(100, 7));
    EXPECT_EQ(ReadAll(s.target / "a.txt"), Pattern(100, 7));
}

TEST(FileTransferClientDownload, CancelsTheWholeTransferWhenTheUserSaysSo)
{
    DownloadSession s;
    WriteAll(s.target / "a.txt", "old");
    s.window->fileExistsAnswer = ResumeType_SkipAll;
    s.Begin({"a.txt"});
    s.Offer(1, L"/srv/share/a.txt", 10, Crc(Pattern(10, 8)));
    s.ExpectSkip(true);
    EXPECT_EQ(s.window->CallsOf(L"AddLog 0 0 " + GetLocalizedWString(L"IDS_FT_LOG_DOWNLOAD_CANCELLED")).size(), 1u);
    EXPECT_EQ(ReadAll(s.target / "a.txt"), "old");
}

// A file whose folder was never made cannot be created: the user decides, here to skip it.
TEST(FileTransferClientDownload, AsksTheUserWhenTheLocalFileCannotBeMade)
{
    DownloadSession s;
    s.Begin({"docs"});
    s.Offer(1, L"/srv/share/docs/a.txt", 4, Crc("text"));
    s.ExpectSkip();
    EXPECT_TRUE(s.window->Has(L"AskLocalFileError 0 a.txt"));
    EXPECT_FALSE(std::filesystem::exists(s.target / "docs"));
}

// The partner's end of the session stops the download: later packages are not written.
TEST(FileTransferClientDownload, StopsWhenThePartnerEndsTheSession)
{
    DownloadSession s;
    s.Begin({"a.txt"});
    s.Offer(1, L"/srv/share/a.txt", 200, Crc(Pattern(200, 9)));
    ASSERT_EQ(s.ExpectAnswer().decision, uint32_t(ResumeType_Resume));
    s.Package(1, Pattern(100, 9));
    s.ExpectAcknowledgement(1);
    auto end = ScriptedServer::Make(RDCmdFT_EndSession);
    end.SetParamU32(FTParam::Reason, EndSession_ServerEnded);
    s.server.Send(end);
    ASSERT_TRUE(s.window->EventuallyHas(L"SessionEnded 1"));
    s.Package(1, Pattern(100, 9).substr(100));
    EXPECT_TRUE(s.server.NothingMore());
    EXPECT_EQ(std::filesystem::file_size(s.target / "a.txt"), 100u);
}

TEST(FileTransferClientDownload, ShowsADenialAndReturnsToIdle)
{
    DownloadSession s;
    s.Open();
    ASSERT_TRUE(s.client->Download(L"", DownloadSession::kBase, s.target.string(), {"docs"}));
    ASSERT_TRUE(s.server.Expect(RDCmdFT_RequestDownload));
    // No second request while the first waits for its answer.
    EXPECT_FALSE(s.client->Download(L"", DownloadSession::kBase, s.outside.string(), {"docs"}));
    auto denied = ScriptedServer::Make(RDCmdFT_ReplyError);
    denied.SetParamU32(FTParam::ErrorCode, RDFTError_Denied);
    denied.SetParamU32(FTParam::Reason, FTServerAction_Download);
    s.server.Send(denied);
    ASSERT_TRUE(s.window->EventuallyHas(L"AddLog 2 2 " + GetLocalizedWString(L"IDS_FT_DOWNLOAD_DENIED")));
    EXPECT_TRUE(s.window->Has(L"TransferEnded 1"));
    EXPECT_TRUE(s.client->GetDirectory(L"", "/"));
}

// An error of the partner about one file goes to the user, who may skip it; an empty path names
// the current file.
TEST(FileTransferClientDownload, LetsTheUserSkipAFileThePartnerCannotRead)
{
    DownloadSession s;
    s.window->remoteErrorAnswer = ResumeType_Skip;
    s.Begin({"a.txt"});
    s.Offer(1, L"/srv/share/a.txt", 10, Crc(Pattern(10, 1)));
    ASSERT_TRUE(s.ExpectAnswer().decision);
    auto error = ScriptedServer::Make(RDCmdFT_ReplyError);
    error.SetParamU32(FTParam::ErrorCode, RDFTError_FileAccess);
    error.SetParamString(FTParam::FilePath, L"");
    s.server.Send(error);
    s.ExpectSkip();
    EXPECT_TRUE(s.window->Has(L"AskRemoteError a.txt 11"));
}

} // namespace
} // namespace ftclienttest
