// The synchronous downloads against a local HTTP server: a body reaches the stream, the text or
// the file; an error status or a broken transfer writes nothing, and a file download that fails
// leaves the old file as it was, with no temporary file left beside it.
#include "session/URLDownload.h"

#include "core/TextConversion.h"
#include "support/FakeHttpServer.h"
#include "support/HttpRequestRun.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace urldownloadtest {
namespace {

using rdtest::FakeHttpServer;
using rdtest::HttpAnswer;
using rdtest::HttpRequestRecord;
namespace fs = std::filesystem;
using namespace rdclientbase;

constexpr int32_t kTimeout = 20;

HttpAnswer Answer(int status, std::string body)
{
    HttpAnswer answer;
    answer.status = status;
    answer.reason = status == 200 ? "OK" : "Not Found";
    answer.body = std::move(body);
    return answer;
}

std::wstring Url(const FakeHttpServer& server, const std::string& path)
{
    return rdhelper::Utf8ToWString(server.Url(path));
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class URLDownloadTest : public rdtest::HttpClientFixture {
protected:
    std::vector<std::string> FolderNames() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder.Path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::wstring TargetText() const { return rdhelper::Utf8ToWString(target.string()); }
    void WriteTarget(const std::string& text) const { std::ofstream(target, std::ios::binary) << text; }

    rdtest::ScratchFolder folder;
    fs::path target = folder.Path() / "config.bin";
};

TEST_F(URLDownloadTest, SuccessWritesTheBodyAndTheStatus)
{
    FakeHttpServer server([](const HttpRequestRecord&) { return Answer(200, "payload"); });
    std::ostringstream out;
    int32_t status = -1;
    EXPECT_FALSE(DownloadURL(Url(server, "/a"), out, kTimeout, &status));
    EXPECT_EQ(out.str(), "payload");
    EXPECT_EQ(status, 200);

    std::string text = "old";
    EXPECT_FALSE(LoadURLToString(Url(server, "/b"), text, kTimeout));
    EXPECT_EQ(text, "payload");
    ASSERT_EQ(server.Requests().size(), 2u);
    EXPECT_EQ(server.Requests()[0].method, "GET");
    EXPECT_EQ(server.Requests()[0].target, "/a");
}

TEST_F(URLDownloadTest, NotFoundFailsWithItsStatusAndWritesNothing)
{
    FakeHttpServer server([](const HttpRequestRecord&) { return Answer(404, "no such page"); });
    std::ostringstream out;
    int32_t status = -1;
    EXPECT_TRUE(DownloadURL(Url(server, "/missing"), out, kTimeout, &status));
    EXPECT_EQ(status, 404);
    EXPECT_EQ(out.str(), "");

    std::string text = "kept";
    EXPECT_TRUE(LoadURLToString(Url(server, "/missing"), text, kTimeout));
    EXPECT_EQ(text, "kept");

    status = -1;
    EXPECT_TRUE(LoadFileFromURL(Url(server, "/missing"), TargetText(), kTimeout, &status));
    EXPECT_EQ(status, 404);
    EXPECT_TRUE(FolderNames().empty());
}

TEST_F(URLDownloadTest, FileIsReplacedOnlyBySuccessKeepingItsMode)
{
    WriteTarget("old contents");
    ::chmod(target.c_str(), 0640);
    FakeHttpServer failing([](const HttpRequestRecord&) { return Answer(500, "broken"); });
    EXPECT_TRUE(LoadFileFromURL(Url(failing, "/f"), TargetText(), kTimeout));
    EXPECT_EQ(ReadFile(target), "old contents");
    EXPECT_EQ(FolderNames(), std::vector<std::string>{"config.bin"});

    // A transfer cut off midway: the headers promise more than arrives.
    FakeHttpServer cut([](const HttpRequestRecord&) {
        HttpAnswer answer;
        answer.raw = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial";
        answer.close = true;
        return answer;
    });
    int32_t status = -1;
    EXPECT_TRUE(LoadFileFromURL(Url(cut, "/f"), TargetText(), kTimeout, &status));
    EXPECT_EQ(status, 200);
    EXPECT_EQ(ReadFile(target), "old contents");
    EXPECT_EQ(FolderNames(), std::vector<std::string>{"config.bin"});

    FakeHttpServer good([](const HttpRequestRecord&) { return Answer(200, "new contents"); });
    EXPECT_FALSE(LoadFileFromURL(Url(good, "/f"), TargetText(), kTimeout));
    EXPECT_EQ(ReadFile(target), "new contents");
    EXPECT_EQ(FolderNames(), std::vector<std::string>{"config.bin"});
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(URLDownloadTest, UnreachableServerFailsWithoutStatus)
{
    uint16_t port;
    {
        FakeHttpServer gone([](const HttpRequestRecord&) { return Answer(200, ""); });
        port = gone.Port();
    }
    std::ostringstream out;
    int32_t status = -1;
    EXPECT_TRUE(DownloadURL(L"http://127.0.0.1:" + std::to_wstring(port) + L"/x", out, kTimeout, &status));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out.str(), "");
}

TEST_F(URLDownloadTest, FolderThatCannotTakeTheFileIsLogged)
{
    rdtest::LogCapture log;
    FakeHttpServer server([](const HttpRequestRecord&) { return Answer(200, "payload"); });
    const std::wstring path = rdhelper::Utf8ToWString((folder.Path() / "no-such-folder" / "f").string());
    EXPECT_TRUE(LoadFileFromURL(Url(server, "/f"), path, kTimeout));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "LoadFileFromURL: Failed to open stream onto"), 1);
    EXPECT_TRUE(server.Requests().empty());
}

// A body that runs on past the bound, in pieces of 1 MiB.
HttpAnswer EndlessBody()
{
    HttpAnswer answer;
    answer.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    auto left = std::make_shared<uint64_t>((kMaxDownloadBytes >> 20) + 2);
    answer.more = [left]() -> std::optional<std::string> {
        if (*left == 0)
            return std::nullopt;
        if (--*left == 0)
            return std::string("0\r\n\r\n");
        return "100000\r\n" + std::string(size_t(1) << 20, 'x') + "\r\n";
    };
    return answer;
}

TEST_F(URLDownloadTest, BodyBeyondTheBoundFailsInMemoryAndOnDisk)
{
    rdtest::LogCapture log;
    FakeHttpServer server([](const HttpRequestRecord&) { return EndlessBody(); });
    std::string text = "old";
    EXPECT_TRUE(LoadURLToString(Url(server, "/t"), text, kTimeout));
    EXPECT_TRUE(text == "old") << text.size() << " bytes taken";

    WriteTarget("old contents");
    EXPECT_TRUE(LoadFileFromURL(Url(server, "/f"), TargetText(), kTimeout));
    EXPECT_EQ(ReadFile(target), "old contents");
    EXPECT_EQ(FolderNames(), std::vector<std::string>{"config.bin"});
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "bytes; refused"), 2);
}

// What stands at the target is replaced, never followed: a link keeps neither its own mode nor that
// of the file it points to, which stays as it was; nor does a downloaded file become set-user.
TEST_F(URLDownloadTest, ModeComesOnlyFromAPlainFileAndNeverSetsUserOrGroup)
{
    FakeHttpServer server([](const HttpRequestRecord&) { return Answer(200, "new contents"); });
    const fs::path elsewhere = folder.Path() / "elsewhere";
    std::ofstream(elsewhere) << "theirs";
    ::chmod(elsewhere.c_str(), 0666);
    fs::create_symlink(elsewhere, target);
    EXPECT_FALSE(LoadFileFromURL(Url(server, "/f"), TargetText(), kTimeout));
    struct stat info {};
    ASSERT_EQ(::lstat(target.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_EQ(ReadFile(elsewhere), "theirs");

    ::chmod(target.c_str(), 06755);
    EXPECT_FALSE(LoadFileFromURL(Url(server, "/f"), TargetText(), kTimeout));
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
}

TEST_F(URLDownloadTest, HttpsTrustsOnlyTheGivenAuthority)
{
    const auto& authority = rdtest::TestTlsAuthority::Shared();
    FakeHttpServer trusted([](const HttpRequestRecord&) { return Answer(200, "secure"); }, authority.Server());
    FakeHttpServer untrusted([](const HttpRequestRecord&) { return Answer(200, "forged"); },
                             rdtest::TestTlsAuthority::UntrustedServer());
    DownloadOptions options;
    options.certificateAuthorityFile = authority.AuthorityFile().string();
    std::string text;
    EXPECT_FALSE(LoadURLToString(Url(trusted, "/rev/a.txt"), text, kTimeout, nullptr, options));
    EXPECT_EQ(text, "secure");
    text.clear();
    EXPECT_TRUE(LoadURLToString(Url(untrusted, "/rev/a.txt"), text, kTimeout, nullptr, options));
    EXPECT_TRUE(LoadURLToString(Url(trusted, "/rev/a.txt"), text, kTimeout));
    EXPECT_EQ(text, "");
}

TEST_F(URLDownloadTest, ProxyAndSizeBoundOfOneRequest)
{
    // A plain-HTTP proxy gets the whole URL in its request line.
    FakeHttpServer proxy([](const HttpRequestRecord& request) { return Answer(200, "via " + request.target); });
    DownloadOptions options;
    options.proxy = rdhelper::ProxyOptions(L"127.0.0.1", proxy.Port(), std::nullopt, std::nullopt);
    std::string text;
    EXPECT_FALSE(LoadURLToString(L"http://127.0.0.1:9/x", text, kTimeout, nullptr, options));
    EXPECT_EQ(text, "via http://127.0.0.1:9/x");

    FakeHttpServer server([](const HttpRequestRecord&) { return Answer(200, std::string(100, 'b')); });
    DownloadOptions bounded;
    bounded.maxBytes = 99;
    EXPECT_TRUE(LoadURLToString(Url(server, "/big"), text, kTimeout, nullptr, bounded));
    bounded.maxBytes = 100;
    EXPECT_FALSE(LoadURLToString(Url(server, "/big"), text, kTimeout, nullptr, bounded));
}

} // namespace
} // namespace urldownloadtest
