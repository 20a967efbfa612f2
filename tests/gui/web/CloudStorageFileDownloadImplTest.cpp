// Cloud downloads against the HTTPS stand-in: whole files arrive as served; a cancel, a status
// outside 2xx, a body longer than announced, a file over the limit or the free space, a redirect
// to another scheme or off the listed hosts, a plain-http address and a host off the list end as
// canceled, with nothing left in the folder and nothing fetched from a refused address.
#include "gui/web/CloudStorageFileDownloadImpl.h"

#include "core/TextConversion.h"
#include "data/CloudStorageFileInfo.h"
#include "support/Eventually.h"
#include "support/FakeHttpServer.h"
#include "support/FileSha256.h"
#include "support/HttpRequestRun.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/ScratchFolder.h"
#include "support/TestTlsAuthority.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

namespace cloudstoragefiledownloadimpltest {
namespace {

namespace cs = rddatatransceiver::CloudStorage;
using rdgui::CloudStorage::CloudDownloadPolicy;
using rdgui::CloudStorage::CloudStorageFileDownloadFactoryImpl;
using rdgui::CloudStorage::CloudStorageFileDownloadImpl;
using rdtest::FakeHttpServer;
using rdtest::HttpAnswer;
using rdtest::HttpRequestRecord;

HttpAnswer Answer(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {})
{
    HttpAnswer answer;
    answer.status = status;
    answer.reason = status == 200 ? "OK" : "Found";
    answer.body = std::move(body);
    answer.headers = std::move(headers);
    return answer;
}

// Fills the body with a pattern that repeats every 251 bytes, for example 0, 31, 62, and 28 at
// index 9 (279 - 251). As 251 does not divide the usual power-of-two block sizes, a lost or
// doubled block shifts the content and the comparison fails.
std::string Body(std::size_t size)
{
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        body[i] = char(i * 31 % 251);
    return body;
}

class CloudStorageFileDownloadImplTest : public rdtest::HttpClientFixture {
protected:
    // Runs one download of a file announced with `size` bytes at `url`; the last event it reported.
    cs::DownloadEvent Download(const std::string& url, uint64_t size, const CloudDownloadPolicy& policy)
    {
        // Kept in the fixture, not locally, so a test can read the file's state and local path
        // after the download object is gone. Each download replaces it.
        file = std::make_shared<cs::CloudStorageFileInfo>(L"f.bin", size, rdhelper::Utf8ToWString(url),
                                                          rdhelper::ParticipantIdentifier{});
        CloudStorageFileDownloadFactoryImpl factory(policy);
        auto download = factory.CreateDownload(file);
        // -1 means no end event yet. This local hides the fixture's member of the same name, which
        // only Begin uses.
        std::atomic<int> last{-1};
        // Set before Start so that no event is missed. Whatever is neither a start nor a progress
        // event counts as the end.
        download->SetEventCallback([&](uint32_t, cs::DownloadEvent event) {
            if (event != cs::DownloadEvent::DownloadStarted && event != cs::DownloadEvent::DownloadProgress)
                last = int(event);
            else if (event == cs::DownloadEvent::DownloadProgress)
                ++progressEvents;
        });
        download->Start(target.string());
        EXPECT_TRUE(rdtest::Eventually([&] { return last.load() >= 0; }));
        // The end event alone does not complete the download: the owner passes it back through
        // ApplyEnd, and the tests look at the folder and the file's state only after that.
        download->ApplyEnd(cs::DownloadEvent(last.load()));
        // The callback refers to `last` on this stack frame, so it has to be removed before the
        // function returns.
        download->ResetEventCallback();
        return cs::DownloadEvent(last.load());
    }
    CloudDownloadPolicy Policy(std::vector<std::string> hosts = {"127.0.0.1"}) const
    {
        return {std::move(hosts), rdtest::TestTlsAuthority::Shared().AuthorityFile().string()};
    }
    // A download started and left running; its last event is kept in `last`.
    std::shared_ptr<cs::CloudStorageFileDownload> Begin(const std::string& url, uint64_t size)
    {
        // Unlike Download, this returns while the transfer runs, so the caller must wait for the
        // end and call ApplyEnd itself. The callback writes to fixture members, which outlive a
        // download held in the test body.
        file = std::make_shared<cs::CloudStorageFileInfo>(L"f.bin", size, rdhelper::Utf8ToWString(url),
                                                          rdhelper::ParticipantIdentifier{});
        auto download = CloudStorageFileDownloadFactoryImpl(Policy()).CreateDownload(file);
        download->SetEventCallback([this](uint32_t, cs::DownloadEvent event) {
            if (event == cs::DownloadEvent::DownloadProgress)
                ++progressEvents;
            else if (event != cs::DownloadEvent::DownloadStarted)
                last = int(event);
        });
        download->Start(target.string());
        return download;
    }
    std::atomic<int> last{-1};
    // Lists the whole folder and not just the target, so a partial file under another name is
    // noticed too. Directory order is unspecified, so the tests compare against at most one name.
    std::vector<std::string> FolderNames() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
            names.push_back(entry.path().filename().string());
        return names;
    }

    rdtest::ScratchFolder folder;
    // Built from folder, so it must stay declared after it.
    std::filesystem::path target = folder.Path() / "f.bin";
    std::shared_ptr<cs::CloudStorageFileInfo> file;
    // Only ever raised by the callbacks; a test that counts the events of one download sets it
    // back to 0 first.
    std::atomic<int> progressEvents{0};
};

TEST_F(CloudStorageFileDownloadImplTest, AWholeFileArrivesOverHttpsWithItsProgress)
{
    // Three MiB, large enough to arrive in many pieces, and announced below with exactly its real
    // size.
    const std::string body = Body(3 << 20);
    FakeHttpServer server([&](const HttpRequestRecord&) { return Answer(200, body); },
                          rdtest::TestTlsAuthority::Shared().Server());
    EXPECT_EQ(Download(server.Url("/f"), body.size(), Policy()), cs::DownloadEvent::DownloadFinished);
    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), body);
    EXPECT_EQ(file->GetState(), int32_t(rddatatransceiver::FileSharing::FSFileState::Downloaded));
    EXPECT_GT(progressEvents.load(), 0);
    // The target is the only name left, so no temporary file stays behind after a success.
    EXPECT_EQ(FolderNames(), std::vector<std::string>{"f.bin"});
}

TEST_F(CloudStorageFileDownloadImplTest, ABodyLongerThanAnnouncedIsCutAndEndsCanceledWithNothingLeft)
{
    rdtest::LogCapture log;
    FakeHttpServer server([&](const HttpRequestRecord&) { return Answer(200, Body(2 << 20)); },
                          rdtest::TestTlsAuthority::Shared().Server());
    // The server sends 2 MiB for a file announced with 1000 bytes. The announced size is the
    // bound, not what the server claims.
    EXPECT_EQ(Download(server.Url("/f"), 1000, Policy()), cs::DownloadEvent::DownloadCanceled);
    EXPECT_TRUE(FolderNames().empty());
    // The file goes back to Available with no local path, the same as before the attempt, so
    // nothing points at a file that was removed.
    EXPECT_EQ(file->GetState(), int32_t(rddatatransceiver::FileSharing::FSFileState::Available));
    EXPECT_EQ(file->GetLocalPath(), "");
    // The log text shows that the length was the reason; a certificate or connection failure would
    // end in the same event.
    EXPECT_NE(log.Text().find("sent more than its 1000 bytes"), std::string::npos);
}

TEST_F(CloudStorageFileDownloadImplTest, RefusedAddressesAreNeverFetchedNorFollowed)
{
    const auto secret = folder.Path() / "secret.txt";
    // The temporary stream closes at the end of the statement, so the text is on disk before any
    // download starts.
    std::ofstream(secret) << "local data";
    FakeHttpServer server(
        [&](const HttpRequestRecord&) {
            // A client that followed this would copy a local file into the target, which is why
            // the redirect's scheme is restricted as well as the first address.
            return Answer(302, "", {{"Location", "file://" + secret.string()}});
        },
        rdtest::TestTlsAuthority::Shared().Server());
    // Made without a TLS identity, so it speaks plain http and its request list shows whether
    // anything was ever fetched that way.
    FakeHttpServer plain([&](const HttpRequestRecord&) { return Answer(200, "x"); });
    rdtest::LogCapture log;

    // Any host: the redirect is followed as far as its scheme allows.
    EXPECT_EQ(Download(server.Url("/r"), 10, Policy({})), cs::DownloadEvent::DownloadCanceled);
    EXPECT_FALSE(std::filesystem::exists(target)) << "nothing of the local file was read";
    // The one request is for the redirect itself, so the refusal comes from the scheme of its
    // target and not from the first address.
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_NE(log.Text().find("was not success with HttpRequestStatus"), std::string::npos);

    const std::string offList = "https://localhost:" + std::to_string(server.Port()) + "/f";
    // One address for each reason to refuse: plain http, a host off the list, a local file,
    // another scheme, and text that is no address.
    for (const std::string& url :
         std::vector<std::string>{plain.Url("/f?sig=QUERYSECRET"), offList, "file://" + secret.string(),
                                  "ftp://127.0.0.1/f#FRAGMENTSECRET", "not a url"}) {
        EXPECT_EQ(Download(url, 10, Policy()), cs::DownloadEvent::DownloadCanceled) << url;
        EXPECT_FALSE(std::filesystem::exists(target)) << url;
    }
    EXPECT_TRUE(plain.Requests().empty());
    // Still the one request from the redirect above: the unlisted name would have reached this
    // very server, so a fetch would show here.
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_NE(log.Text().find("is no https address of an allowed host"), std::string::npos);
    // A signed link's query and fragment never reach the log.
    EXPECT_EQ(log.Text().find("QUERYSECRET"), std::string::npos);
    EXPECT_EQ(log.Text().find("FRAGMENTSECRET"), std::string::npos);
    // Only the test's own file remains, so the refused downloads left nothing under any name.
    EXPECT_EQ(FolderNames(), std::vector<std::string>{"secret.txt"});
}

TEST_F(CloudStorageFileDownloadImplTest, ARedirectNeverLeavesTheListedHosts)
{
    // Both names reach the one server: the listed address sends the client on to the other name.
    const std::string body = Body(100);
    std::atomic<int> fetched{0};
    // The redirect needs the server's port, which is known only once the server exists. The
    // handler therefore reads it later through this variable, which is atomic because requests may
    // be answered on another thread.
    std::atomic<uint16_t> port{0};
    FakeHttpServer server(
        [&](const HttpRequestRecord& request) {
            if (request.target == "/r")
                return Answer(302, "", {{"Location", "https://localhost:" + std::to_string(port.load()) + "/f"}});
            // Counts only requests that got past the redirect, so 0 proves the second address was
            // never asked.
            ++fetched;
            return Answer(200, body);
        },
        rdtest::TestTlsAuthority::Shared().Server());
    port = server.Port();

    EXPECT_EQ(Download(server.Url("/r"), body.size(), Policy()), cs::DownloadEvent::DownloadCanceled);
    EXPECT_EQ(fetched.load(), 0) << "the unlisted host was asked";
    EXPECT_TRUE(FolderNames().empty());

    // Without a list any https host may serve, also through the redirect.
    EXPECT_EQ(Download(server.Url("/r"), body.size(), Policy({})), cs::DownloadEvent::DownloadFinished);
    // The same redirect now goes through, which shows that the host list alone stopped the first
    // attempt.
    EXPECT_EQ(fetched.load(), 1);
}

TEST_F(CloudStorageFileDownloadImplTest, TwoFilesArriveWholeWithRisingProgress)
{
    const std::string first = Body(1 << 20);
    // 12349 bytes in all, no multiple of a common block size, and the distinct ending shows that
    // the last short piece was written.
    const std::string second = Body(12345) + "tail";
    FakeHttpServer server([&](const HttpRequestRecord& request) { return Answer(200, request.target == "/a" ? first : second); },
                          rdtest::TestTlsAuthority::Shared().Server());
    // Hashes the expected body with the same function as the downloaded file by writing it to disk
    // first. The process id in the name keeps test programs running side by side apart, and the
    // stream is closed before the file is read.
    const auto Served = [](const std::string& body) {
        const auto path = std::filesystem::temp_directory_path() / ("served-" + std::to_string(::getpid()));
        std::ofstream(path, std::ios::binary) << body;
        const std::string digest = rdtest::Sha256Of(path);
        std::filesystem::remove(path);
        return digest;
    };
    for (const auto& [path, body] : {std::pair{"/a", first}, std::pair{"/b", second}}) {
        progressEvents = 0;
        // Both downloads write to the same target, so the second must replace the first
        // completely; leftover bytes of the longer file would change the digest.
        EXPECT_EQ(Download(server.Url(path), body.size(), Policy()), cs::DownloadEvent::DownloadFinished);
        EXPECT_EQ(rdtest::Sha256Of(target), Served(body)) << path;
        EXPECT_GT(progressEvents.load(), 0);
        EXPECT_LE(progressEvents.load(), 100) << "a percentage is reported only when it rises";
        EXPECT_EQ(file->GetLocalPath(), target.string());
    }
}

TEST_F(CloudStorageFileDownloadImplTest, ACanceledDownloadLeavesNoFile)
{
    rdtest::LogCapture log;
    FakeHttpServer server(
        [&](const HttpRequestRecord&) {
            HttpAnswer answer;
            // The header announces 100000 bytes but only 5000 follow, so the transfer stops at 5
            // percent.
            answer.raw = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + Body(5000);
            // Keeps the connection open after those bytes. If it closed, the download would end by
            // itself as incomplete and the test would not show the cancel at work.
            answer.holdAfterRaw = true;
            return answer;
        },
        rdtest::TestTlsAuthority::Shared().Server());
    const auto download = Begin(server.Url("/f"), 100000);
    // Cancelling before the first progress could hit a download that has written nothing, and
    // removing the partial file would go untested.
    ASSERT_TRUE(rdtest::Eventually([&] { return progressEvents.load() > 0; }));
    EXPECT_FALSE(FolderNames().empty()) << "the partial file is written";
    download->Cancel();
    // Cancel only asks for the end; the event follows later, so the test has to wait for it.
    ASSERT_TRUE(rdtest::Eventually([&] { return last.load() >= 0; }));
    EXPECT_EQ(last.load(), int(cs::DownloadEvent::DownloadCanceled));
    download->ApplyEnd(cs::DownloadEvent::DownloadCanceled);
    EXPECT_TRUE(FolderNames().empty());
    EXPECT_EQ(file->GetLocalPath(), "");
    // The message is counted, not just searched for, so a cancel that were logged twice would
    // fail.
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "   CloudStorageFileDownload: Download(FileName: f.bin FileID: "), 1);
    EXPECT_NE(log.Text().find(") was canceled."), std::string::npos);
}

TEST_F(CloudStorageFileDownloadImplTest, AnswersOutsideTwoHundredsTooLargeFilesAndPlainRedirectsLeaveNothing)
{
    rdtest::LogCapture log;
    FakeHttpServer plain([&](const HttpRequestRecord&) { return Answer(200, "plain"); });
    FakeHttpServer server(
        [&](const HttpRequestRecord& request) {
            if (request.target == "/missing")
                return Answer(404, "not found page");
            if (request.target == "/empty")
                return Answer(204, "");
            // Reached for each path not named above, here only /to-plain, as /large is refused
            // before any request.
            return Answer(302, "", {{"Location", plain.Url("/f")}});
        },
        rdtest::TestTlsAuthority::Shared().Server());
    struct Case {
        std::string path;
        uint64_t size;
        cs::DownloadEvent event;
    };
    // The sizes match the bodies, 14 bytes for "not found page" and 5 for "plain", so a length
    // mismatch cannot be what cancels them. The large case lies one byte over the limit.
    const Case cases[] = {
        {"/missing", 14, cs::DownloadEvent::DownloadCanceled},
        {"/to-plain", 5, cs::DownloadEvent::DownloadCanceled},
        {"/empty", 0, cs::DownloadEvent::DownloadFinished}, // a 2xx without a body is an empty file
        {"/large", CloudDownloadPolicy::kFileBoxMaxFileSize + 1, cs::DownloadEvent::DownloadCanceled},
    };
    for (const Case& c : cases) {
        // The empty host list rules out the host as a reason, leaving the status, the redirect's
        // scheme and the size.
        EXPECT_EQ(Download(server.Url(c.path), c.size, Policy({})), c.event) << c.path;
        EXPECT_EQ(std::filesystem::exists(target), c.event == cs::DownloadEvent::DownloadFinished) << c.path;
        // Clears the file of the successful case so the next one starts with an empty folder;
        // removing a file that is not there is no error.
        std::filesystem::remove(target);
        EXPECT_TRUE(FolderNames().empty()) << c.path;
    }
    EXPECT_TRUE(plain.Requests().empty());
    // The three are /missing, /to-plain and /empty.
    EXPECT_EQ(server.Requests().size(), 3u) << "the file over the limit is not asked for";
    EXPECT_NE(log.Text().find("ResponseCode(404)"), std::string::npos);

    // Nor a file the folder has no room for.
    auto policy = Policy({});
    // Replaces the look at the real disk, so the test does not depend on the machine's free space.
    policy.freeSpace = [](const std::string&) { return uint64_t(1000); };
    // One byte more than the 1000 free. The announced size decides before anything is requested,
    // so the server's count stays at 3.
    EXPECT_EQ(Download(server.Url("/empty"), 1001, policy), cs::DownloadEvent::DownloadCanceled);
    EXPECT_EQ(server.Requests().size(), 3u);
    EXPECT_NE(log.Text().find("bytes do not fit into the 1000 bytes free"), std::string::npos);
}

TEST(CloudDownloadPolicyTest, OnlyHttpsAndTheListedHostsPass)
{
    // The second field, the authority file, stays empty because these checks only read the address
    // and open no connection.
    const CloudDownloadPolicy listed{{"cloud.example", "files.example"}, ""};
    const CloudDownloadPolicy any{{}, ""};
    EXPECT_TRUE(CloudStorageFileDownloadImpl::IsAllowedUrl("https://cloud.example/a?b", listed));
    // Scheme and host are compared without regard to case, and the port plays no part in the
    // match.
    EXPECT_TRUE(CloudStorageFileDownloadImpl::IsAllowedUrl("HTTPS://FILES.example:8443/a", listed));
    // The whole host must be equal; a listed name as the mere beginning of a longer one does not
    // count.
    EXPECT_FALSE(CloudStorageFileDownloadImpl::IsAllowedUrl("https://cloud.example.evil/a", listed));
    EXPECT_FALSE(CloudStorageFileDownloadImpl::IsAllowedUrl("https://evil@10.0.0.1/a", listed));
    EXPECT_FALSE(CloudStorageFileDownloadImpl::IsAllowedUrl("http://cloud.example/a", listed));
    EXPECT_TRUE(CloudStorageFileDownloadImpl::IsAllowedUrl("https://10.0.0.1/a", any));
    // An empty list opens the choice of host only; the scheme must still be https.
    EXPECT_FALSE(CloudStorageFileDownloadImpl::IsAllowedUrl("smb://cloud.example/a", any));
    EXPECT_FALSE(CloudStorageFileDownloadImpl::IsAllowedUrl("", any));
}

} // namespace
} // namespace cloudstoragefiledownloadimpltest
