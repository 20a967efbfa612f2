#include "core/Logging.h"
#include "ipc/CIOService.h"
#include "support/DueTimers.h"
#include "support/FakeHttpServer.h"
#include "support/HttpRequestRun.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/ScratchFolder.h"
#include "transport/HttpClient.h"
#include "transport/HttpDownload.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

using namespace rdasiolib;
using rdtest::FakeHttpServer;
using rdtest::HttpAnswer;
using rdtest::HttpRequestRecord;

namespace {

using rdtest::IOService;

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// What a download reported: each outcome, on which thread, and every progress value.
struct Outcome {
    std::mutex lock;
    std::vector<bool> results;
    std::vector<std::thread::id> threads;
    std::vector<uint64_t> progress;
    std::promise<void> first;
    std::shared_future<void> reported = first.get_future().share();

    HttpDownload::FinishedCallback Finished()
    {
        return [this](bool success) {
            std::lock_guard held(lock);
            results.push_back(success);
            threads.push_back(std::this_thread::get_id());
            if (results.size() == 1)
                first.set_value();
        };
    }
    HttpDownload::ProgressCallback Progress()
    {
        return [this](uint64_t written) {
            std::lock_guard held(lock);
            progress.push_back(written);
        };
    }
    std::vector<bool> Wait()
    {
        EXPECT_EQ(reported.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        std::lock_guard held(lock);
        return results;
    }
};

class HttpDownloadTest : public rdtest::HttpClientFixture {
protected:
    void TearDown() override
    {
        m_client.reset();
        HttpClientFixture::TearDown();
    }
    // The names in the folder besides the target: a temporary file must never stay behind.
    std::vector<std::string> FolderNames() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_folder.Path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    rdtest::ScratchFolder m_folder;
    std::filesystem::path m_target = m_folder.Path() / "file.bin";
    std::optional<HttpClient> m_client = HttpClient::Create(IOService(), {});
};

HttpAnswer Answer(int status, std::string body, bool chunked = false)
{
    HttpAnswer answer;
    answer.status = status;
    answer.reason = status == 200 ? "OK" : "Not Found";
    answer.body = std::move(body);
    answer.chunked = chunked;
    return answer;
}

TEST_F(HttpDownloadTest, BodyLandsInTheFileWithRunningTotals)
{
    const std::string body(300000, 'd');
    FakeHttpServer server([&](const HttpRequestRecord&) { return Answer(200, body, true); });
    HttpRequest request = m_client->CreateRequest();
    Outcome outcome;
    auto download = HttpDownload::Create(request, m_target.string());
    download->SetProgressHandler(outcome.Progress());
    download->Start(server.Url("/file"), outcome.Finished(), {});
    EXPECT_EQ(outcome.Wait(), std::vector<bool>{true});
    EXPECT_EQ(outcome.threads.at(0), rdtest::IOWorkerThread());
    EXPECT_EQ(ReadFile(m_target), body);
    EXPECT_EQ(FolderNames(), std::vector<std::string>{"file.bin"});
    ASSERT_FALSE(outcome.progress.empty());
    EXPECT_TRUE(std::is_sorted(outcome.progress.begin(), outcome.progress.end()));
    EXPECT_EQ(outcome.progress.back(), body.size());
    download->Cancel();
    download.reset();
    EXPECT_EQ(outcome.results.size(), 1u);
}

TEST_F(HttpDownloadTest, EmptyBodySucceedsWithAnEmptyFile)
{
    FakeHttpServer server([](const HttpRequestRecord&) { return Answer(200, ""); });
    HttpRequest request = m_client->CreateRequest();
    Outcome outcome;
    auto download = HttpDownload::Create(request, m_target.string());
    download->Start(server.Url("/"), outcome.Finished(), {});
    EXPECT_EQ(outcome.Wait(), std::vector<bool>{true});
    EXPECT_TRUE(std::filesystem::exists(m_target));
    EXPECT_EQ(std::filesystem::file_size(m_target), 0u);
}

TEST_F(HttpDownloadTest, ErrorStatusFailsAndKeepsAnExistingFile)
{
    for (const std::string body : {"not here", ""}) {
        WriteFile(m_target, "old contents");
        FakeHttpServer server([&](const HttpRequestRecord&) { return Answer(404, body); });
        HttpRequest request = m_client->CreateRequest();
        Outcome outcome;
        auto download = HttpDownload::Create(request, m_target.string());
        download->Start(server.Url("/"), outcome.Finished(), {});
        EXPECT_EQ(outcome.Wait(), std::vector<bool>{false}) << body;
        EXPECT_EQ(ReadFile(m_target), "old contents");
        EXPECT_EQ(FolderNames(), std::vector<std::string>{"file.bin"});
        EXPECT_EQ(request.GetResponseCode(), 404);
    }
    FakeHttpServer server([](const HttpRequestRecord&) { return Answer(200, "new"); });
    HttpRequest request = m_client->CreateRequest();
    Outcome outcome;
    auto download = HttpDownload::Create(request, m_target.string());
    download->Start(server.Url("/"), outcome.Finished(), {});
    EXPECT_EQ(outcome.Wait(), std::vector<bool>{true});
    EXPECT_EQ(ReadFile(m_target), "new");
}

TEST_F(HttpDownloadTest, FolderThatDoesNotExistFailsAtOnce)
{
    rdtest::LogCapture log(rdhelper::LogLevel::Error);
    HttpRequest request = m_client->CreateRequest();
    const std::string path = (m_folder.Path() / "missing" / "file.bin").string();
    Outcome outcome;
    auto download = HttpDownload::Create(request, path);
    download->Start("http://127.0.0.1:1/", outcome.Finished(), {});
    EXPECT_EQ(outcome.results, std::vector<bool>{false});
    EXPECT_EQ(outcome.threads.at(0), std::this_thread::get_id());
    download.reset();
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "HttpDownload::Open(): failed to open " + path), 1);
    EXPECT_EQ(request.GetState(), HttpRequestStatus::Inactive);
}

class HttpDownloadCutOffTest : public HttpDownloadTest {
protected:
    // A 200 that announces 100000 bytes, sends 5000 and then nothing more.
    FakeHttpServer m_server{[](const HttpRequestRecord&) {
        HttpAnswer answer;
        answer.raw = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(5000, 'p');
        answer.holdAfterRaw = true;
        return answer;
    }};
    Outcome m_outcome;

    std::shared_ptr<HttpDownload> StartPartly(HttpRequest& request)
    {
        auto download = HttpDownload::Create(request, m_target.string());
        auto partly = std::make_shared<std::promise<void>>();
        auto once = std::make_shared<std::once_flag>();
        download->SetProgressHandler([partly, once](uint64_t written) {
            if (written == 5000)
                std::call_once(*once, [&] { partly->set_value(); });
        });
        download->Start(m_server.Url("/"), m_outcome.Finished(), {});
        EXPECT_EQ(partly->get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
        // The worker has left the download's handler, so the test holds the only reference.
        rdtest::DrainService(IOService());
        return download;
    }
};

TEST_F(HttpDownloadCutOffTest, CancelRemovesThePartialFile)
{
    HttpRequest request = m_client->CreateRequest();
    auto download = StartPartly(request);
    download->Cancel();
    EXPECT_EQ(m_outcome.Wait(), std::vector<bool>{false});
    rdtest::DrainService(IOService());
    EXPECT_EQ(request.GetState(), HttpRequestStatus::Cancelled);
    EXPECT_TRUE(FolderNames().empty());
    download->Cancel();
    download.reset();
    EXPECT_EQ(m_outcome.results.size(), 1u);
}

TEST_F(HttpDownloadCutOffTest, DestroyingARunningDownloadFailsItOnTheDestroyingThread)
{
    HttpRequest request = m_client->CreateRequest();
    auto download = StartPartly(request);
    download.reset();
    EXPECT_EQ(m_outcome.results, std::vector<bool>{false});
    EXPECT_EQ(m_outcome.threads.at(0), std::this_thread::get_id());
    EXPECT_TRUE(FolderNames().empty());
    rdtest::DrainService(IOService());
    EXPECT_EQ(request.GetState(), HttpRequestStatus::Cancelled);
    EXPECT_EQ(m_outcome.results.size(), 1u);
}

// A file-size limit makes the disk refuse bytes: at a write of a large chunk, or only when the
// buffered bytes of a small body are flushed at close. Both must fail the download. (The log
// file is under the same limit, so the test does not read the log.)
TEST_F(HttpDownloadTest, BytesTheDiskRefusesFailTheDownload)
{
    for (const std::size_t size : {1000, 200000}) {
        FakeHttpServer server([&](const HttpRequestRecord&) { return Answer(200, std::string(size, 'w')); });
        HttpRequest request = m_client->CreateRequest();
        Outcome outcome;
        auto download = HttpDownload::Create(request, m_target.string());
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved;
        small.rlim_cur = 100;
        setrlimit(RLIMIT_FSIZE, &small);
        download->Start(server.Url("/"), outcome.Finished(), {});
        const std::vector<bool> results = outcome.Wait();
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
        EXPECT_EQ(results, std::vector<bool>{false}) << size;
        EXPECT_TRUE(FolderNames().empty()) << size;
    }
}

} // namespace
