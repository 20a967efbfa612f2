/*
 * Drives the send-file connector against a recording main window, fake dialog views and a
 * main-thread loop that moves only when a test calls RunPending. Status reports travel through the
 * window's showNotification service into the fixture's vectors, while questions and errors end up
 * in views->boxes and take their replies from views->answers. What a test calls directly runs on
 * the thread that stands for the main one; what it calls from a std::thread waits in the loop.
 * Tests that need the real module build a manager for the session and then step the module's run
 * state, since the connector takes the module from that change.
 */
#include "gui/host/CSendFileModuleConnector.h"

#include "core/BCommand.h"
#include "core/ModuleType.h"
#include "gui/host/RSModuleServerFactory.h"
#include "gui/shell/CMainWindow.h"
#include "gui/shell/GuiSingletons.h"
#include "remotesupport/CSendFileModule_Server.h"
#include "remotesupport/RSModuleManager_Server.h"
#include "support/FakeDialogViews.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/RecordingRSModuleSession.h"
#include "ui/kit/CMainThreadCall.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace sendfilemoduleconnectortest {
namespace {

using rdgui::CSendFileModuleConnector;
using rdgui::TrayNotificationData;
namespace ModuleRunState = rdremotesupport::ModuleRunState;
using rdremotesupport::RSModuleManager_Server;
using rdremotesupport::SendFileStatus;
using Box = rdshared::IMessageBox;

// The manager and the connectors meet through this id. The last test uses kSession + 1 as an id
// for which no manager was made.
constexpr uint32_t kSession = 4711;

// Installs the process-wide loop and main window the connector reaches and takes them out again.
// The window's service lambda writes into this object's vectors, so the window has to go in the
// destructor body, before the members are destroyed.
class SendFileModuleConnectorTest : public testing::Test {
protected:
    SendFileModuleConnectorTest()
    {
        rdgui::CMainThreadCall::SetLoop(loop);
        rdgui::CMainWindow::Services services;
        // Zero is the one id refused, so a notification that has been given an id may be updated
        // instead of replaced.
        services.canBeReused = [](int32_t id, uint32_t) { return id != 0; };
        // The record is copied, not its pointer kept, so that later reports cannot change what an
        // earlier entry in shown says.
        services.showNotification = [this](const std::shared_ptr<TrayNotificationData>& data, double, bool running) {
            shown.push_back(*data);
            ids.insert(data->notificationId);
            inProgress.push_back(running);
        };
        rdgui::MainWindowInstance.Set(rdgui::CMainWindow::Create(std::move(services)));
    }
    ~SendFileModuleConnectorTest() override
    {
        rdgui::MainWindowInstance.Reset();
        // The manager is kept by session id outside the fixture and the tests share one id; left
        // in place, its module would still be there for the next test.
        RSModuleManager_Server::removeInstance(kSession);
        rdgui::CMainThreadCall::SetLoop(nullptr);
    }

    // The manager of the session with a send-file module in it.
    std::shared_ptr<RSModuleManager_Server> ManagerWithModule()
    {
        // The send-file module is offered on the full version.
        rdhelper::SetModuleType(1);
        auto manager = RSModuleManager_Server::getInstance(kSession);
        manager->InitSupportedModules(RSModuleManager_Server::kLastSendFileKind);
        manager->TryAddCommonModule(rdremotesupport::RSModuleType::SendFile);
        rdgui::RSModuleServerFactory factory;
        // The module exists after this but has not been moved to a run state. Tests do that with
        // setRunState, after creating the connector that is to notice the change.
        manager->TryCreateModule(rdremotesupport::RSModuleType::SendFile, factory);
        return manager;
    }

    // RunPending returns how many calls it ran, so a result of 0 proves that nothing had been
    // posted.
    std::shared_ptr<rdgui::MainThreadLoop> loop = std::make_shared<rdgui::MainThreadLoop>();
    // The module's session: it registers the module's stream there.
    std::shared_ptr<rdtest::RecordingRSModuleSession> session = std::make_shared<rdtest::RecordingRSModuleSession>();
    // Answers have to be queued before a question is asked, because the question returns its
    // result within the same call.
    rdtest::ScopedDialogViews views;
    // Grows in step with inProgress, one entry in each per notification call, so back() of both
    // belongs to the same report.
    std::vector<TrayNotificationData> shown;
    std::set<int32_t> ids;
    std::vector<bool> inProgress;
};

// The rows run in order on one connector and depend on each other: the aborted rows carry no file
// name yet expect a.txt, which the connector can only know from the earlier reports.
TEST_F(SendFileModuleConnectorTest, ProgressIsOneReusedNotification)
{
    const auto connector = rdgui::CreateSendFileConnector(kSession);
    using Status = SendFileStatus;
    // The columns kind and timeout are expectations for the notification, separate from the
    // status's own kind. In progress gives state 1 with timeout 0, succeeded gives 2 with 60000
    // ms, and aborted gives 3 with 20000 ms.
    const struct {
        Status status;
        int32_t kind, timeout;
        const wchar_t* detail;
        bool cancel, open;
    } cases[] = {
        {{1, 0, 1, Status::kKindInProgress, 40, L"Receiving", L"a.txt", L"/d"}, 1, 0, L"a.txt", true, false},
        {{1, 1, 0, Status::kKindSucceeded, 100, L"Done", L"a.txt", L"/d"}, 2, 60000, L"a.txt", false, true},
        {{1, 1, 0, Status::kKindAborted, 0, L"Failed", L"", L"/d"}, 3, 20000, L"a.txt", false, true},
        // A final status cancels nothing, whatever the transfer state says.
        {{1, 1, 1, Status::kKindAborted, 0, L"Broken", L"", L""}, 3, 20000, L"a.txt", false, true},
    };
    for (const auto& c : cases) {
        // The message differs in each row, so a failure names the row it came from.
        SCOPED_TRACE(rdhelper::WStringToUtf8(c.status.message));
        connector->UpdateStatus(c.status);
        ASSERT_FALSE(shown.empty());
        const TrayNotificationData& record = shown.back();
        EXPECT_EQ(record.title, L"Incoming files");
        EXPECT_EQ(record.message, c.status.message);
        EXPECT_EQ(record.value, int32_t(c.status.percent));
        EXPECT_EQ(record.flags, 3u);
        EXPECT_EQ(record.type, 4);
        EXPECT_EQ(record.state, c.kind);
        // The running argument reaches the window beside the record, so it has to agree with the
        // state: true for state 1 and false for 2 and 3.
        EXPECT_EQ(inProgress.back(), c.kind == 1);
        EXPECT_EQ(record.timeoutMilliseconds, uint32_t(c.timeout));
        EXPECT_EQ(record.detail, c.detail);
        EXPECT_EQ(record.flag, c.status.final != 0);
        // Once the transfer cannot be cancelled an earlier cancel action goes.
        EXPECT_EQ(bool(record.cancelAction), c.cancel);
        EXPECT_EQ(bool(record.openAction), c.open);
        EXPECT_EQ(bool(record.windowClickCallback), c.open);
    }
    // The folder /d of the second report comes back as a file URL. The action is taken from the
    // stored copy and still works after later reports have replaced that notification's contents.
    EXPECT_EQ(shown[1].openAction(), L"file:///d");
    // Every report updates the one notification shown first.
    EXPECT_EQ(ids, (std::set<int32_t>{shown[0].notificationId}));
    EXPECT_NE(shown[0].notificationId, 0);
    EXPECT_EQ(connector->GetNotification().notificationId, shown[0].notificationId);

    // Reported from a module thread, the notification is shown on the main thread.
    std::thread([&] {
        connector->UpdateStatus({1, 0, 1, Status::kKindInProgress, 1, L"Later", L"", L""});
    }).join();
    // The thread has been joined, so its call is complete. That the last message is still the old
    // one means the report is waiting in the loop, not that it is late.
    EXPECT_EQ(shown.back().message, L"Broken");
    loop->RunPending();
    EXPECT_EQ(shown.back().message, L"Later");
    EXPECT_EQ(shown.back().notificationId, shown[0].notificationId);
}

// Presses one cancel action three times: answered with continue, answered with abort, and after
// the connector has gone.
TEST_F(SendFileModuleConnectorTest, CancelActionAsksBeforeAborting)
{
    const auto manager = ManagerWithModule();
    auto connector = rdgui::CreateSendFileConnector(kSession);
    manager->GetModule(rdremotesupport::RSModuleType::SendFile)->setRunState(ModuleRunState::Initialized, session);
    const auto module = std::dynamic_pointer_cast<rdremotesupport::CSendFileModule_Server>(connector->GetModule());
    ASSERT_TRUE(module);
    bool aborted = false;
    // The executor drops the work it is given, so the flag shows that the module was asked to
    // abort without any abort being carried out.
    module->SetExecutor([&](std::function<void()>) { aborted = true; });

    connector->UpdateStatus({1, 0, 1, SendFileStatus::kKindInProgress, 1, L"", L"", L""});
    const auto cancel = shown.back().cancelAction;
    // Used up in order: the first press gets button 0, Continue, and the second gets button 1,
    // Abort.
    views->answers = {Box::DefaultButton, Box::AlternateButton};
    cancel();
    loop->RunPending();
    ASSERT_EQ(views->boxes.size(), 1u);
    EXPECT_EQ(views->boxes[0].message, L"IDS_SENDFILE_ABORT_TRANSFER_QUESTION");
    EXPECT_EQ(views->boxes[0].buttons, (std::map<int, std::wstring>{{0, L"IDS_CONTINUE"}, {1, L"IDS_ABORT"}}));
    EXPECT_EQ(views->boxes[0].focus, 0);
    // The timer points at button 0, as the focus does, so neither default leads to an abort.
    EXPECT_EQ(views->boxes[0].timer, (std::pair<uint32_t, int>{20, 0}));
    EXPECT_FALSE(aborted) << "continue";
    cancel();
    loop->RunPending();
    EXPECT_TRUE(aborted);

    // Once the connector is gone the action only logs.
    rdtest::LogCapture log;
    connector.reset();
    cancel();
    // Zero calls run means the action stopped at its expired weak pointer and posted no question.
    EXPECT_EQ(loop->RunPending(), 0u);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "AbortSendFileCallback: weak pointer has expired!"), 1);
}

TEST_F(SendFileModuleConnectorTest, QuestionsAnswerWithTheirCodes)
{
    auto connector = rdgui::CreateSendFileConnector(kSession);
    // The returned code is not the button's index. Cancel is button 0 but returns 3, skip or deny
    // returns 1, overwrite or allow returns 2, and no button at all returns 0.
    const struct {
        Box::MessageBoxButton button;
        uint32_t code;
    } codes[] = {{Box::DefaultButton, 3}, {Box::AlternateButton, 1}, {Box::OtherButton, 2}, {Box::NoButton, 0}};
    for (const auto& c : codes) {
        // One answer for each of the two questions asked in a round.
        views->answers = {c.button, c.button};
        // Ticked in a single round, so the second half of the returned pair is seen both true and
        // false.
        views->checkAnswer = c.code == 2;
        EXPECT_EQ(connector->AskFileAlreadyExists(L"a.txt", 2), (std::pair<uint32_t, bool>{c.code, c.code == 2}));
        EXPECT_EQ(connector->AskReceiveFiles(L"b.txt", 4, L"Partner").first, c.code);
    }
    const rdtest::ShownBox& overwrite = views->boxes[0];
    EXPECT_EQ(overwrite.title, L"IDS_RONDELMARK_TITLE");
    EXPECT_EQ(overwrite.message, L"This file exists already:\n\ta.txt\n\nHow do you want to proceed?");
    EXPECT_EQ(overwrite.buttons,
              (std::map<int, std::wstring>{
                  {0, L"IDS_FS_CANCEL_FILETRANSFER"}, {1, L"IDS_FS_SKIP_FILES"}, {2, L"IDS_FS_OVERWRITE_FILES"}}));
    EXPECT_EQ(overwrite.focus, 0);
    EXPECT_EQ(overwrite.checkTitle, L"Apply to all 2 conflicts");
    const rdtest::ShownBox& offer = views->boxes[1];
    EXPECT_EQ(offer.message,
              L"Partner wants to send you 4 more file(s), the first is \"b.txt\".\n\nHow do you want to proceed?");
    EXPECT_EQ(offer.buttons, (std::map<int, std::wstring>{
                                 {0, L"IDS_FS_CANCEL_FILETRANSFER"}, {1, L"IDS_DENY"}, {2, L"IDS_FT_ALLOW"}}));
    EXPECT_EQ(offer.checkTitle, L"Do not ask again for this transfer");

    // One conflict has nothing to apply to the others.
    views->answers = {Box::AlternateButton};
    connector->AskFileAlreadyExists(L"c.txt", 1);
    // The title is absent for a count of 1, where a count of 2 gave "Apply to all 2 conflicts".
    EXPECT_FALSE(views->boxes.back().checkTitle);

    // Only a question still open is closed, when asked or when the connector goes: answered ones
    // are not held.
    const int closed = views->closedBoxes;
    // The hook runs while the box is still open, so the close request arrives from inside the
    // question. Nine questions were answered before it, and a difference of 1 shows that none of
    // them is closed again.
    views->onShown = [&](rdtest::ShownBox&) { connector->CloseOpenQuestions(); };
    views->answers = {Box::NoButton};
    connector->AskFileAlreadyExists(L"d.txt", 1);
    EXPECT_EQ(views->closedBoxes - closed, 1);
    // The hook calls through the connector variable, which is emptied next, so it must be cleared
    // first.
    views->onShown = {};
    connector.reset();
    EXPECT_EQ(views->closedBoxes - closed, 1);
}

TEST_F(SendFileModuleConnectorTest, ErrorsAreShownOnTheMainThread)
{
    const auto connector = rdgui::CreateSendFileConnector(kSession);
    std::thread([&] { connector->ShowError(L"from a module thread"); }).join();
    // Nothing is shown on the calling thread; the box appears once the loop has run.
    EXPECT_TRUE(views->boxes.empty());
    loop->RunPending();
    ASSERT_EQ(views->boxes.size(), 1u);
    EXPECT_EQ(views->boxes[0].message, L"from a module thread");
    EXPECT_EQ(views->boxes[0].title, L"IDS_RONDELMARK_TITLE");
    EXPECT_EQ(views->boxes[0].icon, 2);
    EXPECT_EQ(views->boxes[0].focus, 0);
}

// The session's end closes an open error box with the questions; errors posted before the end
// and run after it, or after the connector has gone, show nothing.
TEST_F(SendFileModuleConnectorTest, AnOpenErrorBoxClosesWithTheQuestions)
{
    auto connector = rdgui::CreateSendFileConnector(kSession);
    const int closed = views->closedBoxes;
    // Ends the session from within the showing of the error box, the moment at which the box
    // counts as open.
    views->onShown = [&](rdtest::ShownBox&) { connector->CloseOpenQuestions(); };
    connector->ShowError(L"a partner's file was declined");
    views->onShown = {};
    ASSERT_EQ(views->boxes.size(), 1u);
    EXPECT_EQ(views->closedBoxes - closed, 1) << "the error box stays open after the end";

    // The connector remembers its end: neither this posted error nor the direct one after it
    // raises a second box.
    std::thread([&] { connector->ShowError(L"posted before the end"); }).join();
    loop->RunPending();
    connector->ShowError(L"after the end");
    EXPECT_EQ(views->boxes.size(), 1u);

    // A new connector is needed here because the first one shows no more errors after its end.
    connector = rdgui::CreateSendFileConnector(kSession);
    std::thread([&] { connector->ShowError(L"posted before the connector went"); }).join();
    // The posted call outlives the connector and must find it gone when the loop runs it.
    connector.reset();
    loop->RunPending();
    EXPECT_EQ(views->boxes.size(), 1u);
}

// A partner's burst of errors from a module thread raises one error box at a time: what comes
// while it is open is only logged, in a limited count of lines.
TEST_F(SendFileModuleConnectorTest, ABurstOfErrorsGivesBoundedErrorBoxes)
{
    const auto connector = rdgui::CreateSendFileConnector(kSession);
    rdtest::LogCapture log;
    constexpr uint32_t kErrors = 200;
    std::thread([&] {
        for (uint32_t n = 1; n <= kErrors; ++n)
            connector->ShowError(L"error " + std::to_wstring(n));
    }).join();
    // The open box's own loop runs the errors posted behind it, as a modal box does.
    views->onShown = [&](rdtest::ShownBox&) { loop->RunPending(); };
    // The first posted error opens its box, whose hook runs the loop again. The other 199 are
    // therefore handled while that box is open, and none of them may open another.
    loop->RunPending();
    views->onShown = {};
    ASSERT_EQ(views->boxes.size(), 1u) << kErrors << " errors";
    EXPECT_EQ(views->boxes[0].message, L"error 1");
    EXPECT_LE(rdtest::CountContaining(log.Lines(), "an error box is open, error not shown"), 5);

    // Once it is closed, the next error shows.
    connector->ShowError(L"later");
    ASSERT_EQ(views->boxes.size(), 2u);
    EXPECT_EQ(views->boxes[1].message, L"later");
}

TEST_F(SendFileModuleConnectorTest, ConnectsToTheModuleOnceItRuns)
{
    // Capturing starts before the connector is made, because the missing manager is logged during
    // its creation.
    rdtest::LogCapture log;
    // Without a manager for the session there is nothing to register with.
    rdgui::CreateSendFileConnector(kSession + 1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "RegisterModuleStateListener: pointer to module manager is null"),
              1);

    const auto manager = ManagerWithModule();
    const auto connector = rdgui::CreateSendFileConnector(kSession);
    const auto module = std::dynamic_pointer_cast<rdremotesupport::CSendFileModule_Server>(
        manager->GetModule(rdremotesupport::RSModuleType::SendFile));
    ASSERT_TRUE(module);
    // Other types and other states are not the connector's business.
    connector->OnModuleStateChanged(4, ModuleRunState::Initialized, std::nullopt);
    manager->GetModule(rdremotesupport::RSModuleType::SendFile)->setRunState(ModuleRunState::Pending, session);
    // Two changes have passed by now, one for another module type and one to Pending, and neither
    // may hand over the module.
    EXPECT_FALSE(connector->GetModule());
    EXPECT_FALSE(module->LockReceiver());
    manager->GetModule(rdremotesupport::RSModuleType::SendFile)->setRunState(ModuleRunState::Initialized, session);
    EXPECT_EQ(connector->GetModule(), module);
    // The module takes partner commands once it is started.
    manager->GetModule(rdremotesupport::RSModuleType::SendFile)->setRunState(ModuleRunState::Started, session);
    EXPECT_EQ(connector->GetModule(), module);
    // The module holds the connector as its receiver interface. The cast gives the address of that
    // base part, which need not equal the connector's own address.
    EXPECT_EQ(module->LockReceiver().get(), static_cast<rdremotesupport::ISendFileModuleUIReceiver*>(connector.get()));

    // Its shutdown closes the open questions.
    const int closed = views->closedBoxes;
    // Shutdown is reported while the question is open, so it takes the same closing path as
    // CloseOpenQuestions.
    views->onShown = [&](rdtest::ShownBox&) { connector->OnModuleShutdown(); };
    views->answers = {Box::NoButton};
    connector->AskFileAlreadyExists(L"e.txt", 1);
    views->onShown = {};
    EXPECT_EQ(views->closedBoxes - closed, 1);

    // The factory makes only the send-file module.
    rdgui::RSModuleServerFactory factory;
    // Type 4 yields an empty pointer and one log line, which the manager's caller can tell apart
    // from a created module.
    EXPECT_FALSE(factory.CreateModule(4, 0, nullptr));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "RSModuleManager_Server::TryCreateModule: Unknown ModuleType 4"), 1);
}

} // namespace
} // namespace sendfilemoduleconnectortest
