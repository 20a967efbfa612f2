// The advertisement handler with a fake list requester and a factory of recording pages: the list
// address and its query, server message 35, the reading of the list and its bad answers, the
// choice and showing of pages, the triggers at a session's end, and the pages' URL parameters.
#include "gui/ads/CAdHandler.h"

#include "gui/ads/AdDisplay.h"
#include "session/ClientSettingsKeys.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/ScratchFolder.h"
#include "support/TestUserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "ui/kit/CMainThreadCall.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cadhandlertest {
namespace {

using rdgui::AdDisplay;
using rdgui::CAdHandler;

class RecordingPage : public AdDisplay {
public:
    using AdDisplay::AdDisplay;
    bool DoLoadAndShow(bool) override
    {
        ++loads;
        showing = true;
        return true;
    }
    bool DoShow(bool show) override
    {
        shows.push_back(show);
        return true;
    }
    bool DoIsShowing() const override { return showing; }
    void Close() override { ++closes; }
    void MarkLoaded() { m_loaded = true; }

    int loads = 0;
    int closes = 0;
    bool showing = false;
    std::vector<bool> shows;
};

class ScriptedRequester : public CAdHandler::ListRequester {
public:
    int Fetch(const std::string& url, std::string& body) override
    {
        std::unique_lock lock(mutex);
        urls.push_back(url);
        ++started;
        changed.notify_all();
        changed.wait(lock, [this] { return !hold || cancelled; });
        body = answer;
        return result;
    }
    void Cancel() override
    {
        std::lock_guard lock(mutex);
        cancelled = true;
        changed.notify_all();
    }
    void Release()
    {
        std::lock_guard lock(mutex);
        hold = false;
        changed.notify_all();
    }
    void WaitStarted(int count)
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return started >= count; });
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> urls;
    std::string answer;
    int result = 0;
    int started = 0;
    bool hold = false;
    bool cancelled = false;
};

class AdHandlerTest : public testing::Test {
protected:
    AdHandlerTest()
    {
        rdshared::UserSettingsInstance.Set(settings);
        rdgui::CMainThreadCall::SetLoop(loop);
        settings->SetProperty(L"Version", std::wstring(L"15.2 FV"), false, rdhelper::ChangedByLogic);
        settings->SetProperty(rdclientbase::ClientSettingsKeys::kClientIdOfSession, int32_t(123456789), false,
                              rdhelper::ChangedByLogic);
        settings->SetProperty(rdclientbase::ClientSettingsKeys::kIs_Logged_In, true, false, rdhelper::ChangedByLogic);
        CAdHandler::Links links;
        links.factory = [this](uint32_t id, const std::wstring& url, int32_t dp) {
            auto page = std::make_shared<RecordingPage>(id, url, dp);
            pages.push_back(page);
            return page;
        };
        links.messageText = [this](int id) { return id == 35 ? message35 : std::wstring(); };
        links.requestMessage = [this](int id, bool force) { requested.emplace_back(id, force); };
        handler = CAdHandler::Create(links);
        handler->SetListRequester(requester);
        CAdHandler::SetInstance(handler);
    }
    ~AdHandlerTest() override
    {
        requester->Release();
        handler->Shutdown();
        CAdHandler::SetInstance(nullptr);
        rdgui::CMainThreadCall::SetLoop(nullptr);
        rdshared::UserSettingsInstance.Reset();
    }

    // Server message 35 with the address, and the list request it starts run to its end.
    void Receive35(const std::wstring& text, const std::string& answer)
    {
        requester->answer = answer;
        message35 = text;
        handler->OnMessageReceived(35);
        handler->WaitForListRequest();
        loop->RunPending();
    }
    // The list read from the address of this test.
    void ReadList(const std::string& answer) { Receive35(L"https://ads.example/list", answer); }

    std::shared_ptr<RecordingPage> Page(uint32_t id) const
    {
        for (const auto& page : pages)
            if (page->GetId() == id)
                return page;
        return nullptr;
    }
    int Logged(const std::string& text) { return rdtest::CountContaining(log.Lines(), text); }

    rdtest::ScopedConfigFolders folders;
    rdtest::LogCapture log{0};
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<rdgui::MainThreadLoop> loop = std::make_shared<rdgui::MainThreadLoop>();
    std::shared_ptr<ScriptedRequester> requester = std::make_shared<ScriptedRequester>();
    std::vector<std::shared_ptr<RecordingPage>> pages;
    std::vector<std::pair<int, bool>> requested;
    std::wstring message35;
    std::shared_ptr<CAdHandler> handler;
};

TEST_F(AdHandlerTest, TheListAddressIsTheServersHttpsBaseWithTheQueryAppended)
{
    // Made logged in with a client ID: message 35 is asked for, forced.
    EXPECT_EQ(requested, (std::vector<std::pair<int, bool>>{{35, true}}));
    ReadList("{}");
    ASSERT_EQ(requester->urls.size(), 1u);
    const std::string& url = requester->urls[0];
    const std::string query = url.substr(url.find('?') + 1);
    EXPECT_EQ(url.substr(0, url.find('?')), "https://ads.example/list");
    EXPECT_NE(query.find("&rdVersion=15.2%20FV&os=OSX&osVersion=OSX"), std::string::npos) << query;
    EXPECT_NE(query.find("&accId=0&clientId=123456789&cType=0&dps=%5b%201%2c%202%2c%203%2c%204%2c%205%2c%206%2c%207%2c"
                         "%208%2c%209%2c%2010%20%5d&jVer=2&oem=&canupdate=0"),
              std::string::npos)
        << query;
    EXPECT_EQ(query.rfind("language=", 0), 0u);
    EXPECT_NE(query.find("&rdModul="), std::string::npos);

    // A "%" in the server's address is only a character of it.
    Receive35(L"https://ads.example/a%1%b?x=%s", "{}");
    ASSERT_EQ(requester->urls.size(), 2u);
    EXPECT_EQ(requester->urls[1].rfind("https://ads.example/a%1%b?x=%s&language=", 0), 0u) << requester->urls[1];
    EXPECT_EQ(Logged("Bad format"), 0);
}

TEST_F(AdHandlerTest, MessageThirtyFiveIsTakenOnlyAsAnHttpsAddressAndNoRetryStopsTheRefresh)
{
    for (const wchar_t* refused : {L"http://ads.example/list", L"file:///etc/passwd", L"https://", L"https:///x",
                                   L"https://ads.example/a b", L"javascript:alert(1)"}) {
        Receive35(refused, "{}");
        EXPECT_TRUE(requester->urls.empty());
    }
    EXPECT_GE(Logged("Kovark: list address refused, it is no https URL"), 1);

    Receive35(L"noRetry", "{}");
    EXPECT_FALSE(handler->IsEnabled());
    EXPECT_TRUE(requester->urls.empty());
    // A disabled handler still takes an address that arrives.
    ReadList("{}");
    EXPECT_EQ(requester->urls.size(), 1u);
}

TEST_F(AdHandlerTest, OneListRequestRunsAtATime)
{
    requester->hold = true;
    message35 = L"https://ads.example/list";
    requester->answer = "{}";
    handler->OnMessageReceived(35);
    requester->WaitStarted(1);
    handler->OnMessageReceived(35);
    handler->OnMessageReceived(35);
    requester->Release();
    handler->WaitForListRequest();
    EXPECT_EQ(requester->urls.size(), 1u);
}

TEST_F(AdHandlerTest, BadAnswersEndInTheirLinesAndKeepOnlyOpenPages)
{
    ReadList(R"({"validHours": 5, "loadTimeout_msec": 700, "ads": [{"dp": 2, "url": "https://p.example/1"},
                 {"dp": 3, "url": "https://p.example/2"}]})");
    ASSERT_EQ(handler->AdIds(), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(handler->RefreshPeriodHours(), 5);
    EXPECT_EQ(handler->LoadTimeoutMilliseconds(), 700);
    Page(1)->showing = true;

    struct Case {
        std::string answer;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"", {"Kovark: Received answer is empty."}},
        {"  [1,2,3,4,5,6,7,8,9,10,11,12,13]  ", {"Answer: \"[1,2,3,4,5,6,7,8,9,10,11,...\""}},
        {"not json!!", {"Kovark: Received answer is not valid. Request url: https://ads.example/list - Answer: "
                        "\"not json!!\""}},
        {"{\"ads\": [}", {"Kovark: Answer cannot be parsed.", "Kovark: Request url was https://ads.example/list"}},
        {"\n {} \t",
         {"Kovark: Cannot get valid duration from answer.", "Kovark: Cannot get timeout value from answer.",
          "Kovark: No list found.", "Kovark: Request url was https://ads.example/list"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        const std::size_t from = log.Lines().size();
        ReadList(c.answer);
        const std::vector<std::string> all = log.Lines();
        const std::vector<std::string> lines(all.begin() + long(from), all.end());
        for (const std::string& line : c.lines)
            EXPECT_EQ(rdtest::CountContaining(lines, line), 1) << line;
        EXPECT_EQ(rdtest::CountContaining(lines, "Kovark:"), int(c.lines.size()));
        // Only the open page stays, marked for deletion; the period stands.
        EXPECT_EQ(handler->AdIds(), (std::vector<uint32_t>{1}));
        EXPECT_TRUE(Page(1)->IsToBeDeleted());
        EXPECT_EQ(handler->RefreshPeriodHours(), 5);
    }
    // A marked page is never shown again.
    EXPECT_FALSE(handler->ShowAd(1, true, false, {}));
    EXPECT_EQ(handler->GetAdIdForType(2, false), 0);

    // A failed fetch keeps only open pages too.
    requester->result = 2;
    ReadList("{}");
    EXPECT_EQ(Logged("Communication with https://ads.example/list timed out."), 1);
}

TEST_F(AdHandlerTest, OnlyGoodEntriesTakeIdsAndIdsGrowAcrossLists)
{
    ReadList(R"({"ads": [{"dp": 0, "url": "https://p.example/a"}, {"dp": 11, "url": "https://p.example/b"},
                 {"dp": "2", "url": "https://p.example/c"}, {"dp": 2, "url": 5},
                 {"dp": 2, "url": "http://p.example/plain"}, {"dp": 2, "url": "https://p.example/1"},
                 {"dp": 4, "url": "https://p.example/2"}, {"dp": 8, "url": "https://p.example/3"}, 7]})");
    EXPECT_EQ(handler->AdIds(), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(Page(1)->GetUrl(), L"https://p.example/1");
    ReadList(R"({"ads": [{"dp": 5, "url": "https://p.example/4"}, {"dp": 6, "url": "https://p.example/5"}]})");
    EXPECT_EQ(handler->AdIds(), (std::vector<uint32_t>{4, 5}));
    // A list of "validHours" 0 ends the refresh.
    ReadList(R"({"validHours": 0, "ads": []})");
    EXPECT_EQ(handler->RefreshPeriodHours(), 0);
}

TEST_F(AdHandlerTest, APageIsChosenByPositionAndEachPositionLoadsOnce)
{
    ReadList(R"({"ads": [{"dp": 1, "url": "https://p.example/1"}, {"dp": 7, "url": "https://p.example/7"},
                 {"dp": 5, "url": "https://p.example/5"}, {"dp": 6, "url": "https://p.example/6"},
                 {"dp": 1, "url": "https://p.example/1b"}, {"dp": 2, "url": "https://p.example/2?a=1"}]})");
    EXPECT_EQ(handler->GetAdIdForType(1, false), 1);
    EXPECT_EQ(handler->GetAdIdForType(5, false), 3);
    handler->SetExtraInfo(7, 1);
    handler->SetExtraInfo(6, 1);
    EXPECT_EQ(handler->GetAdIdForType(1, false), 2);
    EXPECT_EQ(handler->GetAdIdForType(5, false), 4);
    EXPECT_EQ(handler->GetAdIdForType(1, true), 0) << "not loaded";
    EXPECT_EQ(handler->GetAdIdForType(9, false), 0);
    EXPECT_EQ(handler->GetAdIdForType(11, false), 0);
    EXPECT_EQ(Logged("Kovark: requesting type 11"), 1);

    // Loaded once per position: later requests report success without loading.
    bool done = false;
    EXPECT_TRUE(handler->ShowAd(1, true, true, [&] { done = true; }));
    EXPECT_TRUE(handler->ShowAd(5, true, true, {}));
    EXPECT_EQ(Page(1)->loads, 1);
    EXPECT_EQ(Page(5)->loads, 0);
    EXPECT_FALSE(handler->ShowAd(99, true, true, {}));
    EXPECT_TRUE(handler->ShowAd(2, false, false, {}));
    EXPECT_EQ(Page(2)->shows, (std::vector<bool>{false}));

    // Actions reach their page.
    bool acted = false;
    handler->SetAdAction(6, 1, [&] { acted = true; });
    // The connection type goes to the pages of positions 2 and 3, encoded.
    handler->SetExtraInfo(3, 1);
    EXPECT_EQ(Page(6)->GetUrl(), L"https://p.example/2?a=1&ctype=2");
    EXPECT_FALSE(acted);
}

TEST_F(AdHandlerTest, SessionEndTriggersFireByTheirConditions)
{
    // Before any list the kind waits; the first list tries it once.
    handler->OnSessionEnded(90, 3, 1);
    ReadList(R"({"ads": [{"dp": 4, "url": "https://p.example/long", "trigger": 2, "sessiondurationinsec": 60},
                 {"dp": 10, "url": "https://p.example/start", "trigger": 2, "connectionstart": 3},
                 {"dp": 3, "url": "https://p.example/mode", "trigger": 2, "connectiontype": 0},
                 {"dp": 9, "url": "https://p.example/other", "trigger": 1}]})");
    EXPECT_EQ(Page(1)->loads, 1);
    EXPECT_EQ(Page(2)->loads, 0) << "the first that opened ends the round";

    // A short session of another start type with mode 2 (converted to 0): only the third.
    handler->OnSessionEnded(59, 4, 2);
    EXPECT_EQ(Logged("AdTriggerConnectionMode::FromTConnectionMode: Cannot convert from 2"), 1);
    EXPECT_EQ(Page(3)->loads, 1);
    EXPECT_EQ(Page(2)->loads, 0);
    EXPECT_EQ(Page(4)->loads, 0);

    handler->OnSessionEnded(10, 3, 1);
    EXPECT_EQ(Page(2)->loads, 1);
    EXPECT_EQ(handler->GetCurrentValue(2), 10);
    EXPECT_EQ(CAdHandler::FromTConnectionStartType(9), 0);
}

// Without a main loop (a program's tests, its shutdown) sessions end on their own threads at once:
// each end is taken whole, so the values stay one session's and the handler's maps stay sound.
TEST_F(AdHandlerTest, SessionsEndingOnSeveralThreadsAtOnceAreTakenOneByOne)
{
    rdgui::CMainThreadCall::SetLoop(nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < 200; ++i)
                handler->OnSessionEnded(1000 * t + i, 3, 1);
        });
    for (std::thread& thread : threads)
        thread.join();
    const int last = handler->GetCurrentValue(2);
    EXPECT_EQ(last % 1000, 199) << "the last value is one thread's last session";
    EXPECT_EQ(handler->GetCurrentValue(1), CAdHandler::FromTConnectionStartType(3));
}

TEST_F(AdHandlerTest, ShutdownEndsARunningRequestAndClosesOpenPages)
{
    ReadList(R"({"ads": [{"dp": 2, "url": "https://p.example/1"}]})");
    Page(1)->showing = true;
    requester->hold = true;
    handler->OnMessageReceived(35);
    message35 = L"https://ads.example/other";
    handler->OnMessageReceived(35);
    requester->WaitStarted(2);
    handler->Shutdown();
    EXPECT_TRUE(requester->cancelled);
    EXPECT_EQ(Page(1)->closes, 1);
    EXPECT_TRUE(handler->AdIds().empty());
    // Nothing starts afterwards.
    message35 = L"https://ads.example/third";
    handler->OnMessageReceived(35);
    EXPECT_EQ(requester->started, 2);
}

TEST(AdDisplayTest, UrlParametersAreEncodedAndNeverReplaceTheBase)
{
    struct Case {
        const wchar_t* url;
        std::vector<std::pair<const wchar_t*, const wchar_t*>> set;
        const wchar_t* expected;
    };
    const std::vector<Case> cases = {
        {L"https://b/?a=1", {{L"b", L"2"}, {L"a=", L"3"}}, L"https://b/?a=3&b=2"},
        {L"https://b/", {{L"b", L"2"}}, L"https://b/"},
        {L"https://b/?a=1&ab=5", {{L"a", L"2"}}, L"https://b/?a=2&ab=5"},
        {L"https://b/?a=1&a=2", {{L"a", L"9"}}, L"https://b/?a=9&a=9"},
        // A value cannot add parameters, and a key never matches the base.
        {L"https://b/?a=1", {{L"a", L"x&admin=1 #"}}, L"https://b/?a=x%26admin%3d1%20%23"},
        {L"https:=//b/?a=1", {{L"https:", L"evil"}}, L"https:=//b/?a=1&https:=evil"},
    };
    for (const Case& c : cases) {
        RecordingPage page(1, c.url, 2);
        for (const auto& [key, value] : c.set)
            page.SetUrlParameter(key, value);
        EXPECT_EQ(page.GetUrl(), c.expected) << c.url;
    }
}

TEST(AdDisplayTest, ARetiredOrLoadedPageDoesNotTellTheHandler)
{
    auto handler = std::make_shared<CAdHandler>(CAdHandler::Links{});
    CAdHandler::SetInstance(handler);
    RecordingPage retired(1, L"https://b/", 4);
    retired.SetToBeDeleted();
    EXPECT_FALSE(retired.LoadAndShow({}));
    RecordingPage loaded(2, L"https://b/", 4);
    loaded.MarkLoaded();
    EXPECT_TRUE(loaded.LoadAndShow({}));
    EXPECT_EQ(loaded.loads, 0);
    EXPECT_FALSE(RecordingPage(3, L"https://b/", 4).IsLoaded());
    EXPECT_EQ(rdgui::CreateAdDisplay(1, L"https://b/", 4), nullptr);
    CAdHandler::SetInstance(nullptr);
}

} // namespace
} // namespace cadhandlertest
