// The account requests' answers: matched by number, each request ending in exactly one callback
// on the dispatcher; one timer tracks the request due first and, when it runs out, fails every
// waiting request; over the real GUI link an answer to our request is ours alone and every other
// one still reaches the contacts list.
#include "gui/account/CommandResponseHandler.h"

#include "core/BCommand.h"
#include "core/ModuleType.h"
#include "gui/shell/LocalizedStrings.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/shell/GuiSingletons.h"
#include "ipc/CIOService.h"
#include "ipc/InterProcessBase.h"
#include "platform/MonotonicClock.h"
#include "ui/kit/CMainThreadCall.h"
#include "support/DueTimers.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/QueuedDispatcher.h"
#include "../shell/GuiLinkFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace commandresponsehandlertest {
namespace {

using rdguibackend::ErrorCode;
using rdguibackend::Detail::CommandResponseHandler;
using rdhelper::BCommand;

BCommand Request(uint32_t number, uint8_t type = 33)
{
    BCommand request(type, BCommand::ClassAccount);
    request.SetParamU32(BCommand::ParamRequestId, number);
    return request;
}

std::shared_ptr<BCommand> Answer(uint32_t number, std::optional<uint32_t> errorId = {},
                                 std::optional<uint32_t> message = {}, std::optional<std::wstring> text = {},
                                 uint8_t type = 1)
{
    auto answer = std::make_shared<BCommand>(type, BCommand::ClassAccount);
    answer->SetParamU32(CommandResponseHandler::kParamAnsweredRequest, number);
    if (errorId)
        answer->SetParamU32(CommandResponseHandler::kParamErrorId, *errorId);
    if (message)
        answer->SetParamU32(CommandResponseHandler::kParamMessageNumber, *message);
    if (text)
        answer->SetParamString(CommandResponseHandler::kParamText, *text);
    return answer;
}

// What each request's callbacks heard, in the order they ran.
struct Heard {
    std::vector<std::string> events;
    std::vector<std::shared_ptr<BCommand>> answers;
    std::vector<ErrorCode> errors;
    std::vector<std::wstring> texts;
};

class ResponseMatchingTest : public testing::Test {
protected:
    // A waiting timer holds the handler; it must not outlive the test's clock.
    ~ResponseMatchingTest() override { handler->CancelAll(); }

    void Register(uint32_t number, uint8_t type = 33)
    {
        const std::string name = std::to_string(number);
        handler->RegisterRequest(
            Request(number, type),
            [this, name](const std::shared_ptr<BCommand>& answer, const std::wstring& text) {
                heard.events.push_back("success " + name);
                heard.answers.push_back(answer);
                heard.texts.push_back(text);
            },
            [this, name](const std::shared_ptr<BCommand>& answer, const ErrorCode& error) {
                heard.events.push_back("error " + name);
                heard.answers.push_back(answer);
                heard.errors.push_back(error);
            },
            [this, name](uint8_t commandType) {
                heard.events.push_back("timeout " + name + " type " + std::to_string(commandType));
            });
    }
    // Moves the clock and lets every timer that is due run, then the dispatcher.
    void Advance(uint64_t milliseconds)
    {
        clock.Advance(milliseconds);
        rdtest::RunDueTimers(*rdhelper::CIOService::GetIOService());
        dispatcher->RunAll();
    }
    std::vector<std::string> TakeEvents() { return std::exchange(heard.events, {}); }

    rdtest::LogCapture log{0};
    rdplatform::ScopedManualClock clock;
    std::shared_ptr<rdtest::QueuedDispatcher> dispatcher = std::make_shared<rdtest::QueuedDispatcher>();
    std::shared_ptr<CommandResponseHandler> handler =
        rdinterprocessbase::MakeIpcCommandHandler<CommandResponseHandler>(dispatcher);
    Heard heard;
};

TEST_F(ResponseMatchingTest, UnansweredRequestsAllTimeOutWithTheFirstInTheOrderOfTheirNumbers)
{
    Register(20);
    Advance(2000);
    Register(10, 57);
    Advance(7900);
    EXPECT_TRUE(TakeEvents().empty());
    EXPECT_EQ(handler->GetPendingCount(), 2u);
    Advance(100);
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"timeout 10 type 57", "timeout 20 type 33"}));
    EXPECT_EQ(handler->GetPendingCount(), 0u);

    // Late answers, and a time-out long after, end nothing a second time.
    EXPECT_FALSE(handler->HandleIpcCommand(Answer(10)));
    Advance(60000);
    EXPECT_TRUE(TakeEvents().empty());
}

// A answered at second 4: the timer follows B, due 10 s after its own registration.
TEST_F(ResponseMatchingTest, AnAnswerReArmsTheTimerForTheRequestDueNext)
{
    Register(1);
    Advance(3000);
    Register(2);
    Advance(1000);
    EXPECT_TRUE(handler->HandleIpcCommand(Answer(1)));
    Advance(8900);  // second 12.9
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"success 1"}));
    Advance(100);
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"timeout 2 type 33"}));
}

// The sign-in's own request waits 30 s, and its registration takes the timer over from a request
// already waiting.
TEST_F(ResponseMatchingTest, ALoginRequestReArmsTheTimerToThirtySeconds)
{
    Register(1);
    Advance(1000);
    Register(2, CommandResponseHandler::kTypeLogin);
    Advance(29900);
    EXPECT_TRUE(TakeEvents().empty());
    Advance(100);
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"timeout 1 type 33", "timeout 2 type 4"}));
}

TEST_F(ResponseMatchingTest, AnAnswerEndsItsRequestOnceOnTheDispatcherWithTheServersOrLocalText)
{
    const std::wstring oldPassword = GetLocalizedWString(L"IDS_PWD_CONFIRM_OLD_NOT_CORRECT");
    struct Case {
        std::optional<uint32_t> errorId, message;
        std::optional<std::wstring> text;
        std::string event;
        int32_t code;
        std::wstring expectedText;
    } cases[] = {
        {5, 56, L"server text", "error", 56, oldPassword},
        {0, {}, L"all fine", "success", 0, L"all fine"},
        {{}, 12, L"server text", "success", 0, ServerErrorText(12)},
        {3, 31, {}, "error", 31, GetLocalizedWString(L"IDS_BUDDY_SERVERERROR_1")},
        {3, 63, {}, "error", 63, GetLocalizedWString(L"IDS_BUDDY_SERVERERROR_1")},
        {1, 83, L"kept", "error", 83, L"kept"},
        {1, 0, L"kept", "error", 0, L"kept"},
        {7, {}, {}, "error", 0, L""},
    };
    uint32_t number = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(number);
        Register(number);
        const auto answer = Answer(number, c.errorId, c.message, c.text);
        EXPECT_TRUE(handler->HandleIpcCommand(answer));
        EXPECT_TRUE(heard.events.empty()) << "never inside the call";
        EXPECT_FALSE(handler->HandleIpcCommand(Answer(number))) << "a second answer is not ours";
        dispatcher->RunAll();
        ASSERT_EQ(TakeEvents(), (std::vector<std::string>{c.event + " " + std::to_string(number)}));
        EXPECT_EQ(heard.answers.back(), answer) << "the received command itself";
        if (c.event == "error") {
            EXPECT_EQ(heard.errors.back().category, 2);
            EXPECT_EQ(heard.errors.back().code, c.code);
            EXPECT_EQ(heard.errors.back().message, c.expectedText);
        } else {
            EXPECT_EQ(heard.texts.back(), c.expectedText);
        }
        ++number;
    }
    // The answered requests' time-outs are gone with them.
    Advance(60000);
    EXPECT_TRUE(TakeEvents().empty());
}

TEST_F(ResponseMatchingTest, AnAnswerToNoPendingRequestIsLeftWithALine)
{
    Register(1);
    EXPECT_FALSE(handler->HandleIpcCommand(Answer(2, 0u)));
    EXPECT_FALSE(handler->HandleIpcCommand(Answer(0)));
    EXPECT_EQ(dispatcher->RunAll(), 0);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "answer 2 (type 1) to no pending request"), 1);
    EXPECT_EQ(handler->GetPendingCount(), 1u);
}

TEST_F(ResponseMatchingTest, CancelAllDropsEveryRequestSilently)
{
    Register(1);
    Register(2);
    Register(3, CommandResponseHandler::kTypeLogin);
    handler->CancelAll();
    EXPECT_EQ(handler->GetPendingCount(), 0u);
    Advance(60000);
    EXPECT_EQ(dispatcher->Pending(), 0u);
    EXPECT_TRUE(TakeEvents().empty());
    EXPECT_FALSE(handler->HandleIpcCommand(Answer(2)));
}

TEST_F(ResponseMatchingTest, EncryptedChannelAndManagedDeviceCompletionsArePostedWithCopies)
{
    std::vector<std::string> events;
    std::shared_ptr<BCommand> copy;
    const BCommand reply(9, BCommand::ClassSecureNetwork);
    const auto success = [&](const std::shared_ptr<BCommand>& answer) {
        events.push_back("success");
        copy = answer;
    };
    const auto failure = [&](const boost::system::error_code& error) {
        events.push_back("error " + std::to_string(error.value()));
    };
    const auto timedOut = boost::system::errc::make_error_code(boost::system::errc::timed_out);
    const auto ioError = boost::system::errc::make_error_code(boost::system::errc::io_error);

    handler->HandleSecureNetworkResponse(success, failure, timedOut, reply);
    handler->HandleSecureNetworkResponse(success, failure, {}, reply);
    handler->HandleProviderResponse(
        [&](const boost::system::error_code& error, const BCommand& answer) {
            events.push_back("provider " + std::to_string(error.value()) + " type " + std::to_string(answer.GetType()));
        },
        ioError, reply);
    EXPECT_TRUE(events.empty());
    dispatcher->RunAll();
    EXPECT_EQ(events, (std::vector<std::string>{"error " + std::to_string(timedOut.value()), "success",
                                                "provider " + std::to_string(ioError.value()) + " type 9"}));
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.get(), &reply);
    EXPECT_EQ(copy->GetType(), 9);
}

// The account's last owner may let go after the process's I/O service has ended (the program's
// end): a handler with nothing pending, answered or cancelled, then touches no service.
TEST(ResponseHandlerAfterTheServiceTest, AnIdleHandlerHoldsNoTimer)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const auto dispatcher = std::make_shared<rdtest::QueuedDispatcher>();
            auto answered = rdinterprocessbase::MakeIpcCommandHandler<CommandResponseHandler>(dispatcher);
            auto cancelled = rdinterprocessbase::MakeIpcCommandHandler<CommandResponseHandler>(dispatcher);
            answered->RegisterRequest(Request(1), {}, {}, {});
            answered->HandleIpcCommand(Answer(1, 0u));
            cancelled->RegisterRequest(Request(2), {}, {}, {});
            cancelled->CancelAll();
            rdhelper::CIOService::DestroyOnce();
            answered.reset();
            cancelled.reset();
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
}

// The contacts list's handler takes the same answer types on the same link.
class ResponseOverGuiLinkTest : public testing::Test {
protected:
    ResponseOverGuiLinkTest()
    {
        rdhelper::SetModuleType(1);
        rdgui::CMainThreadCall::SetLoop(loop);
        rdgui::ListRootInstance.Set(root);
        rdgui::InterProcessGUIInstance.Set(service.link);
        rdgui::CBListRoot::AttachIpcHandler(root);
        rdgui::InterProcessGUIInstance.Reset();
        handler = rdguibackend::Detail::CreateCommandResponseHandler(service.link, dispatcher);
        service.Initialize();
    }
    ~ResponseOverGuiLinkTest() override
    {
        handler->CancelAll();
        rdgui::ListRootInstance.Reset();
        rdgui::CMainThreadCall::SetLoop(nullptr);
    }
    int Logged(const std::string& text) { return rdtest::CountContaining(log.Lines(), text); }

    rdtest::LogCapture log{0};
    std::shared_ptr<rdgui::MainThreadLoop> loop = std::make_shared<rdgui::MainThreadLoop>();
    rdtest::ScriptedGuiService service;
    std::shared_ptr<rdgui::CBListRoot> root = std::make_shared<rdgui::CBListRoot>();
    std::shared_ptr<rdtest::QueuedDispatcher> dispatcher = std::make_shared<rdtest::QueuedDispatcher>();
    std::shared_ptr<CommandResponseHandler> handler;
};

TEST_F(ResponseOverGuiLinkTest, OurAnswersReachUsAloneAndTheListStillHearsTheRest)
{
    std::vector<uint32_t> ours;
    handler->RegisterRequest(Request(5001), [&](const std::shared_ptr<BCommand>& answer, const std::wstring&) {
        ours.push_back(answer->GetParamU32(1).value);
    }, {}, {});

    // A relayed process does not speak for the account server.
    BCommand forged = *Answer(5001, 0u, {}, L"forged");
    forged.SetParamU32(rdinterprocessbase::InterProcessBase::ParamSenderType,
                       rdinterprocessbase::InterProcessBase::ProcessTypeDesktop);
    service.Deliver(forged);
    loop->RunPending();
    dispatcher->RunAll();
    EXPECT_TRUE(ours.empty());
    EXPECT_EQ(handler->GetPendingCount(), 1u);

    service.Deliver(*Answer(5001, 0u));
    service.Deliver(*Answer(6002, 0u, {}, {}, 21));
    loop->RunPending();
    dispatcher->RunAll();
    EXPECT_EQ(ours, (std::vector<uint32_t>{5001}));
    EXPECT_EQ(Logged("request ID 5001 not found in m_pendingchanges"), 0) << "ours alone";
    EXPECT_EQ(Logged("request ID 6002 not found in m_pendingchanges"), 1) << "the list still hears its answers";
}

} // namespace
} // namespace commandresponsehandlertest
