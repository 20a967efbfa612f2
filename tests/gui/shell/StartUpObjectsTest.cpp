// The objects the start-up makes before their subsystems exist: each call leaves one verbose line
// naming it (the start-up's order is read from these lines), and a process-wide object stays the
// one object however often it is asked for.
#include "core/Logging.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/buddy/CBuddyClientReceive.h"
#include "gui/buddy/CConnectionHistoryManager.h"
#include "gui/buddy/CNameCacheGUI.h"
#include "gui/account/LoginKeyStorageSettings.h"
#include "gui/host/MultipleSessionManager.h"
#include "gui/host/SessionManagerServer.h"
#include "gui/shell/CMainWindow.h"
#include "gui/shell/CMessageLayer.h"
#include "gui/shell/SettingsObserver.h"
#include "gui/support/SessionManagerMeetingClient.h"
#include "remotesupport/RemoteSupportSessionManager.h"
#include "ui/kit/AttachMessageBoxHandlers.h"
#include "ui/meetings/CMeetingScheduler.h"
#include "ui/preferences/PreferenceController.h"
#include "ui/sessionwidgets/BackendRoot.h"

#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

struct StartUpCall {
    std::string line;
    std::function<void()> call;
};

const std::vector<StartUpCall>& StartUpCalls()
{
    static const std::vector<StartUpCall> calls = {
        {"CBListRoot::AttachIpcHandler", [] { rdgui::CBListRoot::AttachIpcHandler(nullptr); }},
        {"SetLoginKeyStorage", [] { rdguibackend::SetLoginKeyStorage(nullptr); }},
        {"AttachMessageBoxHandlers", [] { rdgui::AttachMessageBoxHandlers(nullptr); }},
        {"SessionManagerServer::getInstance", [] { rdgui::SessionManagerServer::getInstance(); }},
        {"RemoteSupportSessionManager::getInstance",
         [] { rdremotesupport::RemoteSupportSessionManager::getInstance(); }},
        {"CMainWindow::Create", [] { rdgui::CMainWindow::Create(); }},
        {"CBuddyClientReceive::Initialize", [] { rdgui::CBuddyClientReceive::Initialize(); }},
        {"CMessageLayer::Init", [] { rdgui::CMessageLayer::Init(); }},
        {"SettingsObserver::Create", [] { rdgui::SettingsObserver::Create(nullptr); }},
        {"PreferenceController::registerClass GeneralPane",
         [] { rdgui::PreferenceController::registerClass("GeneralPane"); }},
    };
    return calls;
}

TEST(StartUpObjectsTest, EachCallWritesOneVerboseLineThatNamesIt)
{
    for (const StartUpCall& entry : StartUpCalls()) {
        SCOPED_TRACE(entry.line);
        rdtest::LogCapture log(rdhelper::LogLevel::Verbose);
        entry.call();
        entry.call();
        const std::vector<std::string> lines = log.Lines();
        // The verbose marker stands right in front of the text.
        EXPECT_EQ(rdtest::CountContaining(lines, "+  " + entry.line), 2) << log.Text();
        EXPECT_EQ(rdtest::CountContaining(lines, entry.line), 2) << log.Text();
    }
    // As the program's shut-down does: the receiver's timer must not outlive the I/O service.
    rdgui::CBuddyClientReceive::Shutdown();
}

template <class T>
void ExpectOneInstance(const std::function<std::shared_ptr<T>()>& accessor)
{
    const std::shared_ptr<T> first = accessor();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(accessor(), first);
}

TEST(StartUpObjectsTest, AnAccessorMakesItsObjectOnceAndKeepsIt)
{
    ExpectOneInstance<rdgui::SessionManagerServer>([] { return rdgui::SessionManagerServer::getInstance(); });
    ExpectOneInstance<rdgui::MultipleSessionManager>([] { return rdgui::MultipleSessionManager::getInstance(); });
    ExpectOneInstance<rdgui::SessionManagerMeetingClient>(
        [] { return rdgui::SessionManagerMeetingClient::getInstance(); });
    ExpectOneInstance<rdremotesupport::RemoteSupportSessionManager>(
        [] { return rdremotesupport::RemoteSupportSessionManager::getInstance(); });
    ExpectOneInstance<rdgui::CMeetingScheduler>([] { return rdgui::CMeetingScheduler::GetInstance(); });
    ExpectOneInstance<rdgui::CConnectionHistoryManager>([] { return rdgui::CConnectionHistoryManager::GetInstance(); });
}

TEST(StartUpObjectsTest, MakingAgainKeepsTheObjectThatExists)
{
    // A second start-up step (or a later subsystem) that asks to make the object again must not
    // replace the one others already hold.
    const std::vector<std::pair<std::function<void()>, std::function<std::shared_ptr<void>()>>> makers = {
        {[] { rdgui::CNameCacheGUI::Create(); },
         [] { return std::shared_ptr<void>(rdgui::CNameCacheGUI::GetInstance()); }},
    };
    for (const auto& [make, get] : makers) {
        make();
        const std::shared_ptr<void> first = get();
        ASSERT_NE(first, nullptr);
        make();
        EXPECT_EQ(get(), first);
    }
}

} // namespace
