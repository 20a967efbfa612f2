// Restoring a session after the partner's reboot: the three waiting states, the
// replaced wait question, the one-hour window of a restore token on the manual
// clock, and what the new connection's parameters carry.
#include "gui/client/CRestoreSession.h"

#include "gui/shell/LocalizedStrings.h"
#include "ipc/CIOService.h"
#include "session/CConnectParam.h"
#include "session/CGUIStateBeacon.h"
#include "ui/kit/CMainThreadCall.h"

#include "support/DueTimers.h"
#include "support/FakeDialogViews.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace crestoresessiontest {
namespace {

using rdgui::CRestoreSession;
using rdhelper::SupportSessionIdentifier;
using namespace std::chrono_literals;

constexpr uint32_t kPartner = 123456789;

struct Started {
  std::wstring partnerText;
  uint32_t mode = 0;
  uint8_t restoreFlag = 0;
  uint32_t authenticationType = 0;
  uint32_t token = 0;
  int32_t supportNumber = 0;
  int32_t identifierFlags = 0;
  int32_t beaconKind = 0;
  bool beaconActive = false;
};

class CRestoreSessionTest : public ::testing::Test {
protected:
  CRestoreSession::ConnectionStarter Starter() {
    return [this](
               const std::shared_ptr<rdshared::CConnectParam> &params,
               const std::shared_ptr<rdclientbase::CGUIStateBeacon> &beacon) {
      started.push_back(
          {params->PartnerText, params->GetConnectionMode(),
           params->Outgoing.RestoreFlag, params->Outgoing.AuthenticationType,
           params->RestoreSessionToken, params->SupportSessionID.GetNumber(),
           params->Outgoing.IdentifierFlags, beacon->GetKind(),
           beacon->IsActive()});
      return true;
    };
  }
  CRestoreSession::DelayedPost Delayed() {
    return [this](std::chrono::milliseconds delay,
                  std::function<void()> function) {
      delays.push_back(delay);
      posted.push_back(std::move(function));
    };
  }
  void RunPosted() {
    for (auto &function : std::exchange(posted, {}))
      function();
  }
  // Presses a button of the shown box, as the interface would.
  void Press(std::size_t box, int button) {
    views->boxes.at(box).callbacks.at(button)();
  }

  rdplatform::ScopedManualClock clock;
  rdtest::ScopedDialogViews views;
  std::vector<Started> started;
  std::vector<std::chrono::milliseconds> delays;
  std::vector<std::function<void()>> posted;
  CRestoreSession restore{Starter(), Delayed()};
};

TEST_F(CRestoreSessionTest,
       UnaskedWaitRestoresOneSecondAfterTheOnlineNotification) {
  rdtest::LogCapture log(100);
  restore.WaitForRestore(kPartner, 77, 0, SupportSessionIdentifier(), 0);
  EXPECT_TRUE(views->boxes.empty());
  ASSERT_TRUE(restore.FindRecord(kPartner));
  EXPECT_EQ(restore.FindRecord(kPartner)->state, CRestoreSession::StateWaiting);

  restore.OnPartnerOnline(kPartner, false);
  EXPECT_FALSE(restore.FindRecord(kPartner))
      << "the notification is handled once";
  ASSERT_EQ(delays, std::vector<std::chrono::milliseconds>{1000ms});
  EXPECT_TRUE(started.empty()) << "nothing before the delay";
  RunPosted();

  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].partnerText, std::to_wstring(kPartner));
  EXPECT_EQ(started[0].mode, 1u);
  EXPECT_EQ(started[0].restoreFlag, 1u);
  EXPECT_EQ(started[0].authenticationType, 6u);
  EXPECT_EQ(started[0].token, 77u);
  EXPECT_EQ(started[0].beaconKind,
            rdclientbase::CGUIStateBeacon::kKindConnecting);
  EXPECT_TRUE(started[0].beaconActive);
  const auto lines = log.Lines();
  EXPECT_EQ(
      rdtest::CountContaining(
          lines, "RestoreSession: Wait for online notification from 123456789"),
      1);
  EXPECT_EQ(rdtest::CountContaining(
                lines, "RestoreSession: Received online notification"),
            1);
  EXPECT_EQ(rdtest::CountContaining(lines, "Restoring RemoteControl-Session"),
            1);
}

TEST_F(CRestoreSessionTest,
       SecondRebootNoticeReusesTheRecordAndReplacesTheQuestion) {
  restore.WaitForRestore(kPartner, 0, 1, SupportSessionIdentifier(), 0);
  clock.Advance(5000);
  const auto secondStart = CRestoreSession::Clock::now();
  restore.WaitForRestore(kPartner, 9, 1, SupportSessionIdentifier(), 0);

  ASSERT_EQ(views->boxes.size(), 2u);
  EXPECT_EQ(views->closedBoxes, 1) << "the first question goes";
  const auto &box = views->boxes[1];
  EXPECT_EQ(box.title,
            ::GetLocalizedWString(L"IDS_QUESTION_WAIT_FOR_REBOOT_TITLE"));
  EXPECT_EQ(box.message,
            ::GetLocalizedWString(L"IDS_QUESTION_WAIT_FOR_REBOOT"));
  EXPECT_EQ(box.buttons.at(0),
            ::GetLocalizedWString(L"IDS_QUESTION_WAIT_FOR_REBOOT_ACCEPT"));
  EXPECT_EQ(box.buttons.at(1), ::GetLocalizedWString(L"IDS_CANCEL"));
  const auto record = restore.FindRecord(kPartner);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->waitStart, secondStart);
  EXPECT_EQ(record->restoreToken, 9u);
  EXPECT_EQ(record->askUser, 1);

  // The online notification closes the question still shown and, unanswered,
  // restores by itself.
  restore.OnPartnerOnline(kPartner, false);
  EXPECT_EQ(views->closedBoxes, 2);
  RunPosted();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].token, 9u);
}

TEST_F(CRestoreSessionTest, DeclinedWaitForgetsThePartnerWithoutConnecting) {
  restore.WaitForRestore(kPartner, 0, 1, SupportSessionIdentifier(), 0);
  Press(0, 1);
  EXPECT_EQ(restore.FindRecord(kPartner)->state, CRestoreSession::StateNew);
  restore.OnWaitQuestionAnswer(kPartner, 5); // not an answer: no change
  EXPECT_EQ(restore.FindRecord(kPartner)->state, CRestoreSession::StateNew);

  restore.OnPartnerOnline(kPartner, true);
  EXPECT_FALSE(restore.FindRecord(kPartner));
  EXPECT_TRUE(posted.empty());
  EXPECT_EQ(views->boxes.size(), 1u);
  EXPECT_TRUE(started.empty());
}

TEST_F(CRestoreSessionTest, AcceptedWaitAsksBeforeReconnecting) {
  restore.WaitForRestore(kPartner, 0, 1, SupportSessionIdentifier(), 0);
  Press(0, 0);
  EXPECT_EQ(restore.FindRecord(kPartner)->state,
            CRestoreSession::StateAccepted);

  restore.OnPartnerOnline(kPartner, false);
  EXPECT_FALSE(restore.FindRecord(kPartner));
  EXPECT_TRUE(posted.empty());
  ASSERT_EQ(views->boxes.size(), 2u);
  EXPECT_EQ(views->boxes[1].title,
            ::GetLocalizedWString(L"IDS_QUESTION_RESTORE_SESSION_TITLE"));
  EXPECT_EQ(views->boxes[1].buttons.at(0),
            ::GetLocalizedWString(L"IDS_QUESTION_RESTORE_SESSION_ACCEPT"));
  EXPECT_TRUE(started.empty());
  Press(1, 0);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].partnerText, std::to_wstring(kPartner));
}

TEST_F(CRestoreSessionTest,
       TheOnlineFlagChoosesBetweenSupportSessionAndPartnerId) {
  const SupportSessionIdentifier support(1234567);
  struct Case {
    bool online;
    std::wstring destination;
    int32_t supportNumber;
    int32_t flags;
  };
  for (const Case &c : {Case{false, std::to_wstring(kPartner), 0, 0},
                        Case{true, support.ToString(), 1234567, 4}}) {
    SCOPED_TRACE(c.online);
    started.clear();
    restore.WaitForRestore(kPartner, 0, 0, support, 4);
    restore.OnPartnerOnline(kPartner, c.online);
    RunPosted();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].partnerText, c.destination);
    EXPECT_EQ(started[0].supportNumber, c.supportNumber);
    EXPECT_EQ(started[0].identifierFlags, c.flags);
  }
}

TEST_F(CRestoreSessionTest, ATokenIsGoodForOneHourFromTheRebootNotice) {
  struct Case {
    uint32_t token;
    uint64_t laterMs;
    bool restores;
  };
  const std::vector<Case> cases{
      {7, 59 * 60 * 1000, true},  {7, 60 * 60 * 1000 - 1, true},
      {7, 60 * 60 * 1000, false}, {7, 61 * 60 * 1000, false},
      {0, 61 * 60 * 1000, true}, // without a token any time will do
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.token << " after " << c.laterMs << " ms");
    started.clear();
    restore.WaitForRestore(kPartner, c.token, 0, SupportSessionIdentifier(), 0);
    clock.Advance(c.laterMs);
    restore.OnPartnerOnline(kPartner, false);
    EXPECT_FALSE(restore.FindRecord(kPartner)) << "erased either way";
    RunPosted();
    EXPECT_EQ(started.size(), c.restores ? 1u : 0u);
  }
}

TEST_F(CRestoreSessionTest, OnlineNotificationWithoutWaitIsLoggedAndIgnored) {
  rdtest::LogCapture log(100);
  restore.OnPartnerOnline(kPartner, true);
  restore.OnWaitQuestionAnswer(kPartner, 1);
  EXPECT_FALSE(restore.FindRecord(kPartner));
  EXPECT_TRUE(posted.empty());
  EXPECT_EQ(rdtest::CountContaining(
                log.Lines(), "RestoreSession: Received unexpected online "
                             "notification from RD-Id: 123456789"),
            1);
}

TEST_F(CRestoreSessionTest,
       AutomaticRestoreWaitsOnTheTimerAndRunsOnTheMainThread) {
  auto *service = rdhelper::CIOService::GetIOService();
  ASSERT_NE(service, nullptr);
  const auto loop = std::make_shared<rdgui::MainThreadLoop>();
  rdgui::CMainThreadCall::SetLoop(loop);
  const std::shared_ptr<void> dropLoop(
      nullptr, [](void *) { rdgui::CMainThreadCall::SetLoop({}); });
  CRestoreSession timed(Starter());
  timed.WaitForRestore(kPartner, 0, 0, SupportSessionIdentifier(), 0);
  timed.OnPartnerOnline(kPartner, false);

  clock.Advance(999);
  rdtest::RunDueTimers(*service);
  loop->RunPending();
  EXPECT_TRUE(started.empty());
  clock.Advance(1);
  rdtest::RunDueTimers(*service);
  loop->RunPending();
  EXPECT_EQ(started.size(), 1u);
}

TEST(CRestoreSessionInstance, IsOneProcessWideObject) {
  EXPECT_EQ(&CRestoreSession::GetInstance(), &CRestoreSession::GetInstance());
}

} // namespace
} // namespace crestoresessiontest
