// Picture downloads over HTTPS against the test authority: answers, refusals and their bounds,
// the wait for the working proxy after a first download that got no answer, two transfers at a
// time, and the stop that fails what is queued.
#include "ui/account/AccountPictureDownload.h"

#include "core/BCommand.h"
#include "core/TextConversion.h"
#include "ipc/InterProcessBase.h"
#include "platform/MonotonicClock.h"
#include "settings/UserSettingsKeys.h"
#include "support/Eventually.h"
#include "support/FakeHttpServer.h"
#include "support/FakeInterProcess.h"
#include "support/LogCapture.h"
#include "support/ScratchFolder.h"
#include "support/TestTlsAuthority.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>


namespace picturedownloadtest {
namespace {

using rdgui::AccountPictureDownload;
using rdtest::HttpAnswer;
using rdtest::HttpRequestRecord;

struct Result {
    bool success = false;
    std::string body;
    std::string mimeType;
    bool operator==(const Result&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Result& r)
{
    return out << r.success << " " << r.body.size() << " bytes " << r.mimeType;
}

// Holds the working-proxy question until the test answers it.
class HeldProxyLink : public rdtest::FakeInterProcess {
public:
    uint32_t SendCommand(rdhelper::BCommand& command, uint32_t mask, ReplyCallback callback, uint32_t timeout,
                         bool connected) override
    {
        {
            std::lock_guard held(m_replies);
            replies.push_back(callback);
        }
        return FakeInterProcess::SendCommand(command, mask, nullptr, timeout, connected);
    }
    // A failed query gives the direct way.
    void AnswerDirect()
    {
        std::vector<ReplyCallback> pending;
        {
            std::lock_guard held(m_replies);
            pending.swap(replies);
        }
        for (const auto& reply : pending)
            reply(nullptr, 2);
    }
    std::mutex m_replies;
    std::vector<ReplyCallback> replies;
};

struct PictureDownloadTest : ::testing::Test {
    PictureDownloadTest()
    {
        settings->SetValue(AccountPictureDownload::kCaPathSetting,
                           rdhelper::Utf8ToWString(rdtest::TestTlsAuthority::Shared().AuthorityFile().string()), true,
                           rdhelper::ChangedByUser);
        rdshared::UserSettingsInstance.Set(settings);
        rdshared::InterProcessSharedInstance.Set(link);
    }
    ~PictureDownloadTest() override
    {
        rdshared::InterProcessSharedInstance.Reset();
        rdshared::UserSettingsInstance.Reset();
    }

    std::future<Result> Start(AccountPictureDownload& download, const std::string& url)
    {
        auto promise = std::make_shared<std::promise<Result>>();
        download.DownloadPicture(url, [promise](bool success, const rdhelper::ByteArrayTuple& data, const std::string& type) {
            promise->set_value({success, std::string(data.begin(), data.end()), type});
        });
        return promise->get_future();
    }
    static Result Get(std::future<Result>& result)
    {
        EXPECT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        return result.valid() && result.wait_for(std::chrono::seconds(0)) == std::future_status::ready ? result.get()
                                                                                                        : Result{};
    }

    rdtest::ScopedConfigFolders folders;
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<HeldProxyLink> link = std::make_shared<HeldProxyLink>();
};

HttpAnswer Picture(const HttpRequestRecord& request)
{
    HttpAnswer answer;
    if (request.target == "/missing") {
        answer.status = 404;
        answer.reason = "Not Found";
    } else if (request.target == "/huge") {
        answer.headers = {{"Content-Type", "image/jpeg"}};
        answer.body = std::string(AccountPictureDownload::kMaxPictureBytes + 1, 'x');
    } else {
        answer.headers = {{"Content-Type", "image/png"}};
        answer.body = "PNG" + request.target;
    }
    return answer;
}

TEST_F(PictureDownloadTest, AnswersRefusalsAndBounds)
{
    rdtest::FakeHttpServer server(Picture, rdtest::TestTlsAuthority::Shared().Server());
    rdtest::FakeHttpServer stranger(Picture, rdtest::TestTlsAuthority::UntrustedServer());
    AccountPictureDownload download;
    auto missing = Start(download, server.Url("/missing"));
    EXPECT_EQ(Get(missing), Result{});
    // The refusal was an answer: later downloads go out directly.
    link->AnswerDirect();
    const std::pair<std::string, Result> cases[] = {
        {server.Url("/a/64.png"), {true, "PNG/a/64.png", "image/png"}},
        {server.Url("/huge"), {}},
        {stranger.Url("/a/64.png"), {}},
        {"http://127.0.0.1:" + std::to_string(server.Port()) + "/a/64.png", {}},
    };
    for (const auto& [url, expected] : cases) {
        auto result = Start(download, url);
        EXPECT_EQ(Get(result), expected) << url;
    }
    EXPECT_EQ(stranger.Requests().size(), 0u);

    auto empty = Start(download, "");
    EXPECT_EQ(empty.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(empty.get(), Result{});
    download.DownloadPicture(server.Url("/never"), nullptr);
}

TEST_F(PictureDownloadTest, AFirstDownloadWithoutAnswerWaitsForTheProxyOrThirtySeconds)
{
    rdtest::LogCapture log(200);
    rdplatform::ScopedManualClock clock;
    // The first request of each round gets no answer at all (an empty reply), the next one the picture.
    std::atomic<int> count{0};
    rdtest::FakeHttpServer server(
        [&](const HttpRequestRecord& request) {
            HttpAnswer answer = Picture(request);
            if (count++ % 2 == 0) {
                answer.raw = " ";
                answer.close = true;
            }
            return answer;
        },
        rdtest::TestTlsAuthority::Shared().Server());
    const auto resentOnlyAfter = [&](const std::function<void()>& release, std::size_t before) {
        EXPECT_FALSE(rdtest::Eventually([&] { return server.Requests().size() > before; }, std::chrono::seconds(1)));
        release();
        return server.WaitForRequests(before + 1);
    };
    {
        // The working proxy's answer starts what waited.
        AccountPictureDownload download;
        auto first = Start(download, server.Url("/a.png"));
        ASSERT_TRUE(server.WaitForRequests(1));
        EXPECT_TRUE(resentOnlyAfter([&] { link->AnswerDirect(); }, 1));
        EXPECT_EQ(Get(first), (Result{true, "PNG/a.png", "image/png"}));
    }
    EXPECT_EQ(log.Text().find("time out on wait for proxy setting"), std::string::npos);

    // Without an answer the wait ends after 30 s of the clock, logged because something waited.
    AccountPictureDownload download;
    auto first = Start(download, server.Url("/b.png"));
    ASSERT_TRUE(server.WaitForRequests(3));
    EXPECT_TRUE(resentOnlyAfter([&] { clock.Advance(30000); }, 3));
    EXPECT_EQ(Get(first), (Result{true, "PNG/b.png", "image/png"}));
    EXPECT_NE(log.Text().find("AccountPictureDownload::InternalState::ProxyTimeoutCallback: time out on wait for proxy setting"),
              std::string::npos);
}

TEST_F(PictureDownloadTest, TwoTransfersAtATimeAndAStopFailsWhatIsQueued)
{
    std::atomic<bool> release{false};
    rdtest::FakeHttpServer server(
        [&](const HttpRequestRecord& request) {
            HttpAnswer answer = Picture(request);
            answer.hold = !release;
            return answer;
        },
        rdtest::TestTlsAuthority::Shared().Server());
    std::vector<std::future<Result>> results;
    {
        AccountPictureDownload download;
        link->AnswerDirect();
        for (int i = 0; i < 4; ++i)
            results.push_back(Start(download, server.Url("/" + std::to_string(i))));
        ASSERT_TRUE(server.WaitForRequests(2));
        EXPECT_FALSE(rdtest::Eventually([&] { return server.Requests().size() > 2; }, std::chrono::seconds(1)));
    }
    for (auto& result : results)
        EXPECT_EQ(Get(result), Result{});
    EXPECT_EQ(server.Requests().size(), 2u);
}

} // namespace
} // namespace picturedownloadtest
