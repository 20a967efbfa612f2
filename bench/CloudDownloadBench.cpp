// A 200 MiB cloud file fetched over HTTPS from the tests' local server through the cloud download
// (its own HTTP client, https only, the body capped at the announced size, written into a private
// file that replaces the target at the end), beside its yardstick in the same run: one
// curl_easy_perform of the same URL, with the same trust, writing each piece into a file with
// fwrite. The two run in alternating groups (ours, yardstick, yardstick, ours); the verdict is the
// median of the groups' time ratios, target: ours within 1.1x of the yardstick's time. The server
// and its body are made once; each run's file is removed before the next.
#include "core/CLogging.h"
#include "data/CloudStorageFileInfo.h"
#include "gui/web/CloudStorageFileDownloadImpl.h"
#include "support/FakeHttpServer.h"
#include "support/PairedBatches.h"
#include "support/ScratchFolder.h"
#include "support/TargetVerdicts.h"
#include "support/TestTlsAuthority.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>

namespace {

namespace cs = rddatatransceiver::CloudStorage;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFileSize = std::size_t(200) << 20;
constexpr double kTarget = 1.0 / 1.1;

struct Served {
    Served()
        : body(MakeBody()),
          server([this](const rdtest::HttpRequestRecord&) {
              rdtest::HttpAnswer answer;
              answer.body = body;
              return answer;
          },
                 rdtest::TestTlsAuthority::Shared().Server())
    {
    }
    static std::string MakeBody()
    {
        std::string bytes(kFileSize, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i * 167 % 251);
        return bytes;
    }
    std::string body;
    rdtest::FakeHttpServer server;
    rdtest::ScratchFolder folder;
};

Served& TheServer()
{
    static Served served;
    return served;
}

// True when the whole file arrived.
bool OurDownload(const std::string& url, const fs::path& target)
{
    auto file = std::make_shared<cs::CloudStorageFileInfo>(L"bench.bin", kFileSize, std::wstring(url.begin(), url.end()),
                                                           rdhelper::ParticipantIdentifier{});
    rdgui::CloudStorage::CloudStorageFileDownloadFactoryImpl factory(
        {{"127.0.0.1"}, rdtest::TestTlsAuthority::Shared().AuthorityFile().string(), kFileSize});
    auto download = factory.CreateDownload(file);
    std::mutex lock;
    std::condition_variable ended;
    int result = -1;
    download->SetEventCallback([&](uint32_t, cs::DownloadEvent event) {
        if (event != cs::DownloadEvent::DownloadFinished && event != cs::DownloadEvent::DownloadCanceled)
            return;
        std::lock_guard held(lock);
        result = int(event);
        ended.notify_all();
    });
    download->Start(target.string());
    std::unique_lock held(lock);
    ended.wait(held, [&] { return result >= 0; });
    download->ResetEventCallback();
    return result == int(cs::DownloadEvent::DownloadFinished);
}

std::size_t WriteToFile(char* data, std::size_t size, std::size_t count, void* file)
{
    return std::fwrite(data, size, count, static_cast<std::FILE*>(file)) * size;
}

bool CurlDownload(const std::string& url, const fs::path& target)
{
    std::FILE* out = std::fopen(target.c_str(), "wb");
    if (!out)
        return false;
    CURL* curl = curl_easy_init();
    const std::string authority = rdtest::TestTlsAuthority::Shared().AuthorityFile().string();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, authority.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &WriteToFile);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, out);
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return std::fclose(out) == 0 && code == CURLE_OK;
}

void BM_CloudDownload(benchmark::State& state)
{
    Served& served = TheServer();
    const std::string url = served.server.Url("/bench.bin");
    const fs::path target = served.folder.Path() / "bench.bin";
    bool failed = false;
    const auto timed = [&](auto&& run) {
        std::error_code error;
        fs::remove(target, error);
        const auto start = Clock::now();
        failed = !run(url, target) || failed;
        const Clock::duration spent = Clock::now() - start;
        if (fs::file_size(target, error) != kFileSize)
            failed = true;
        fs::remove(target, error);
        return spent;
    };
    const auto ours = [&] { return timed(OurDownload); };
    const auto yardstick = [&] { return timed(CurlDownload); };
    ours();
    yardstick();
    const Clock::duration oursTotal = rdbench::TimePairedGroups(state, ours, yardstick);
    if (failed) {
        state.SkipWithError("a download failed");
        return;
    }
    const double seconds = std::chrono::duration<double>(oursTotal).count();
    if (seconds > 0)
        state.counters["ours_bytes_per_second"] = double(state.iterations()) * 2 * double(kFileSize) / seconds;
}
BENCHMARK(BM_CloudDownload)->Name("clouddownload/paired")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    rdhelper::CLogging::Instance().SetState(false);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&argc, argv);
    rdbench::VerdictReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nOurs' rate over the yardstick's (median of paired groups)\n");
    const double ratio = reporter.OursOverYardstick("clouddownload/paired");
    if (ratio <= 0)
        std::printf("  200 MiB cloud download beside curl_easy_perform into a file: not run\n");
    else
        std::printf("  200 MiB cloud download beside curl_easy_perform into a file: %5.2fx, target at least %.2fx "
                    "(within 1.1x of its time): %s\n",
                    ratio, kTarget, ratio >= kTarget ? "met" : "MISSED");
    benchmark::Shutdown();
    curl_global_cleanup();
    return 0;
}
