// The interface's side of the service's questions for proxy credentials: the dialog for a question
// of the service that has not expired, the answer under the question's number, and nothing for an
// expired question, one whose expiry cannot be read, one relayed from another process or one with
// an oversized text.
#include "gui/shell/ProxyControlCommandHandler.h"

#include "core/BCommand.h"
#include "core/TextConversion.h"
#include "platform/MonotonicClock.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "GuiLinkFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace proxycontrolcommandhandlertest {
namespace {

using rdgui::ProxyControlCommandHandler;
using rdhelper::BCommand;
using rdinterprocessbase::InterProcessBase;

constexpr uint8_t kControl = BCommand::ClassIpcControl;
// 2026-12-29 23:31:55.250 UTC.
constexpr int64_t kNow = 1798587115LL * 1000000 + 250000;

struct ShownDialog {
    std::wstring proxy, message, user, password;
    ProxyControlCommandHandler::Result result;
};

class ProxyQuestionTest : public testing::Test {
protected:
    ProxyQuestionTest()
    {
        service.Initialize();
        ProxyControlCommandHandler::Services services;
        services.fromService = [link = service.link](const BCommand& command) {
            return link->IsTrustedServiceCommand(command);
        };
        services.showDialog = [this](const std::wstring& proxy, const std::wstring& message,
                                     ProxyControlCommandHandler::Result result, const std::wstring& user,
                                     const std::wstring& password) {
            std::lock_guard held(dialogLock);
            dialogs.push_back({proxy, message, user, password, std::move(result)});
        };
        services.windowReady = [this] { return windowReady.load(); };
        services.wallClock = [this] { return now.load(); };
        handler = ProxyControlCommandHandler::Create(service.link, std::move(services));
    }

    static BCommand Question(const std::wstring& expiry, std::optional<uint32_t> number = 41,
                             std::optional<uint32_t> sender = {})
    {
        BCommand question = rdtest::MakeCommand(kControl, ProxyControlCommandHandler::kControlProxyPassword, sender);
        question.SetParamString(ProxyControlCommandHandler::kParamProxy, L"127.0.0.1:3128");
        question.SetParamString(ProxyControlCommandHandler::kParamMessage, L"Basic realm=\"office\"");
        question.SetParamString(ProxyControlCommandHandler::kParamUser, L"known");
        question.SetParamString(ProxyControlCommandHandler::kParamExpiry, expiry);
        if (number)
            question.SetParamU32(BCommand::ParamRequestId, *number);
        return question;
    }
    bool Handle(const BCommand& command)
    {
        return handler->HandleIpcCommand(std::make_shared<BCommand>(command));
    }
    std::vector<BCommand> Answers()
    {
        rdtest::RunLinkWork();
        return service.TakeSent(kControl, ProxyControlCommandHandler::kControlProxyPassword);
    }

    rdtest::LogCapture log{0};
    std::atomic<bool> windowReady{true};
    std::atomic<int64_t> now{kNow};
    rdtest::ScriptedGuiService service;
    // Filled on the I/O worker when a question waited for the window.
    std::mutex dialogLock;
    std::vector<ShownDialog> dialogs;
    std::size_t DialogCount()
    {
        std::lock_guard held(dialogLock);
        return dialogs.size();
    }
    std::shared_ptr<ProxyControlCommandHandler> handler;
};

TEST_F(ProxyQuestionTest, AQuestionOfTheServiceIsShownAndAnsweredUnderItsNumber)
{
    EXPECT_TRUE(Handle(Question(L"20261229T233200")));
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].proxy, L"127.0.0.1:3128");
    EXPECT_EQ(dialogs[0].message, L"Basic realm=\"office\"");
    EXPECT_EQ(dialogs[0].user, L"known");
    EXPECT_EQ(dialogs[0].password, L"");
    EXPECT_TRUE(Answers().empty()) << "nothing before the person answers";

    dialogs[0].result(true, L"alice", L"wonder", true);
    std::vector<BCommand> answers = Answers();
    ASSERT_EQ(answers.size(), 1u);
    const BCommand& answer = answers[0];
    EXPECT_EQ(answer.GetParamU32(BCommand::ParamAnsweredRequest).value, 41u);
    EXPECT_EQ(answer.GetParamU32(ProxyControlCommandHandler::kParamAccepted).value, 1u);
    EXPECT_EQ(answer.GetParamString(ProxyControlCommandHandler::kParamUser).value, L"alice");
    EXPECT_EQ(answer.GetParamString(ProxyControlCommandHandler::kParamPassword).value, L"wonder");
    EXPECT_EQ(answer.GetParamU8(ProxyControlCommandHandler::kParamSave).value, 1);
    EXPECT_EQ(answer.GetParamU32(InterProcessBase::ParamDestination).value, InterProcessBase::ProcessTypeService);

    // Without a number the answer carries 0; a refusal says so.
    EXPECT_TRUE(Handle(Question(L"20261229T233159.9", std::nullopt, InterProcessBase::ProcessTypeService)));
    ASSERT_EQ(dialogs.size(), 2u);
    dialogs[1].result(false, L"", L"", false);
    answers = Answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].GetParamU32(BCommand::ParamAnsweredRequest).value, 0u);
    EXPECT_EQ(answers[0].GetParamU32(ProxyControlCommandHandler::kParamAccepted).value, 0u);
}

TEST_F(ProxyQuestionTest, ExpiredUnreadableRelayedAndOversizedQuestionsShowNothing)
{
    struct Case {
        const char* what;
        BCommand question;
    };
    BCommand oversized = Question(L"20261229T233200");
    oversized.SetParamString(ProxyControlCommandHandler::kParamMessage,
                             std::wstring(ProxyControlCommandHandler::kMaxTextLength + 1, L'x'));
    const Case cases[] = {
        {"five seconds past", Question(L"20261229T233150")},
        {"expiring this second", Question(L"20261229T233155")},
        {"unreadable", Question(L"abc")},
        {"relayed from a desktop process", Question(L"20261229T233200", 41, InterProcessBase::ProcessTypeDesktop)},
        {"oversized", oversized},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(Handle(c.question)) << c.what;
        EXPECT_TRUE(dialogs.empty()) << c.what;
    }
    EXPECT_TRUE(Answers().empty());
    EXPECT_EQ(rdtest::CountContaining(
                  log.Lines(), "InterProcessGUI::Received_Control_ProxyPassword: Invalid expiration time: abc"),
              1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "not from the service"), 1);
    // A process that relays many gets its line limited.
    for (int i = 0; i < 50; ++i)
        Handle(Question(L"20261229T233200", 41, InterProcessBase::ProcessTypeDesktop));
    EXPECT_LT(rdtest::CountContaining(log.Lines(), "not from the service"), 10);

    // The cancel type is claimed and does nothing; other types are not this handler's.
    EXPECT_TRUE(Handle(BCommand(ProxyControlCommandHandler::kControlProxyPasswordCancel, kControl)));
    EXPECT_FALSE(Handle(BCommand(26, kControl)));
    EXPECT_TRUE(dialogs.empty());
}

// The start-up lets held-back questions through before it makes the window: a question waits for
// the window while it has not expired.
TEST_F(ProxyQuestionTest, AQuestionWaitsForTheWindowUntilItExpires)
{
    rdplatform::ScopedManualClock clock;
    windowReady = false;
    EXPECT_TRUE(Handle(Question(L"20261229T233200", 41)));
    clock.Advance(ProxyControlCommandHandler::kWindowPoll.count());
    rdtest::RunLinkWork();
    EXPECT_EQ(DialogCount(), 0u);
    windowReady = true;
    clock.Advance(ProxyControlCommandHandler::kWindowPoll.count());
    ASSERT_TRUE(rdtest::Eventually([&] { return DialogCount() == 1u; }));
    dialogs[0].result(false, L"", L"", false);

    windowReady = false;
    EXPECT_TRUE(Handle(Question(L"20261229T233200", 42)));
    now = kNow + 5 * 1000000;
    clock.Advance(ProxyControlCommandHandler::kWindowPoll.count());
    ASSERT_TRUE(rdtest::Eventually(
        [&] { return rdtest::CountContaining(log.Lines(), "no main window before the question expired") == 1; }));
    windowReady = true;
    clock.Advance(ProxyControlCommandHandler::kWindowPoll.count());
    rdtest::RunLinkWork();
    EXPECT_EQ(DialogCount(), 1u);
}

// The service sends no cancel: an unanswered dialog ends as a refusal before the service stops
// waiting, and while one is open the next question waits for it to end, until its own expiry.
TEST_F(ProxyQuestionTest, OneDialogAtATimeAndNoneOutlivesTheServicesWait)
{
    rdplatform::ScopedManualClock clock;
    std::atomic<int> closed{0};
    {
        ProxyControlCommandHandler::Services services;
        services.fromService = [link = service.link](const BCommand& command) {
            return link->IsTrustedServiceCommand(command);
        };
        services.showDialog = [this](const std::wstring& proxy, const std::wstring& message,
                                     ProxyControlCommandHandler::Result result, const std::wstring& user,
                                     const std::wstring& password) {
            std::lock_guard held(dialogLock);
            dialogs.push_back({proxy, message, user, password, std::move(result)});
        };
        services.closeDialog = [this, &closed] {
            ++closed;
            ShownDialog last;
            {
                std::lock_guard held(dialogLock);
                last = dialogs.back();
            }
            last.result(false, L"", L"", false); // as the window's dialog reports its end
        };
        services.windowReady = [] { return true; };
        services.wallClock = [this] { return now.load(); };
        handler = ProxyControlCommandHandler::Create(service.link, std::move(services));
    }
    EXPECT_TRUE(Handle(Question(L"20261229T233200", 41)));
    EXPECT_TRUE(Handle(Question(L"20261229T233200", 42)));
    ASSERT_EQ(DialogCount(), 1u) << "the second waits";
    // The first is answered in time: the second shows at the next look.
    dialogs[0].result(true, L"alice", L"wonder", false);
    clock.Advance(ProxyControlCommandHandler::kWindowPoll.count());
    ASSERT_TRUE(rdtest::Eventually([&] { return DialogCount() == 2u; }));

    // A third waits behind the open second one and is dropped at its expiry.
    EXPECT_TRUE(Handle(Question(L"20261229T233200", 43)));
    now = kNow + 5 * 1000000;
    clock.Advance(ProxyControlCommandHandler::kWindowPoll.count());
    ASSERT_TRUE(rdtest::Eventually([&] {
        return rdtest::CountContaining(log.Lines(), "another proxy dialog was open until the question expired") == 1;
    }));
    EXPECT_EQ(closed.load(), 0);

    // Nobody answers the second: it ends as a refusal once its time is over.
    clock.Advance(std::chrono::duration_cast<std::chrono::milliseconds>(ProxyControlCommandHandler::kDialogLifetime)
                      .count() + 5000);
    ASSERT_TRUE(rdtest::Eventually([&] { return closed.load() == 1; }));
    const std::vector<BCommand> answers = Answers();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1].GetParamU32(BCommand::ParamAnsweredRequest).value, 42u);
    EXPECT_EQ(answers[1].GetParamU32(ProxyControlCommandHandler::kParamAccepted).value, 0u);
    EXPECT_EQ(DialogCount(), 2u) << "the third was never shown";
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "was not answered in time; closed"), 1);
}

TEST(ProxyExpiryText, IsReadAsTheUndelimitedUtcForm)
{
    const auto at = [](int64_t seconds, int64_t micro = 0) { return std::optional<int64_t>(seconds * 1000000 + micro); };
    const std::optional<int64_t> none;
    struct Case {
        const wchar_t* text;
        std::optional<int64_t> expected;
    };
    const Case cases[] = {
        {L"20261229T233200", at(1798587120)},
        {L"20261229T233200.5", at(1798587120, 500000)},
        {L"20261229T233200,25", at(1798587120, 250000)},
        {L"19700101T000000", at(0)},
        {L"20240229T120000", at(1709208000)},
        {L"20260229T120000", none},
        {L"20261329T000000", none},
        {L"20261200T000000", none},
        {L"2026122T0000000", none},
        {L"20261229", none},
        {L"20261229T2332", none},
        {L"20261229T240000", none},
        {L"20261229T233200x", none},
        {L"20261229T233200.", none},
        {L"13991231T000000", none},
        {L"", none},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProxyControlCommandHandler::ParseExpiry(c.text), c.expected) << rdhelper::WStringToUtf8(c.text);
}

} // namespace
} // namespace proxycontrolcommandhandlertest
