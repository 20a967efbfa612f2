/*
 * Drives the router clock with a hand-moved millisecond counter and a captured request sender, so
 * that requests, retries, refreshes and time-outs can be checked to the exact millisecond. In the
 * fixture's tests the clock hands its requests to a log, the test plays the router by posting an
 * answer to the I/O worker, and the worker is drained before the outcome is checked. Time moves
 * there by advancing the counter and then running the timers that have fallen due. The last tests
 * call the static functions directly: the limit on waits at the counter's wrap, the parsing of
 * answer texts, and the sending path over the keep-alive channel.
 */
#include "network/RDRouterClock.h"

#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/RCmdAckMap.h"
#include "core/RouterCmd.h"
#include "ipc/CIOService.h"
#include "session/DurationClock.h"
#include "support/DueTimers.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "transport/AsioSettings.h"
#include "transport/CKeepAliveChannel.h"

#include <boost/asio/post.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using boost::posix_time::not_a_date_time;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using rdnetwork::RDRouterClock;

// The instant written as 20141215T104512, the answer that the tests mostly give, so expected
// values can be stated as this plus the time passed.
const ptime kRouterTime(boost::gregorian::date(2014, 12, 15), boost::posix_time::hours(10) +
                                                                  boost::posix_time::minutes(45) + seconds(12));

// Answers are posted to this context and due timers are run on it, so it has to be the one the
// clock under test works on.
boost::asio::io_context& ClockService()
{
    return *rdhelper::CIOService::GetIOService();
}

// Requests as the clock hands them to the router link; a test answers them on the I/O worker.
class RequestLog {
public:
    // What one request carried, kept together with its callback so that the test decides when, how
    // and whether it is answered.
    struct Request {
        uint8_t type = 0;
        uint8_t commandClass = 0;
        uint32_t senderID = 0;
        rdrcmd::AckCallback answer;
    };

    // The returned function holds a plain pointer to this log, so the log has to outlive the clock
    // that sends through it. In the fixture the log is declared before the clock and is therefore
    // destroyed after it.
    RDRouterClock::RequestSender Sender()
    {
        return [this](const rdhelper::BCommand& request, uint32_t senderID, rdrcmd::AckCallback answer) {
            std::lock_guard lock(m_mutex);
            m_requests.push_back({request.GetType(),
                                  request.GetParamU8(rdhelper::BCommand::ParamCommandClass).value, senderID,
                                  std::move(answer)});
        };
    }
    size_t Count()
    {
        std::lock_guard lock(m_mutex);
        return m_requests.size();
    }
    // Gives a copy, so the caller can use it without the lock. At least one request must have been
    // recorded, since back() on an empty vector is undefined; the same holds for Answer and
    // AnswerTime.
    Request Last()
    {
        std::lock_guard lock(m_mutex);
        return m_requests.back();
    }
    // Runs the last request's answer on the worker, as the acknowledgement would.
    void Answer(const boost::system::error_code& error, const rdhelper::BCommand& answer)
    {
        // The callback is copied out and runs without the mutex, so an answer that makes the clock
        // send again can enter the recording function without a deadlock.
        auto callback = Last().answer;
        boost::asio::post(ClockService(), [callback, error, answer] { callback(error, answer); });
        rdtest::DrainService(ClockService());
    }
    // An empty text leaves the time parameter out altogether, which gives a successful answer that
    // carries no time.
    void AnswerTime(const std::wstring& text)
    {
        rdhelper::BCommand answer(RDRouterClock::kRequestType, rdhelper::BCommand::ClassRouter);
        if (!text.empty())
            answer.SetParamString(RDRouterClock::kParamTime, text);
        // The default-constructed error code means success.
        Answer({}, answer);
    }

private:
    // Guards m_requests, so that recording and reading may happen on different threads. No method
    // calls another one while holding it, as the mutex is not recursive.
    std::mutex m_mutex;
    std::vector<Request> m_requests;
};

class RouterClockTest : public testing::Test {
protected:
    // The start value lets a derived fixture begin close to the counter's wrap. The login is set
    // before the clock subscribes to it, so the initial state does not count as a new login:
    // RequestsWaitForTheLogin expects a single "new connection available" line over the fixture's
    // whole life.
    explicit RouterClockTest(uint64_t start = 1000000) : clock(start)
    {
        using namespace rdhelper::PropertyType;
        settings->AddProperty(RDRouterClock::kLoggedInKey, false, 0x40000009, Boolean);
        // The clock sends this value along as the sender ID of its requests, which the first test
        // checks.
        settings->SetProperty(L"ClientID", int32_t(123456789), false, rdhelper::ChangedByLogic);
        SetLoggedIn(true);
        routerClock = std::make_shared<RDRouterClock>(std::make_shared<rdclientbase::DurationClock>(), settings,
                                                      requests.Sender());
        routerClock->SubscribeToLoginState();
        routerClock->Start();
    }
    ~RouterClockTest() override
    {
        // Members are destroyed only after this body, so handlers still queued run here while the
        // settings, the log and the request log exist.
        routerClock->Stop();
        rdtest::DrainService(ClockService());
    }

    void SetLoggedIn(bool value)
    {
        settings->SetProperty(RDRouterClock::kLoggedInKey, value, false, rdhelper::ChangedByLogic);
    }
    // A handler that falls due may arm a timer that is due at once: give those their turn too.
    static void Settle()
    {
        for (int pass = 0; pass < 3; ++pass)
            rdtest::RunDueTimers(ClockService());
    }
    void Pass(uint64_t milliseconds)
    {
        // The counter jumps in one step and the due handlers run afterwards, at the final value. A
        // timer armed by such a handler therefore counts from the end of the jump: a long Pass
        // does not play through every period inside it.
        clock.Advance(milliseconds);
        Settle();
    }
    // Asks for the time and lets the request go out.
    void Ask()
    {
        // GetTime itself sets the request going. The helper fits only while no time is known,
        // because it expects not_a_date_time.
        EXPECT_TRUE(routerClock->GetTime().is_not_a_date_time());
        Settle();
    }
    // Exactly one more request after `milliseconds` and none a millisecond earlier.
    void ExpectNextRequestAfter(uint64_t milliseconds)
    {
        // For 10000 the count is checked at 9999 ms and again at 10000 ms. Afterwards the counter
        // stands at the end of the wait and the new request is outstanding, so calls can be
        // chained.
        const size_t before = requests.Count();
        Pass(milliseconds - 1);
        EXPECT_EQ(requests.Count(), before) << "too early";
        Pass(1);
        EXPECT_EQ(requests.Count(), before + 1) << "not after " << milliseconds << " ms";
    }

    rdtest::LogCapture log;
    // Constructed before the router clock and destroyed after it, so the clock under test never
    // sees the real counter.
    rdplatform::ScopedManualClock clock;
    std::shared_ptr<rdasiolib::AsioSettings> settings =
        std::make_shared<rdasiolib::AsioSettings>([] { return std::vector<std::wstring>{}; });
    RequestLog requests;
    std::shared_ptr<RDRouterClock> routerClock;
};

// One request serves three waiters, who are called in the reverse order of their registration,
// each with the same time.
TEST_F(RouterClockTest, ValidAnswerIsKeptAdvancedAndReportedLastWaiterFirst)
{
    std::vector<std::pair<int, ptime>> calls;
    for (int i = 1; i <= 3; ++i)
        routerClock->SetTimeAvailableCallback([&calls, i](const ptime& time) { calls.emplace_back(i, time); });
    std::vector<std::wstring> texts;
    // Receives the router's text as it came, not the parsed time.
    routerClock->ConnectTimeReceived([&texts](const std::wstring& text) { texts.push_back(text); });
    Settle();
    // GetTime has not been called yet: registering a waiter is enough to send the request, and
    // three waiters still cause only one.
    ASSERT_EQ(requests.Count(), 1u);
    EXPECT_EQ(requests.Last().type, RDRouterClock::kRequestType);
    EXPECT_EQ(requests.Last().commandClass, rdhelper::BCommand::ClassRouter);
    EXPECT_EQ(requests.Last().senderID, 123456789u);
    // The request is outstanding: asking again sends nothing more.
    EXPECT_TRUE(routerClock->GetTime().is_not_a_date_time());
    Settle();
    EXPECT_EQ(requests.Count(), 1u);
    EXPECT_TRUE(calls.empty());

    requests.AnswerTime(L"20141215T104512");
    const std::vector<std::pair<int, ptime>> expected = {{3, kRouterTime}, {2, kRouterTime}, {1, kRouterTime}};
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(texts, std::vector<std::wstring>{L"20141215T104512"});
    EXPECT_FALSE(routerClock->IsRequestOutstanding());
    // Read in the millisecond of its arrival the time is exact, and it does not ask again.
    EXPECT_EQ(routerClock->GetTime(), kRouterTime);
    // The known time runs on with the counter: 10:45:12 plus 1500 ms reads as 10:45:13.5, without
    // another request.
    Pass(1500);
    EXPECT_EQ(routerClock->GetTime(), kRouterTime + boost::posix_time::milliseconds(1500));
    EXPECT_EQ(requests.Count(), 1u);

    // The refresh is due 43200 s, twelve hours, after the answer. 1500 ms of that have passed
    // already, so they are taken off.
    ExpectNextRequestAfter(43200u * 1000 - 1500);
    EXPECT_EQ(calls.size(), 3u);
    EXPECT_GE(rdtest::CountContaining(log.Lines(), "RDRouterClock: received router time: 20141215T104512"), 1);
}

// Each round answers the request that the round before left outstanding. An unusable answer has to
// end that request, leave the old time running and put the next request ten seconds later.
TEST_F(RouterClockTest, UnusableAnswersAreRetriedAfterTenSecondsAndKeepTheKnownTime)
{
    Ask();
    requests.AnswerTime(L"20141215T104512");
    // Base for the expected times below. The unusable answers must not move it, so each round
    // measures from this one valid answer.
    const uint64_t answeredAt = clock.Now();
    Pass(43200u * 1000);
    ASSERT_EQ(requests.Count(), 2u);

    // In order: no time parameter, no date, a date without a time, month 13, and hour 24 with
    // minute 60.
    const std::wstring unusable[] = {L"", L"letters", L"20141215", L"20141315T104512", L"20141215T246000"};
    for (const std::wstring& text : unusable) {
        SCOPED_TRACE(rdhelper::WStringToUtf8(text));
        // The log grows over all rounds, so only the lines that this answer adds are counted.
        const auto before = log.Lines();
        requests.AnswerTime(text);
        const auto lines = log.Lines();
        const std::vector<std::string> added(lines.begin() + static_cast<std::ptrdiff_t>(before.size()), lines.end());
        EXPECT_EQ(rdtest::CountContaining(added, "RDRouterClock::ReceviedRouterTime"), 1);
        EXPECT_EQ(rdtest::CountContaining(added, "RecevieRouterTime received invalid time"), 1);
        // In the first round 43200000 ms have passed since the valid answer, so 10:45:12 has
        // become 22:45:12 of the same day.
        EXPECT_EQ(routerClock->GetTime(),
                  kRouterTime + boost::posix_time::milliseconds(static_cast<int64_t>(clock.Now() - answeredAt)));
        // Also leaves a new request outstanding for the next text.
        ExpectNextRequestAfter(10000);
    }
}

TEST_F(RouterClockTest, FailedRequestsAreRetriedAfterTenSeconds)
{
    // Each error is paired with the text that the log is expected to show for it.
    const std::pair<rdrcmd::Error, const char*> failures[] = {
        {rdrcmd::Error_Timeout, "Timeout"}, {rdrcmd::Error_NoRoute, "No route"}, {rdrcmd::Error_Cancel, "Cancel"}};
    Ask();
    for (const auto& [error, text] : failures) {
        SCOPED_TRACE(text);
        requests.Answer(rdrcmd::MakeErrorCode(error), rdhelper::BCommand());
        // This counts over the whole log, which works because no error text occurs twice in the
        // table.
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), std::string("RDRouterClock::ReceiveRouterTime() error: ") + text), 1);
        ExpectNextRequestAfter(10000);
    }
}

TEST_F(RouterClockTest, MissingAnswerEndsTheRequestAfterThirtySecondsOnlyWhileTheTimeIsUnknown)
{
    Ask();
    // The request sent by Ask is left unanswered on purpose. Its successor ends the same way two
    // lines on, so the limit has to be armed anew for each request.
    ExpectNextRequestAfter(30000);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "RDRouterClock no answer received to last request, retry"), 1);
    ExpectNextRequestAfter(30000);

    // With a time known, an unanswered refresh is left to the acknowledgement's own time-out.
    requests.AnswerTime(L"20141215T104512");
    Pass(43200u * 1000);
    // One request from Ask, one after each of the two thirty-second waits, and the refresh make
    // four.
    ASSERT_EQ(requests.Count(), 4u);
    // Ten minutes are twenty times the thirty-second limit, so a limit still in force would have
    // shown as a fifth request.
    Pass(600000);
    EXPECT_EQ(requests.Count(), 4u);
    EXPECT_TRUE(routerClock->IsRequestOutstanding());
}

TEST_F(RouterClockTest, StopReleasesWaitersLastFirstAndCancelsTheTimers)
{
    std::vector<std::pair<int, ptime>> calls;
    for (int i = 1; i <= 2; ++i)
        routerClock->SetTimeAvailableCallback([&calls, i](const ptime& time) { calls.emplace_back(i, time); });
    Settle();
    ASSERT_EQ(requests.Count(), 1u);

    // The waiters are called before Stop returns, which is why nothing is drained before the
    // check. They get not_a_date_time, so none is left waiting for good.
    routerClock->Stop();
    const std::vector<std::pair<int, ptime>> expected = {{2, ptime(not_a_date_time)}, {1, ptime(not_a_date_time)}};
    EXPECT_EQ(calls, expected);
    Pass(600000);
    EXPECT_EQ(requests.Count(), 1u) << "the answer timer still ran";

    // Stopped and without a time: nothing asks, nothing waits.
    requests.Answer(rdrcmd::MakeErrorCode(rdrcmd::Error_Cancel), rdhelper::BCommand());
    // Stop may be repeated on a stopped clock; the fixture's destructor depends on that here as
    // well.
    routerClock->Stop();
    Pass(600000);
    const size_t count = requests.Count();
    EXPECT_TRUE(routerClock->GetTime().is_not_a_date_time());
    bool called = false;
    // The callback runs inside this call. Were it stored instead, the flag it captures by
    // reference would still be false at the check.
    routerClock->SetTimeAvailableCallback([&](const ptime& time) { called = time.is_not_a_date_time(); });
    EXPECT_TRUE(called);
    Pass(600000);
    EXPECT_EQ(requests.Count(), count);
}

// At shut-down the keep-alive client stops the clock before its connection's end resynchronises
// it, and a request outstanding at the stop is answered (cancelled) after it: a timer armed then
// would keep the I/O worker from running out of work.
TEST_F(RouterClockTest, AfterStopNothingArmsATimerOrSendsARequestUntilStart)
{
    // One thing that can happen after Stop, run against the same clock round after round.
    struct Case {
        const char* name;
        std::function<void()> completion;
    };
    const Case cases[] = {
        {"resynchronize", [this] { routerClock->Resynchronize(); }},
        {"failed answer",
         [this] { requests.Answer(rdrcmd::MakeErrorCode(rdrcmd::Error_Cancel), rdhelper::BCommand()); }},
        {"valid answer", [this] { requests.AnswerTime(L"20141215T104512"); }},
        {"new login",
         [this] {
             // The fixture is logged in already, so setting true alone would change nothing; it
             // has to go through false.
             SetLoggedIn(false);
             SetLoggedIn(true);
         }},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // Brings each round to the same start: no time known and a request outstanding at the
        // moment of the stop.
        routerClock->Resynchronize();
        Settle();
        ASSERT_TRUE(routerClock->IsRequestOutstanding());
        const size_t sent = requests.Count();

        routerClock->Stop();
        // The number of schedule lines up to the stop. Comparing it later reveals a timer that was
        // armed even if no request came of it.
        const int logged = rdtest::CountContaining(log.Lines(), "RDRouterClock Schedule next request");
        each.completion();
        Pass(3600000);
        EXPECT_EQ(requests.Count(), sent);
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "RDRouterClock Schedule next request"), logged);

        // Started again, it asks as before, once the request of before the stop has its answer.
        if (routerClock->IsRequestOutstanding())
            requests.Answer(rdrcmd::MakeErrorCode(rdrcmd::Error_Cancel), rdhelper::BCommand());
        routerClock->Start();
        routerClock->Resynchronize();
        Settle();
        // Exactly one new request, whether the old one was ended by the case itself or by the
        // cancelled answer just above.
        EXPECT_EQ(requests.Count(), sent + 1);
        // Ends the round with nothing outstanding, so that the next round's Resynchronize can
        // send.
        requests.AnswerTime(L"20141215T104512");
    }
}

TEST_F(RouterClockTest, KnownTimeIsGivenAtOnceAndEmptyCallbacksAreRefused)
{
    Ask();
    // The digits after the comma are a decimal fraction of a second, so ",5" adds 500 ms.
    requests.AnswerTime(L"20141215T104512,5");
    ptime given;
    // With a time known the callback runs before the call returns, so the result can be checked
    // without draining the worker.
    routerClock->SetTimeAvailableCallback([&](const ptime& time) { given = time; });
    EXPECT_EQ(given, kRouterTime + boost::posix_time::milliseconds(500));

    // Invoking an empty std::function would throw, so it is turned away with a log line when it is
    // handed over.
    routerClock->SetTimeAvailableCallback({});
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "RDRouterClock::SetTimeAvailableCallback: callback empty"), 1);
}

TEST_F(RouterClockTest, RequestsWaitForTheLogin)
{
    SetLoggedIn(false);
    // Asking while logged out sends nothing, not even ten minutes later. The login further down
    // then brings the request without another ask.
    Ask();
    Pass(600000);
    EXPECT_EQ(requests.Count(), 0u);

    SetLoggedIn(true);
    Settle();
    EXPECT_EQ(requests.Count(), 1u);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "RDRouterClock: new connection available"), 1);

    // Only a change to true counts.
    requests.AnswerTime(L"20141215T104512");
    SetLoggedIn(false);
    SetLoggedIn(true);
    Settle();
    EXPECT_EQ(requests.Count(), 1u);
}

TEST_F(RouterClockTest, ResynchronizeForgetsTheTimeAndAsksAtOnce)
{
    Ask();
    requests.AnswerTime(L"20141215T104512");
    // The call alone sends the second request; the GetTime below comes after the count and only
    // shows that the old time is gone.
    routerClock->Resynchronize();
    Settle();
    EXPECT_EQ(requests.Count(), 2u);
    EXPECT_TRUE(routerClock->GetTime().is_not_a_date_time());
}

// A local process can ask for the time as often as it likes (its router-time requests): that must
// neither bring the retry after a failure forward nor cost a log line or a timer each time.
TEST_F(RouterClockTest, AskingAgainAndAgainKeepsTheRetryAndLogsNothingPerAsk)
{
    Ask();
    ASSERT_EQ(requests.Count(), 1u);
    requests.Answer(rdrcmd::MakeErrorCode(rdrcmd::Error_NoRoute), rdhelper::BCommand());
    const size_t linesBefore = log.Lines().size();
    // The counter stands still during these asks, so only a timer that is due at once could send
    // something here.
    for (int i = 0; i < 100; ++i) {
        const size_t before = requests.Count();
        EXPECT_TRUE(routerClock->GetTime().is_not_a_date_time());
        Settle();
        // Should a request go out too early, it is failed as well, so that further early ones
        // would follow and show in the count instead of being held back by an outstanding request.
        if (requests.Count() != before)
            requests.Answer(rdrcmd::MakeErrorCode(rdrcmd::Error_NoRoute), rdhelper::BCommand());
    }
    EXPECT_EQ(requests.Count(), 1u) << "the retry waits its ten seconds";
    // No time has passed since the failure, so the full ten seconds still lie ahead.
    ExpectNextRequestAfter(10000);

    requests.Answer(rdrcmd::MakeErrorCode(rdrcmd::Error_NoRoute), rdhelper::BCommand());
    SetLoggedIn(false);
    for (int i = 0; i < 100; ++i) {
        EXPECT_TRUE(routerClock->GetTime().is_not_a_date_time());
        Settle();
    }
    Pass(600000);
    const auto lines = log.Lines();
    const std::vector<std::string> added(lines.begin() + static_cast<std::ptrdiff_t>(linesBefore), lines.end());
    // Two hundred asks and a second failure share at most three schedule lines, so the number of
    // lines does not grow with the number of asks.
    EXPECT_LE(rdtest::CountContaining(added, "RDRouterClock Schedule next request"), 3);
    EXPECT_EQ(requests.Count(), 2u) << "logged out: nothing is asked";
}

TEST_F(RouterClockTest, ConcurrentReadersCauseOneRequest)
{
    std::vector<std::thread> readers;
    std::atomic<bool> go{false};
    // Each thread also calls Start at n = 0, 100, 200, 300 and 400, so starting a running clock is
    // mixed in with the reading.
    for (int i = 0; i < 8; ++i)
        readers.emplace_back([&] {
            // Holds the threads back until all eight exist, so that their calls overlap.
            while (!go) {
            }
            for (int n = 0; n < 500; ++n) {
                routerClock->GetTime();
                if (n % 100 == 0)
                    routerClock->Start();
            }
        });
    go = true;
    for (auto& reader : readers)
        reader.join();
    Settle();
    // 4000 calls of GetTime and 40 of Start have to end in a single request.
    EXPECT_EQ(requests.Count(), 1u);
    EXPECT_TRUE(routerClock->IsRequestOutstanding());
}

// Starts the counter 5000 ms before the end of its period, where the usual refresh after twelve
// hours would lie beyond the wrap.
class RouterClockNearWrapTest : public RouterClockTest {
protected:
    RouterClockNearWrapTest() : RouterClockTest(RDRouterClock::kCounterPeriodMs - 5000) {}
};

TEST_F(RouterClockNearWrapTest, RefreshComesRightAfterTheCounterWraps)
{
    Ask();
    requests.AnswerTime(L"20141215T104512");
    // 5 seconds, not 5000: the remaining count is in milliseconds.
    ExpectNextRequestAfter(5000);
}

TEST(RouterClockLimit, WaitEndsNoLaterThanJustAfterTheWrap)
{
    constexpr uint64_t wrap = RDRouterClock::kCounterPeriodMs;
    // Wanted wait in seconds, counter in milliseconds, expected wait. With 500 ms left, 10 s
    // become 1 s, so the remainder is rounded up. At the wrap itself a whole period lies ahead and
    // 43200 stays. 2 * wrap - 1 gives 1, so the position within the current period counts, not the
    // absolute value. A wait of zero stays zero.
    const struct {
        uint32_t seconds;
        uint64_t now;
        uint32_t limited;
    } cases[] = {
        {43200, 1000000, 43200}, {43200, wrap - 5000, 5}, {10, wrap - 5000, 5},    {10, wrap - 500, 1},
        {43200, wrap, 43200},    {0, wrap - 5000, 0},     {43200, 2 * wrap - 1, 1}, {10, wrap + 1000, 10},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RDRouterClock::LimitToCounterWrap(c.seconds, c.now), c.limited) << c.seconds << " s at " << c.now;
}

TEST(RouterClockParse, AnswerTexts)
{
    EXPECT_EQ(RDRouterClock::ParseAnswerTime("20141215T104512"), kRouterTime);
    // The fraction is read as decimal places, not as a count of units: .25 is 250 ms, while
    // ,000001 below is one microsecond.
    EXPECT_EQ(RDRouterClock::ParseAnswerTime("20141215T104512.25"), kRouterTime + boost::posix_time::milliseconds(250));
    EXPECT_EQ(RDRouterClock::ParseAnswerTime("20141215T104512,000001"), kRouterTime + boost::posix_time::microseconds(1));
    // Besides incomplete texts these include the form with dashes and colons, a point without
    // digits after it, and 30 February.
    for (const char* bad : {"", "T", "20141215", "20141215T", "2014-12-15T10:45:12", "20141215T104512.", "20140230T000000",
                            "20141215T1045", "x20141215T104512"}) {
        SCOPED_TRACE(bad);
        EXPECT_ANY_THROW(RDRouterClock::ParseAnswerTime(bad));
    }
}

// The default path: a router command to the time server on the keep-alive channel, queued for
// resending, whose acknowledgement carries the answer.
class RecordingChannel : public rdasiolib::CKeepAliveChannel {
public:
    void SendCmds(const std::vector<rdhelper::CCommand>& commands, uint32_t flag) override
    {
        std::lock_guard lock(mutex);
        // Commands of all calls go into one list, while flags gets one entry per call, so the
        // sizes of the two tell how the commands were grouped.
        sent.insert(sent.end(), commands.begin(), commands.end());
        flags.push_back(flag);
    }
    std::mutex mutex;
    std::vector<rdhelper::CCommand> sent;
    std::vector<uint32_t> flags;
};

TEST(RouterClockWire, RequestGoesToTheTimeServerAndItsAcknowledgementAnswers)
{
    rdplatform::ScopedManualClock clock;
    auto channel = std::make_shared<RecordingChannel>();
    // The sending function takes its channel from this process-wide place, so the recording one is
    // installed just for the call. It is removed again below, because the next test depends on
    // there being no channel.
    rdasiolib::CKeepAliveChannel::SetInstance(channel);
    // Starts as an error, so that the check for success at the end passes only if the callback has
    // run.
    boost::system::error_code error = rdrcmd::MakeErrorCode(rdrcmd::Error_Unknown);
    std::wstring text;
    RDRouterClock::SendOverKeepAliveChannel(
        rdhelper::BCommand(RDRouterClock::kRequestType, rdhelper::BCommand::ClassRouter), 4711,
        [&](const boost::system::error_code& result, const rdhelper::BCommand& answer) {
            error = result;
            text = answer.GetParamString(RDRouterClock::kParamTime).value;
        });
    rdasiolib::CKeepAliveChannel::SetInstance(nullptr);
    ASSERT_EQ(channel->sent.size(), 1u);
    EXPECT_EQ(channel->flags, std::vector<uint32_t>{1});
    const rdhelper::CCommand& command = channel->sent[0];
    ASSERT_GE(command.GetLength(), rdhelper::RouterCmdHeader::kSize);
    const auto header = rdhelper::RouterCmdHeader::Read(command.GetData());
    EXPECT_EQ(header.targetId, RDRouterClock::kTimeServerID);
    EXPECT_EQ(header.senderId, 4711u);
    EXPECT_EQ(header.contentKind, rdhelper::RouterCmdHeader::Content_BCommand);
    EXPECT_EQ(header.flags & rdhelper::RouterCmdHeader::Flag_AnswerRequested,
              rdhelper::RouterCmdHeader::Flag_AnswerRequested);
    rdhelper::BCommand request;
    // The content begins offsetToData bytes behind the header, whose own length is a field of the
    // header too.
    request.Deserialize(command.GetData() + header.headerLength + header.offsetToData, header.lengthOfData);
    EXPECT_EQ(request.GetType(), RDRouterClock::kRequestType);
    EXPECT_EQ(request.GetParamU8(rdhelper::BCommand::ParamCommandClass).value, rdhelper::BCommand::ClassRouter);

    rdhelper::BCommand answer(RDRouterClock::kRequestType, rdhelper::BCommand::ClassRouter);
    answer.SetParamString(RDRouterClock::kParamTime, L"20141215T104512");
    // Plays the router's acknowledgement. The command ID read from the sent header ties it to the
    // waiting callback, and the serialised answer travels as its data.
    rdhelper::RCmdAckMap::RemoveAckHandler(header.commandId, RDRouterClock::kTimeServerID, RDRouterClock::kTimeServerID,
                                           rdrcmd::AckResult_Success, answer.Serialize());
    rdtest::DrainService(ClockService());
    EXPECT_FALSE(error);
    EXPECT_EQ(text, L"20141215T104512");
}

TEST(RouterClockWire, UnansweredRequestTimesOutAfterTwelveSeconds)
{
    rdplatform::ScopedManualClock clock;
    std::atomic<int> calls{0};
    boost::system::error_code error;
    // No channel: the request is dropped, its acknowledgement still times out.
    RDRouterClock::SendOverKeepAliveChannel(rdhelper::BCommand(RDRouterClock::kRequestType, rdhelper::BCommand::ClassRouter),
                                            4711, [&](const boost::system::error_code& result, const rdhelper::BCommand&) {
                                                error = result;
                                                ++calls;
                                            });
    // 12000 ms in two steps, so that a time-out one millisecond early would be noticed.
    clock.Advance(11999);
    rdtest::RunDueTimers(ClockService());
    EXPECT_EQ(calls, 0);
    clock.Advance(1);
    rdtest::RunDueTimers(ClockService());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(error, rdrcmd::MakeErrorCode(rdrcmd::Error_Timeout));
}

} // namespace
