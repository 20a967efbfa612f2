// The start-up object against the real IPC link: stand-alone with a network side in this process,
// and as an agent whose service port is dead, on the manual clock.
#include "gui/shell/CMain.h"

#include "core/ProcessEnvironment.h"
#include "gui/host/CServerGUI.h"
#include "gui/client/ClientSessionManager.h"
#include "gui/client/SessionManagerClient.h"
#include "gui/shell/CMainWindow.h"
#include "gui/shell/CRDMessageBoxHandlerGUI.h"
#include "gui/shell/GuiSingletons.h"
#include "gui/shell/InterProcessGUI.h"
#include "gui/shell/SettingsObserver.h"
#include "gui/buddy/CBListRoot.h"
#include "ipc/CIOService.h"
#include "ipc/HelperArguments.h"
#include "ipc/InterProcessBase.h"
#include "ipc/UserIdentity.h"
#include "network/NetworkSingletons.h"
#include "platform/MonotonicClock.h"
#include "platform/UserDefaults.h"
#include "settings/Settings.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "support/DueTimers.h"
#include "support/FakeService.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/RawLoopback.h"
#include "support/ScratchFolder.h"
#include "support/TestUserSettings.h"
#include "session/ClientSettingsKeys.h"
#include "ui/kit/CMainThreadCall.h"
#include "StartUpNetwork.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace {

using rdgui::CMain;
using rdinterprocessbase::InterProcessBase;

// The index of the first line from `from` on that holds the text, or the line count.
std::size_t StartUpLineOf(const std::vector<std::string>& lines, const std::string& text, std::size_t from = 0)
{
    for (std::size_t i = from; i < lines.size(); ++i)
        if (lines[i].find(text) != std::string::npos)
            return i;
    return lines.size();
}

class CMainTest : public testing::Test {
protected:
    CMainTest() { rdplatform::UserDefaults::Standard().RemoveObject(rdhelper::kUserDefaultRunAsAgent); }
    ~CMainTest() override
    {
        rdplatform::UserDefaults::Standard().RemoveObject(rdhelper::kUserDefaultRunAsAgent);
        rdshared::UserSettingsInstance.Reset();
    }
    int Logged(const std::string& text) { return rdtest::CountContaining(log.Lines(), text); }

    // The settings' folders first: the log's folder (the machine's, for root) must stay the one
    // the capture reads.
    rdtest::ScopedConfigFolders folders;
    rdtest::LogCapture log{0};
};

// The steps run in their fixed order (read from the lines the objects log as they are made), the
// link reaches its initialised state in-process, and the end empties every holder again.
TEST_F(CMainTest, StandAloneBuildsTheBackEndInOrderAndLinksInProcess)
{
    rdtest::StartUpNetwork side;
    std::vector<std::string> marks;
    CMain::Hooks hooks;
    hooks.startNetwork = [&] {
        marks.push_back("network");
        return side.Start();
    };
    hooks.setAccount = [&](std::shared_ptr<rdgui::AccountWrapper> account) {
        marks.push_back(account ? "account" : "no account");
    };
    hooks.sessionPasswordReady = [&] { marks.push_back("password"); };
    hooks.launchPrivilegedHelper = [&](const rdhelper::HelperArguments&) { marks.push_back("helper"); };
    {
        auto main = std::make_shared<CMain>(hooks);
        ASSERT_TRUE(main->Start());
        EXPECT_EQ(main->Failed(), CMain::Failure::None);
        EXPECT_EQ(marks, (std::vector<std::string>{"account", "network", "password"}));

        const auto link = rdgui::InterProcessGUIInstance.Get();
        ASSERT_TRUE(link);
        EXPECT_EQ(link->GetState(), InterProcessBase::Initialized);
        EXPECT_EQ(rdshared::InterProcessSharedInstance.Get(), link);
        EXPECT_EQ(side.network->GetProcessTypesOfOSSession(int(rdhelper::GetCurrentUserID())),
                  1u | InterProcessBase::ProcessTypeGUI);
        EXPECT_TRUE(rdgui::ListRootInstance.Get());
        EXPECT_TRUE(rdgui::MessageBoxHandlerInstance.Get());
        EXPECT_TRUE(rdgui::ServerGUIInstance.Get());
        EXPECT_TRUE(rdgui::MainWindowInstance.Get());
        // The controlling side's session handler is on the link without any connection asked for.
        const auto sessions = rdgui::SessionManagerClient::getInstance();
        ASSERT_TRUE(std::dynamic_pointer_cast<rdgui::ClientSessionManager>(sessions));
        EXPECT_TRUE(sessions->HasCommandHandler());
        EXPECT_TRUE(main->Observer());
        EXPECT_EQ(rdgui::CMainThreadCall::GetLoop(), rdgui::MainThreadCallInstance.Get());
        EXPECT_TRUE(rdgui::CMainThreadCall::IsMainThread());
        EXPECT_NE(rdgui::ProcessStartMilliseconds(), 0u);
        // The session password is made once the server GUI object starts.
        EXPECT_FALSE(rdshared::UserSettingsInstance.Get()->GetString(rdgui::CServerGUI::kSessionPasswordText).empty());
    }
    for (const bool empty : {!rdgui::InterProcessGUIInstance.Get(), !rdshared::InterProcessSharedInstance.Get(),
                             !rdgui::ListRootInstance.Get(), !rdgui::MessageBoxHandlerInstance.Get(),
                             !rdgui::ServerGUIInstance.Get(), !rdgui::MainWindowInstance.Get(),
                             !rdgui::SessionManagerClient::getInstance(),
                             !rdgui::CMainThreadCall::GetLoop()})
        EXPECT_TRUE(empty);

    const std::vector<std::string> lines = log.Lines();
    std::size_t at = 0;
    for (const char* step :
         {"CBListRoot::CBListRoot", "CBListRoot::AttachIpcHandler", "SettingsObserver::Create", "CreateBackendRoot",
          "SetLoginKeyStorage", "GetAccount", "AccountWrapper::AccountWrapper", "AttachMessageBoxHandlers",
          "CMeetingScheduler::GetInstance", "SessionManagerServer::getInstance", "MultipleSessionManager::getInstance",
          "SessionManagerMeetingClient::getInstance", "RemoteSupportSessionManager::getInstance",
          "the interface is linked to the network side", "CMainWindow::Create", "CNameCacheGUI::GetInstance",
          "CBuddyClientReceive::Initialize", "CMain::AnnounceGuiProperties", "CMessageLayer::Init",
          "CBuddyChatProcessor::Create", "CConnectionHistoryManager::GetInstance"}) {
        const std::size_t found = StartUpLineOf(lines, step, at);
        ASSERT_LT(found, lines.size()) << step << " missing after line " << at << "\n" << log.Text();
        at = found + 1;
    }
    EXPECT_EQ(Logged("Rondelmark started as agent"), 0);
    EXPECT_EQ(Logged("IPC connection failed"), 0);
}

// A link object that cannot be made stops the start before anything else is made.
TEST_F(CMainTest, ALinkThatCannotBeMadeStopsTheStart)
{
    CMain::Hooks hooks;
    bool networkStarted = false;
    hooks.makeLink = []() -> std::shared_ptr<rdgui::InterProcessGUI> {
        throw std::system_error(std::make_error_code(std::errc::too_many_files_open), "socket");
    };
    hooks.startNetwork = [&] { return networkStarted = true; };
    {
        CMain main(hooks);
        EXPECT_FALSE(main.Start());
        EXPECT_EQ(main.Failed(), CMain::Failure::NoLink);
    }
    EXPECT_FALSE(networkStarted);
    EXPECT_EQ(Logged("Caught exception while creating InterProcessGUI."), 1);
    EXPECT_EQ(Logged("CBListRoot::CBListRoot"), 0);
    EXPECT_FALSE(rdgui::InterProcessGUIInstance.Get());
    EXPECT_FALSE(rdshared::InterProcessSharedInstance.Get());
}

// A stand-alone network side that does not start ends the start; what was made is let go.
TEST_F(CMainTest, ANetworkSideThatDoesNotStartStopsTheStart)
{
    CMain::Hooks hooks;
    hooks.startNetwork = [] { return false; };
    {
        CMain main(hooks);
        EXPECT_FALSE(main.Start());
        EXPECT_EQ(main.Failed(), CMain::Failure::NetworkNotStarted);
        EXPECT_EQ(Logged("CMainWindow::Create"), 0);
    }
    EXPECT_FALSE(rdgui::InterProcessGUIInstance.Get());
    EXPECT_FALSE(rdgui::ListRootInstance.Get());
}

// A service that answers: one connect, no helper, no unload, and the back end stands.
TEST_F(CMainTest, AnAgentConnectsToItsServiceWithoutTheHelper)
{
    rdplatform::UserDefaults::Standard().SetObject(rdhelper::kUserDefaultRunAsAgent, true);
    rdtest::FakeService service({});
    int helped = 0;
    int unloads = 0;
    CMain::Hooks hooks;
    hooks.servicePort = service.GetPort();
    hooks.launchPrivilegedHelper = [&](const rdhelper::HelperArguments&) { ++helped; };
    hooks.unloadGuiAgent = [&] { ++unloads; };
    {
        CMain main(hooks);
        ASSERT_TRUE(main.Start());
        const auto link = rdgui::InterProcessGUIInstance.Get();
        ASSERT_TRUE(link);
        EXPECT_EQ(link->GetState(), InterProcessBase::Initialized);
        EXPECT_TRUE(rdgui::MainWindowInstance.Get());
    }
    EXPECT_EQ(helped, 0);
    EXPECT_EQ(unloads, 0);
    EXPECT_EQ(Logged("IPC connection failed"), 0);
    EXPECT_EQ(Logged("Rondelmark started as agent"), 1);
    EXPECT_FALSE(rdgui::InterProcessGUIInstance.Get());
    // The end said goodbye and waited for the service to close the link: nothing of the link was
    // left to be torn down with it.
    EXPECT_EQ(Logged("EventFuncError_Closed not received"), 0);
    EXPECT_EQ(Logged("IPC deleted without calling ShutdownIPC"), 0);
}

// Nobody listens on the service's port: ten attempts, one request to the helper to load the
// service, twenty more, then the agent unloads its own unit and the start fails.
TEST_F(CMainTest, AnAgentWithoutAServiceAsksTheHelperOnceThenUnloadsItself)
{
    rdplatform::UserDefaults::Standard().SetObject(rdhelper::kUserDefaultRunAsAgent, true);
    ASSERT_TRUE(rdhelper::IsAgentProcess());
    const rdtest::RawListener refusing(false);
    rdplatform::ScopedManualClock clock;
    boost::asio::io_context& io = *rdhelper::CIOService::GetIOService();

    std::vector<rdhelper::HelperArguments> asked;
    int unloads = 0;
    CMain::Hooks hooks;
    hooks.servicePort = refusing.Port();
    hooks.launchPrivilegedHelper = [&](const rdhelper::HelperArguments& arguments) { asked.push_back(arguments); };
    hooks.unloadGuiAgent = [&] { ++unloads; };
    hooks.startNetwork = [] {
        ADD_FAILURE() << "an agent starts no network side";
        return false;
    };
    auto main = std::make_shared<CMain>(hooks);
    std::future<bool> started = std::async(std::launch::async, [&] { return main->Start(); });
    // Each failed attempt arms a retry 250 ms later; the clock moves on until the start gives up.
    while (started.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        clock.Advance(InterProcessBase::kRetryDelayMilliseconds);
        rdtest::RunDueTimers(io);
    }
    EXPECT_FALSE(started.get());
    EXPECT_EQ(main->Failed(), CMain::Failure::ServiceUnreachable);

    ASSERT_EQ(asked.size(), 1u);
    rdhelper::HelperArgumentFlags load;
    load.loadDaemon = true;
    load.host = asked[0].flags.host;
    EXPECT_EQ(asked[0].flags, load);
    EXPECT_EQ(unloads, 1);
    EXPECT_EQ(Logged("IPC connection failed. Starting Helper..."), 1);
    EXPECT_EQ(Logged("IPC connection failed. Unloading GUI in session " + std::to_string(::getuid())), 1);
    EXPECT_EQ(Logged("Rondelmark started as agent"), 1);
    // The failed start made nothing past the connect.
    EXPECT_EQ(Logged("CMainWindow::Create"), 0);
    main.reset();
    EXPECT_FALSE(rdgui::InterProcessGUIInstance.Get());
}

} // namespace

namespace {

// The agent's launch step raises only a strength of 0 (to 1) through the server GUI object;
// other strengths stay, and a process without user settings is left alone.
TEST(CMainPasswordSecurityTest, OnlyStrength0IsRaised)
{
    namespace CK = rdclientbase::ClientSettingsKeys;
    for (const auto& [stored, after] : {std::pair{0, 1}, std::pair{2, 2}, std::pair{3, 3}}) {
        const auto settings = std::make_shared<rdtest::TestUserSettings>();
        settings->SetProperty(CK::kSecurity_PasswordStrength, int32_t(stored), true, rdhelper::ChangedByUser);
        rdshared::UserSettingsInstance.Set(settings);
        rdgui::ServerGUIInstance.Set(rdgui::CServerGUI::Create(settings, nullptr));
        CMain::EnforcePasswordSecurityOfAgent(true);
        EXPECT_EQ(settings->GetInt(CK::kSecurity_PasswordStrength), after) << "strength " << stored;
        rdgui::ServerGUIInstance.Reset();
        rdshared::UserSettingsInstance.Reset();
    }
    CMain::EnforcePasswordSecurityOfAgent(true);
}

} // namespace
