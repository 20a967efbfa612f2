// Texts of a master and a router reach the log through the one cleaning function: a line end, an
// escape or a long text in them writes no line of its own and not at its length.
#include "core/BCommand.h"
#include "core/MasterResponse.h"
#include "core/RCmdAckMap.h"
#include "ipc/CIOService.h"
#include "ipc/IpcRouterClock.h"
#include "network/CMasterConnectorAsio.h"
#include "network/RDRouterClock.h"
#include "platform/MonotonicClock.h"
#include "session/DurationClock.h"
#include "support/DueTimers.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "transport/AsioSettings.h"

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Shaped like the start of a log line, so a raw line end before it would make it pass for a real
// entry.
const std::wstring kForgedStamp = L"2026/12/31 18:31:57.626 1 1  0!! FORGED";

std::wstring HostileOutsideText(wchar_t fill)
{
    // The line end puts the stamp at the start of a line if it gets through, the escape sequence
    // would act on a terminal, and the 100000 filler characters test the shortening.
    return L"x\n" + kForgedStamp + L" \x1b[2J" + std::wstring(100000, fill);
}

// The log holds no escape, no line that the text began, and no run of the text's filler.
void ExpectCleanLog(const rdtest::LogCapture& log, char fill, const char* where)
{
    const std::string all = log.Text();
    EXPECT_EQ(std::count(all.begin(), all.end(), '\x1b'), 0) << where;
    const std::string stamp = rdhelper::WStringToUtf8(kForgedStamp);
    // Looks at position 0 only. The stamp may appear inside a line, and the test of the master's
    // answers even expects the word FORGED there.
    for (const std::string& line : log.Lines())
        EXPECT_NE(line.rfind(stamp, 0), 0u) << where << ": " << line.substr(0, 120);
    // A shortened text may still show some filler, so only a run of 1000 counts as too long.
    EXPECT_EQ(all.find(std::string(1000, fill)), std::string::npos) << where;
}

TEST(OutsideTextInLog, TheMastersAnswerTextsAreCleaned)
{
    rdtest::LogCapture log;
    rdhelper::MasterResponse route;
    route.text = HostileOutsideText(L'M');
    EXPECT_EQ(rdnetwork::CMasterConnectorAsio::HandleMasterResponseRequestRoute(route).result,
              rdnetwork::RoutingAnswer::kFailure);
    rdhelper::MasterResponse ping;
    ping.text = HostileOutsideText(L'M');
    rdnetwork::CMasterConnectorAsio::HandleMasterResponsePingClient(ping);
    // One line for each of the two answers. This proves that the texts reached the log, as an
    // empty log would pass the check below.
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "FORGED"), 2);
    ExpectCleanLog(log, 'M', "master");
}

TEST(OutsideTextInLog, TheRoutersTimeTextIsCleanedInTheServiceAndInTheGui)
{
    rdtest::LogCapture log;
    rdplatform::ScopedManualClock clock(1000000);
    auto settings = std::make_shared<rdasiolib::AsioSettings>([] { return std::vector<std::wstring>{}; });
    settings->AddProperty(rdnetwork::RDRouterClock::kLoggedInKey, false, 0x40000009, rdhelper::PropertyType::Boolean);
    settings->SetProperty(L"ClientID", int32_t(123456789), false, rdhelper::ChangedByLogic);
    settings->SetProperty(rdnetwork::RDRouterClock::kLoggedInKey, true, false, rdhelper::ChangedByLogic);
    // Requests are not answered at once. Their callbacks are kept here until the test replies with
    // the hostile time.
    std::vector<rdrcmd::AckCallback> answers;
    auto routerClock = std::make_shared<rdnetwork::RDRouterClock>(
        std::make_shared<rdclientbase::DurationClock>(), settings,
        [&](const rdhelper::BCommand&, uint32_t, rdrcmd::AckCallback answer) { answers.push_back(answer); });
    routerClock->SubscribeToLoginState();
    routerClock->Start();
    auto& io = *rdhelper::CIOService::GetIOService();
    for (int i = 0; i < 3; ++i)
        rdtest::RunDueTimers(io);
    routerClock->GetTime();
    for (int i = 0; i < 3; ++i)
        rdtest::RunDueTimers(io);
    ASSERT_FALSE(answers.empty());
    rdhelper::BCommand answer(rdnetwork::RDRouterClock::kRequestType, rdhelper::BCommand::ClassRouter);
    answer.SetParamString(rdnetwork::RDRouterClock::kParamTime, HostileOutsideText(L'A'));
    // Copied out of the list, so a request added while the callback runs cannot move it away.
    const rdrcmd::AckCallback callback = answers.back();
    boost::asio::post(io, [callback, answer] { callback({}, answer); });
    rdtest::DrainService(io);
    // The request lambda refers to the local list of answers, so the clock is stopped and the
    // service drained before that list goes out of scope.
    routerClock->Stop();
    rdtest::DrainService(io);

    rdinterprocessbase::IpcRouterClock gui;
    rdhelper::BCommand passedOn(0, rdhelper::BCommand::ClassIpcControl);
    // Here the text starts like a proper time, so the hostile part comes only after a readable
    // beginning.
    passedOn.SetParamString(rdinterprocessbase::IpcRouterClock::ParamRouterTime,
                            L"20141215T104512,5" + HostileOutsideText(L'A'));
    gui.ReceviedRouterTime(passedOn);
    EXPECT_GE(rdtest::CountContaining(log.Lines(), "router time"), 2);
    ExpectCleanLog(log, 'A', "router time");
}

} // namespace
