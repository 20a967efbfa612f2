#include "ipc/IpcRouterClock.h"

#include "core/BCommand.h"
#include "ipc/RouterTimeText.h"
#include "platform/MonotonicClock.h"
#include "session/DurationClock.h"
#include "session/IDurationTimer.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using boost::posix_time::ptime;
using boost::posix_time::time_from_string;
using rdinterprocessbase::IpcRouterClock;

namespace {

class StepTimer : public rdclientbase::IDurationTimer {
public:
    uint64_t GetElapsedMilliseconds() const override { return now; }
    uint64_t now = 5000;
};

rdhelper::BCommand RouterTimeCommand(const std::wstring& text)
{
    rdhelper::BCommand command(IpcRouterClock::CommandRouterTime, rdhelper::BCommand::ClassIpcControl);
    command.SetParamString(IpcRouterClock::ParamRouterTime, text);
    return command;
}

// The parsed time as text, or "invalid"/"range" for the two kinds of refusal.
std::string Parsed(const std::string& text)
{
    try {
        return boost::posix_time::to_iso_extended_string(rdinterprocessbase::ParseRouterTime(text));
    } catch (const std::out_of_range&) {
        return "range";
    } catch (const std::invalid_argument&) {
        return "invalid";
    }
}

} // namespace

TEST(IpcRouterClockTest, ParsesOnlyTheBasicForm)
{
    EXPECT_EQ(Parsed("20261217T063015"), "2026-12-17T06:30:15");
    EXPECT_EQ(Parsed("20261217T063015,250000"), "2026-12-17T06:30:15.250000");
    EXPECT_EQ(Parsed("20261217T063015,25"), "2026-12-17T06:30:15.250000");
    EXPECT_EQ(Parsed("20261217T063015,000001"), "2026-12-17T06:30:15.000001");
    EXPECT_EQ(Parsed("20240229T235959"), "2024-02-29T23:59:59");
    EXPECT_EQ(Parsed("20261317T063015"), "range");
    EXPECT_EQ(Parsed("20230229T000000"), "range");
    EXPECT_EQ(Parsed("20261217T240000"), "range");
    EXPECT_EQ(Parsed("20261217T006000"), "range");
    EXPECT_EQ(Parsed("00001217T000000"), "range");
    for (const char* text : {"", "20261217", "20261217T", "2026121T0630150", "20261217T0630", "20261217T063015,",
                             "20261217T063015,1234567", "20261217T063015.25", "20261217T063015,2a",
                             "20261217T-063015", "20261217T063015Z", "2026-12-17T06:30:15", "20261217t063015",
                             "+0261217T063015"})
        EXPECT_EQ(Parsed(text), "invalid") << text;
}

TEST(IpcRouterClockTest, FormatIsWhatTheParserReads)
{
    for (const char* text : {"2026-12-17 06:30:15", "2026-12-17 06:30:15.25", "1999-01-01 00:00:00.000001"}) {
        const ptime time = time_from_string(text);
        EXPECT_EQ(rdinterprocessbase::ParseRouterTime(rdhelper::WStringToUtf8(rdinterprocessbase::FormatRouterTime(time))),
                  time)
            << text;
    }
    EXPECT_EQ(rdinterprocessbase::FormatRouterTime(time_from_string("2026-12-17 06:30:15.25")), L"20261217T063015,250000");
    EXPECT_EQ(rdinterprocessbase::FormatRouterTime(time_from_string("2026-12-17 06:30:15")), L"20261217T063015");
    EXPECT_THROW(rdinterprocessbase::FormatRouterTime(ptime(boost::posix_time::not_a_date_time)), std::invalid_argument);
}

TEST(IpcRouterClockTest, CurrentTimeRunsOnFromTheReceipt)
{
    auto timer = std::make_shared<StepTimer>();
    IpcRouterClock clock(timer);
    EXPECT_TRUE(clock.GetRouterTime().is_not_a_date_time());

    clock.ReceviedRouterTime(RouterTimeCommand(L"20261217T063015"));
    // Within the millisecond of the receipt there is no current time yet.
    EXPECT_TRUE(clock.GetRouterTime().is_not_a_date_time());
    timer->now += 1500;
    EXPECT_EQ(clock.GetRouterTime(), time_from_string("2026-12-17 06:30:16.5"));

    // The second command replaces the time and the receipt.
    clock.ReceviedRouterTime(RouterTimeCommand(L"20261217T070000,25"));
    timer->now += 1;
    EXPECT_EQ(clock.GetRouterTime(), time_from_string("2026-12-17 07:00:00.251"));

    clock.GetTimeKeeper().Reset();
    timer->now += 1;
    EXPECT_TRUE(clock.GetRouterTime().is_not_a_date_time());
}

TEST(IpcRouterClockTest, SurvivesTheWrapOfA32BitMillisecondTick)
{
    // The receipt just before 2^32 ms (49.7 days of uptime), the question just after it.
    rdplatform::ScopedManualClock manual((uint64_t(1) << 32) - 5);
    IpcRouterClock clock(std::make_shared<rdclientbase::DurationClock>());
    clock.ReceviedRouterTime(RouterTimeCommand(L"20261217T063015"));
    manual.Advance(10);
    EXPECT_EQ(clock.GetRouterTime(), time_from_string("2026-12-17 06:30:15.010"));
    manual.Advance(uint64_t(60) * 24 * 3600 * 1000);
    EXPECT_EQ(clock.GetRouterTime(), time_from_string("2027-02-15 06:30:15.010"));
}

TEST(IpcRouterClockTest, InvalidTimeIsLoggedAndKeepsThePreviousOne)
{
    rdtest::LogCapture log;
    auto timer = std::make_shared<StepTimer>();
    IpcRouterClock clock(timer);
    clock.ReceviedRouterTime(RouterTimeCommand(L"20261217T063015"));
    timer->now += 100;

    clock.ReceviedRouterTime(RouterTimeCommand(L"20261317T063015"));
    rdhelper::BCommand empty(IpcRouterClock::CommandRouterTime, rdhelper::BCommand::ClassIpcControl);
    clock.ReceviedRouterTime(empty);
    EXPECT_EQ(clock.GetRouterTime(), time_from_string("2026-12-17 06:30:15.100"));

    const auto lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "!! IpcRouterClock::ReceviedRouterTime exception: "), 2);
    EXPECT_EQ(rdtest::CountContaining(lines, "IpcRouterClock: received router time: 20261317T063015"), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "IpcRouterClock: received router time: "), 3);
    EXPECT_EQ(rdtest::CountContaining(lines, "ReceiveRouterTime received invalid time"), 2);
}
