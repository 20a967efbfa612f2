#include "session/CIPCMessageBox.h"

#include "core/BCommand.h"
#include "platform/MonotonicClock.h"
#include "support/Eventually.h"
#include "support/FakeMessageBoxGUI.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cipcmessageboxtest {
namespace {

using rdhelper::BCommand;
using rdinterprocessbase::InterProcessBase;
using rdshared::CIPCMessageBox;
using rdshared::IMessageBox;
using rdshared::TextKey;
using rdtest::FakeMessageBoxGUI;
using Button = IMessageBox::MessageBoxButton;

constexpr uint32_t kGui = InterProcessBase::ProcessTypeGUI;
constexpr uint32_t kDesktop = InterProcessBase::ProcessTypeDesktop;

// A box that no shared pointer owns.
struct UnownedBox : CIPCMessageBox {
};

std::optional<std::wstring> Text(const BCommand& command, uint8_t id)
{
    const auto text = command.GetParamString(id);
    return command.HasParam(id) ? std::optional(text.value) : std::nullopt;
}

std::optional<int32_t> Int(const BCommand& command, uint8_t id)
{
    const auto value = command.GetParamInt32(id);
    return value.length ? std::optional(value.value) : std::nullopt;
}

class CIPCMessageBoxTest : public testing::Test {
protected:
    void Use(std::shared_ptr<FakeMessageBoxGUI> fake)
    {
        gui = std::move(fake);
        rdshared::InterProcessSharedInstance.Set(gui);
    }
    void SetUp() override { Use(std::make_shared<FakeMessageBoxGUI>()); }
    void TearDown() override { rdshared::InterProcessSharedInstance.Reset(); }

    static std::shared_ptr<IMessageBox> OkBox(uint32_t timerSeconds = 0, Button timerButton = IMessageBox::NoButton)
    {
        return CIPCMessageBox::Create(TextKey(L"IDS_RONDELMARK_TITLE"), TextKey(L"IDS_REMOTESUPPORT_SETUP_TIMEOUT"), 1,
                                      0, 0, 0, timerSeconds, timerButton);
    }
    // ShowModal on a thread of its own, once the request is out.
    std::future<Button> ShowModalInBackground(const std::shared_ptr<IMessageBox>& box)
    {
        const std::size_t before = gui->SentCommands().size();
        auto result = std::async(std::launch::async, [box] { return box->ShowModal(); });
        EXPECT_TRUE(rdtest::Eventually([&] { return gui->SentCommands().size() > before; }));
        return result;
    }
    static bool Done(std::future<Button>& result)
    {
        return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }

    std::shared_ptr<FakeMessageBoxGUI> gui;
};

TEST_F(CIPCMessageBoxTest, TheRequestCarriesWhatWasSetLast)
{
    const auto box = std::static_pointer_cast<CIPCMessageBox>(
        CIPCMessageBox::Create(TextKey(L"IDS_T"), TextKey(L"IDS_M"), 1, 2, 0, 99, 0, IMessageBox::NoButton));
    BCommand request = box->BuildRequest(false);
    EXPECT_EQ(request.GetType(), CIPCMessageBox::RequestType);
    EXPECT_EQ(request.GetParamU8(BCommand::ParamCommandClass).value, BCommand::ClassIpcControl);
    EXPECT_EQ(Text(request, 18), L"IDS_T");
    EXPECT_EQ(Text(request, 2), std::nullopt);
    EXPECT_EQ(Text(request, 19), L"IDS_M");
    // Standard kinds go as their keys; an unknown kind is the text "Undefined".
    EXPECT_EQ(Text(request, 24), L"IDS_OK");
    EXPECT_EQ(Text(request, 25), L"IDS_CANCEL");
    EXPECT_EQ(Text(request, 8), std::nullopt);
    EXPECT_EQ(Text(request, 26), std::nullopt);
    EXPECT_EQ(Text(request, 9), L"Undefined");
    EXPECT_EQ(Text(request, 27), std::nullopt);
    for (const uint8_t absent : {10, 11, 14, 15, 16, 20, 21, 22, 23, 30})
        EXPECT_FALSE(request.HasParam(absent)) << int(absent);
    EXPECT_EQ(request.GetParamU32(4).value, box->GetId());
    EXPECT_EQ(request.GetParamU32(13).value, kDesktop);
    EXPECT_EQ(request.GetParamBool(1).value, false);

    box->SetTitle(TextKey(L"IDS_GONE"));
    box->SetTitle(L"Title");
    box->SetMessage(L"Gone");
    box->SetMessage(TextKey(L"IDS_MESSAGE"));
    box->SetDefaultButton(TextKey(L"IDS_GONE"), {});
    box->SetDefaultButton(L"Go", {}, 0);
    box->SetButton(4, L"nowhere", {}, 0);
    box->SetButton(2, L"Third", {}, 0);
    box->SetReplacements({L"a"});
    box->AddReplacement(L"b");
    box->SetImageURL("file:///x.png");
    box->SetFocusButton(1);
    box->SetCancelButton(2);
    box->SetTimer(30, IMessageBox::AlternateButton);
    box->SetBlockedForRemoteInput(true);
    box->SetSuppressionSettingsKey(L"MsgBoxDontShow\\X");
    box->SetSuppressionButton(L"Do not ask again", true);
    request = box->BuildRequest(true);
    EXPECT_EQ(Text(request, 2), L"Title");
    EXPECT_EQ(Text(request, 18), std::nullopt);
    EXPECT_EQ(Text(request, 3), std::nullopt);
    EXPECT_EQ(Text(request, 19), L"IDS_MESSAGE");
    EXPECT_EQ(Text(request, 6), L"Go");
    EXPECT_EQ(Text(request, 24), std::nullopt);
    EXPECT_EQ(Text(request, 8), L"Third");
    EXPECT_EQ(request.GetParamVectorOfString(20).value, (std::vector<std::wstring>{L"a", L"b"}));
    EXPECT_EQ(request.GetParamByteString(30).value, "file:///x.png");
    EXPECT_EQ(Int(request, 14), 1);
    EXPECT_EQ(Int(request, 23), 2);
    EXPECT_EQ(Int(request, 10), 30);
    EXPECT_EQ(Int(request, 11), 1);
    EXPECT_TRUE(request.GetParamBool(16).value);
    EXPECT_EQ(Text(request, 21), L"MsgBoxDontShow\\X");
    EXPECT_EQ(Text(request, 15), L"Do not ask again");
    EXPECT_TRUE(request.GetParamBool(22).value);
    EXPECT_TRUE(request.GetParamBool(1).value);
}

TEST_F(CIPCMessageBoxTest, BoxesAreNumberedAndStartIdle)
{
    const auto first = OkBox();
    const auto second = OkBox();
    EXPECT_EQ(second->GetId(), first->GetId() + 1);
    EXPECT_EQ(first->GetCategory(), CIPCMessageBox::CategoryIPC);
    EXPECT_TRUE(first->IsIdle());
    EXPECT_FALSE(first->IsShown());
}

TEST_F(CIPCMessageBoxTest, ShowModalReturnsTheAnsweredButtonAndRunsItsCallback)
{
    const auto box = OkBox();
    std::vector<int> pressed;
    box->SetDefaultButton(L"Yes", [&] { pressed.push_back(0); }, 0);
    box->SetAlternateButton(L"No", [&] { pressed.push_back(1); }, 0);
    struct Case {
        int32_t answer;
        std::vector<int> pressed;
    };
    // The same box shows again after each answer; a button the box does not have calls nothing.
    for (const Case& c : {Case{1, {1}}, Case{0, {1, 0}}, Case{5, {1, 0}}}) {
        gui->AnswerWith(c.answer);
        EXPECT_EQ(box->ShowModal(), c.answer);
        EXPECT_EQ(pressed, c.pressed) << c.answer;
        EXPECT_FALSE(box->IsShown());
        EXPECT_TRUE(box->IsIdle());
    }
    const auto sent = gui->SentCommands();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].destinationMask, kGui);
    EXPECT_TRUE(sent[0].hadCallback);
    EXPECT_EQ(sent[0].timeoutSeconds, 0u);
    EXPECT_TRUE(sent[0].command.GetParamBool(1).value);
    EXPECT_EQ(gui->WaitingReplies(), 0u);
}

TEST_F(CIPCMessageBoxTest, ALaterAnswerWakesTheWaitingCaller)
{
    gui->AnswerWith(std::nullopt);
    const auto box = OkBox();
    auto result = ShowModalInBackground(box);
    EXPECT_TRUE(box->IsShown());
    EXPECT_FALSE(box->IsIdle());
    EXPECT_FALSE(Done(result));
    ASSERT_TRUE(gui->AnswerPending(2));
    EXPECT_EQ(result.get(), IMessageBox::OtherButton);
    EXPECT_FALSE(box->IsShown());
}

TEST_F(CIPCMessageBoxTest, WithoutAGuiTheTimerButtonAnswersAtOnceAndNothingIsSent)
{
    Use(std::make_shared<FakeMessageBoxGUI>(kDesktop, false));
    EXPECT_EQ(OkBox(30, IMessageBox::AlternateButton)->ShowModal(), IMessageBox::AlternateButton);
    EXPECT_EQ(OkBox()->ShowModal(), IMessageBox::NoButton);
    std::vector<std::pair<int, bool>> results;
    OkBox(30, IMessageBox::AlternateButton)->ShowModalAsync([&](Button b, bool t) { results.emplace_back(b, t); });
    OkBox()->ShowModalAsync([&](Button b, bool t) { results.emplace_back(b, t); });
    EXPECT_EQ(results, (std::vector<std::pair<int, bool>>{{1, true}, {-1, false}}));
    OkBox()->Show();
    EXPECT_TRUE(gui->SentCommands().empty());
    // Without an IPC link at all, the same.
    rdshared::InterProcessSharedInstance.Reset();
    EXPECT_EQ(OkBox(30, IMessageBox::DefaultButton)->ShowModal(), IMessageBox::DefaultButton);
}

TEST_F(CIPCMessageBoxTest, InTheGuiProcessTheRequestGoesOutEvenWithoutAConnectedGui)
{
    Use(std::make_shared<FakeMessageBoxGUI>(kGui, false));
    const auto box = OkBox(30, IMessageBox::AlternateButton);
    auto result = ShowModalInBackground(box);
    EXPECT_EQ(gui->SentCommands().at(0).command.GetParamU32(13).value, kGui);
    gui->Leave();
    EXPECT_EQ(result.get(), IMessageBox::NoButton);
}

TEST_F(CIPCMessageBoxTest, AnUnansweredBoxWithACountDownTimesOutOnTheClock)
{
    rdtest::LogCapture log{0};
    rdplatform::ScopedManualClock clock;
    gui->AnswerWith(std::nullopt);
    const auto box = OkBox(30, IMessageBox::AlternateButton);
    auto result = ShowModalInBackground(box);
    EXPECT_EQ(gui->SentCommands().at(0).timeoutSeconds, 30 + CIPCMessageBox::kAnswerGraceSeconds);
    clock.Advance((30 + CIPCMessageBox::kAnswerGraceSeconds) * 1000 - 1);
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    clock.Advance(1);
    EXPECT_EQ(result.get(), IMessageBox::NoButton);
    EXPECT_TRUE(box->IsIdle());
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CIPCMessageBox::MessageboxResponse() timeout"), 1);

    // The asynchronous form hears that it ended after the time-out.
    std::promise<std::pair<int, bool>> heard;
    box->ShowModalAsync([&](Button b, bool t) { heard.set_value({b, t}); });
    clock.Advance((30 + CIPCMessageBox::kAnswerGraceSeconds) * 1000);
    EXPECT_EQ(heard.get_future().get(), (std::pair<int, bool>{-1, true}));
}

TEST_F(CIPCMessageBoxTest, AGuiThatLeavesEndsTheWaitOfABoxWithoutCountDown)
{
    rdtest::LogCapture log{0};
    gui->AnswerWith(std::nullopt);
    const auto box = OkBox();
    auto result = ShowModalInBackground(box);
    EXPECT_EQ(gui->SentCommands().at(0).timeoutSeconds, 0u);
    gui->Leave();
    EXPECT_EQ(result.get(), IMessageBox::NoButton);
    EXPECT_FALSE(box->IsShown());
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CIPCMessageBox::MessageboxResponse() canceled"), 1);
}

TEST_F(CIPCMessageBoxTest, ShowAndCloseSendWithoutWaiting)
{
    gui->AnswerWith(std::nullopt);
    const auto box = OkBox();
    box->Show();
    EXPECT_TRUE(box->IsShown());
    box->Close();
    // The close asks the GUI; the box ends only with the answer.
    EXPECT_TRUE(box->IsShown());
    const auto sent = gui->SentCommands();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_FALSE(sent[0].command.GetParamBool(1).value);
    const BCommand& close = sent[1].command;
    EXPECT_EQ(close.GetType(), CIPCMessageBox::RequestType);
    EXPECT_EQ(close.GetParamU32(4).value, box->GetId());
    EXPECT_TRUE(close.GetParamBool(12).value);
    EXPECT_FALSE(close.HasParam(13));
    EXPECT_FALSE(sent[1].hadCallback);
    ASSERT_TRUE(gui->AnswerPending(0));
    EXPECT_FALSE(box->IsShown());
}

TEST_F(CIPCMessageBoxTest, ABoxThatNoSharedPointerOwnsSendsNothing)
{
    UnownedBox box;
    EXPECT_THROW(box.Show(), std::bad_weak_ptr);
    EXPECT_FALSE(box.IsShown());
    EXPECT_TRUE(box.IsIdle());
    EXPECT_TRUE(gui->SentCommands().empty());
}

} // namespace
} // namespace cipcmessageboxtest
