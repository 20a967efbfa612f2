// The application delegate's launch stages with a recording application shell: a first
// stand-alone instance runs, a second hands over its URL and ends, an agent is never refused, and
// every way out asks the shell once with the first status.
#include "gui/shell/AppDelegate.h"

#include "core/ProcessEnvironment.h"
#include "gui/shell/CMain.h"
#include "gui/shell/DistributedNotifications.h"
#include "gui/shell/GuiSingletons.h"
#include "gui/shell/IApplicationShell.h"
#include "gui/shell/InterProcessGUI.h"
#include "ipc/CIOService.h"
#include "ipc/InterProcessBase.h"
#include "ipc/RDProcessLock.h"
#include "platform/UserDefaults.h"
#include "settings/UserSettingsKeys.h"
#include "support/Eventually.h"
#include "support/FakeService.h"
#include "session/CSRPPasswordHelper.h"
#include "session/ClientSettingsKeys.h"
#include "settings/UserSettings.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/ScratchFolder.h"
#include "core/ModuleType.h"
#include "ui/shell/DisclaimerDialog.h"
#include "ui/shell/IMainWindowView.h"
#include "ui/preferences/PreferenceController.h"
#include "ui/kit/ProtocolParser.h"
#include "ui/kit/URLStarterBridge.h"
#include "StartUpNetwork.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using rdgui::AppDelegate;
using rdgui::CMain;
using rdgui::DistributedNotifications;

class DelegateRecordingShell : public rdgui::IApplicationShell {
public:
    void Terminate(int exitStatus) override { terminations.push_back(exitStatus); }
    void SetQuitOnLastWindowClosed(bool) override {}
    void PostToLoop(std::function<void()> function) override { posted.push_back(std::move(function)); }
    void SetAboutToQuit(std::function<void()>) override {}

    std::vector<int> terminations;
    std::vector<std::function<void()>> posted;
};

// The delegate's hooks with the test's network side in place of the program's.
AppDelegate::Hooks WithNetworkSide(rdtest::StartUpNetwork& side)
{
    AppDelegate::Hooks hooks;
    hooks.makeMain = [&side](CMain::Hooks mainHooks) {
        mainHooks.startNetwork = [&side] { return side.Start(); };
        return std::make_shared<CMain>(std::move(mainHooks));
    };
    return hooks;
}

// What a running instance of the same user hears on the user's socket.
class RunningInstanceOfUser {
public:
    RunningInstanceOfUser() : m_center(DistributedNotifications::Listen(*rdhelper::CIOService::GetIOService()))
    {
        if (!m_center)
            throw std::runtime_error("the user's socket cannot be had");
        for (const char* name : {DistributedNotifications::kComeToForeground, rdgui::URLStarterBridge::kNotificationName})
            m_center->AddObserver(name, [this](const std::string& heard, const DistributedNotifications::UserInfo& info) {
                std::lock_guard lock(m_lock);
                m_heard.emplace_back(heard, info);
            });
    }
    ~RunningInstanceOfUser() { m_center->Stop(); }

    void Clear()
    {
        std::lock_guard lock(m_lock);
        m_heard.clear();
    }
    std::vector<std::pair<std::string, DistributedNotifications::UserInfo>> Heard()
    {
        std::lock_guard lock(m_lock);
        return m_heard;
    }

private:
    std::shared_ptr<DistributedNotifications> m_center;
    std::mutex m_lock;
    std::vector<std::pair<std::string, DistributedNotifications::UserInfo>> m_heard;
};

class AppDelegateTest : public testing::Test {
protected:
    AppDelegateTest()
    {
        const char* saved = std::getenv("XDG_RUNTIME_DIR");
        m_savedRuntime = saved ? std::optional<std::string>(saved) : std::nullopt;
        std::filesystem::create_directories(m_runtime.Path() / "run");
        std::filesystem::permissions(m_runtime.Path() / "run", std::filesystem::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", (m_runtime.Path() / "run").c_str(), 1);
        // The machine's lock folder, sticky as /run/lock is.
        const std::filesystem::path machineLocks = std::filesystem::path(std::getenv("RONDELMARK_ROOT")) / "run/lock";
        std::filesystem::create_directories(machineLocks);
        std::filesystem::permissions(machineLocks, std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
        SetAgent(false);
    }
    ~AppDelegateTest() override
    {
        SetAgent(false);
        rdshared::UserSettingsInstance.Reset();
        m_savedRuntime ? ::setenv("XDG_RUNTIME_DIR", m_savedRuntime->c_str(), 1) : ::unsetenv("XDG_RUNTIME_DIR");
    }
    static void SetAgent(bool agent)
    {
        if (agent)
            rdplatform::UserDefaults::Standard().SetObject(rdhelper::kUserDefaultRunAsAgent, true);
        else
            rdplatform::UserDefaults::Standard().RemoveObject(rdhelper::kUserDefaultRunAsAgent);
    }
    // The stages as the program runs them, the loop's first turn included.
    static void Launch(AppDelegate& delegate, DelegateRecordingShell& shell, const std::string& url = {})
    {
        delegate.Init();
        delegate.WillFinishLaunching();
        delegate.OpenURL(url);
        shell.PostToLoop([&] { delegate.DidFinishLaunching(); });
        for (std::size_t i = 0; i < shell.posted.size(); ++i)
            shell.posted[i]();
    }
    int Logged(const std::string& text) { return rdtest::CountContaining(log.Lines(), text); }

    rdtest::ScratchFolder m_runtime;
    std::optional<std::string> m_savedRuntime;
    rdtest::ScopedConfigFolders folders;
    rdtest::LogCapture log{0};
};

// The first instance of its user builds the back end, lets the queued commands through, finishes
// launching once, holds only its user lock, and ends with the status it is asked for.
// Takes every URL and records it.
class TakingParserClass : public rdgui::IURLProtocolParserClass {
public:
    class Parsing : public rdgui::IURLProtocolParsing {
    public:
        explicit Parsing(std::vector<std::string>& parsed) : m_parsed(parsed) {}
        bool ParseURL(const std::string& url) override
        {
            m_parsed.push_back(url);
            return true;
        }

    private:
        std::vector<std::string>& m_parsed;
    };

    bool CanInitWithURL(const std::string&) const override { return true; }
    std::unique_ptr<rdgui::IURLProtocolParsing> MakeParser() const override
    {
        return std::make_unique<Parsing>(parsed);
    }

    mutable std::vector<std::string> parsed;
};

TEST_F(AppDelegateTest, AFirstStandAloneInstanceRunsUntilItIsAskedToEnd)
{
    rdtest::StartUpNetwork side;
    DelegateRecordingShell shell;
    int made = 0;
    int launched = 0;
    AppDelegate::Hooks hooks;
    hooks.makeMain = [&](CMain::Hooks mainHooks) {
        ++made;
        mainHooks.startNetwork = [&] { return side.Start(); };
        return std::make_shared<CMain>(std::move(mainHooks));
    };
    hooks.launched = [&] { ++launched; };
    // The interface's shared objects go once, after the back end.
    int resets = 0;
    hooks.resetSharedInstances = [&] {
        ++resets;
        EXPECT_FALSE(rdgui::InterProcessGUIInstance.Get());
    };
    const std::filesystem::path globalLock = RDProcessLock::LockPath(RDProcessLock::Global);
    {
        AppDelegate delegate(shell, hooks);
        Launch(delegate, shell);
        EXPECT_EQ(made, 1);
        EXPECT_EQ(launched, 1);
        EXPECT_TRUE(delegate.FinishedLaunching());
        EXPECT_FALSE(delegate.ShouldRestart());
        EXPECT_TRUE(delegate.ShouldAskUserForConfirmation());
        EXPECT_TRUE(shell.terminations.empty());
        EXPECT_TRUE(delegate.Account()) << "the start-up hands the account to the delegate";
        EXPECT_EQ(Logged(rdhelper::WStringToUtf8(AppDelegate::kFinishedLaunchingLine)), 1);
        const auto link = rdgui::InterProcessGUIInstance.Get();
        ASSERT_TRUE(link);
        EXPECT_EQ(link->GetState(), rdinterprocessbase::InterProcessBase::Initialized);
        // The machine-wide lock was only taken for the test; the user lock stays held.
        EXPECT_FALSE(std::filesystem::exists(globalLock));
        EXPECT_FALSE(RDProcessLock::userLock()->isLocked());
        // The instance listens for the second starts of its user.
        EXPECT_TRUE(DistributedNotifications::Shared());
        // A parser class registered with the delegate gets the URLs the process is opened with,
        // until it is unregistered.
        const auto parserClass = std::make_shared<TakingParserClass>();
        delegate.RegisterURLProtocolParser(parserClass);
        delegate.OpenURL("rondelmark://control?id=1");
        delegate.UnregisterURLProtocolParser(parserClass);
        delegate.OpenURL("rondelmark://control?id=2");
        EXPECT_EQ(parserClass->parsed, std::vector<std::string>{"rondelmark://control?id=1"});

        // A link that is lost for good asks for the end through the start-up's hook; the first
        // status holds.
        delegate.RequestTerminate(1);
        delegate.RequestTerminate(0);
        EXPECT_EQ(shell.terminations, std::vector<int>{1});
        EXPECT_EQ(delegate.ExitStatus(), 1);
        delegate.WillTerminate();
        EXPECT_FALSE(rdgui::InterProcessGUIInstance.Get());
        EXPECT_FALSE(DistributedNotifications::Shared());
        EXPECT_TRUE(RDProcessLock::userLock()->isLocked()) << "the user lock went with the end";
        EXPECT_EQ(resets, 1);
    }
}

// While another instance of the user holds the user lock: the line, come to the front, the URL
// handed over (or none), no back end, and the end with status 1 after the last stage.
TEST_F(AppDelegateTest, ASecondStandAloneInstanceHandsOverItsUrlAndEnds)
{
    // One listener for both starts: a stopped one lets its socket go on the I/O service, later.
    RunningInstanceOfUser running;
    for (const std::string url : {"rondelmark://control?id=123", ""}) {
        SCOPED_TRACE(url);
        running.Clear();
        const std::unique_ptr<RDProcessLock> first = RDProcessLock::userLock();
        ASSERT_TRUE(first->isLocked());
        DelegateRecordingShell shell;
        int made = 0;
        int toldOther = 0;
        AppDelegate::Hooks hooks;
        hooks.makeMain = [&](CMain::Hooks mainHooks) {
            ++made;
            return std::make_shared<CMain>(std::move(mainHooks));
        };
        hooks.otherInstanceFound = [&](const RDProcessLock&) { ++toldOther; };
        testing::internal::CaptureStdout();
        {
            AppDelegate delegate(shell, hooks);
            Launch(delegate, shell, url);
            EXPECT_TRUE(delegate.ShouldRestart());
            EXPECT_FALSE(delegate.FinishedLaunching());
            EXPECT_EQ(shell.terminations, std::vector<int>{1});
            delegate.WillTerminate();
        }
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, std::string(AppDelegate::kAlreadyRunning) + "\n");
        EXPECT_EQ(made, 0);
        EXPECT_EQ(toldOther, 1);
        EXPECT_TRUE(first->isLocked()) << "the running instance keeps its lock";

        const std::size_t expected = url.empty() ? 1 : 2;
        EXPECT_TRUE(rdtest::Eventually([&] { return running.Heard().size() >= expected; }));
        const auto heard = running.Heard();
        ASSERT_EQ(heard.size(), expected);
        EXPECT_EQ(heard[0].first, DistributedNotifications::kComeToForeground);
        EXPECT_TRUE(heard[0].second.empty());
        if (!url.empty()) {
            EXPECT_EQ(heard[1].first, rdgui::URLStarterBridge::kNotificationName);
            EXPECT_EQ(heard[1].second.at(rdgui::URLStarterBridge::kURLKey), url);
        }
    }
}

// A second instance given a password ends at once, before the last stage.
TEST_F(AppDelegateTest, ASecondInstanceGivenAPasswordEndsAtOnce)
{
    const std::unique_ptr<RDProcessLock> first = RDProcessLock::userLock();
    ASSERT_TRUE(first->isLocked());
    DelegateRecordingShell shell;
    testing::internal::CaptureStdout();
    AppDelegate delegate(shell);
    delegate.Init();
    delegate.ContinueApplicationLaunch(L"s3cret");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(shell.terminations, std::vector<int>{1});
    EXPECT_FALSE(delegate.Main());
    delegate.DidFinishLaunching();
    EXPECT_EQ(shell.terminations, std::vector<int>{1});
    EXPECT_EQ(Logged("s3cret"), 0);
}

// A first instance handed a password at launch keeps it as the personal password, only as its
// verifier record; the text goes into no log.
TEST_F(AppDelegateTest, APasswordGivenAtLaunchIsStoredAsThePermanentPasswordsVerifier)
{
    namespace CK = rdclientbase::ClientSettingsKeys;
    rdtest::StartUpNetwork side;
    DelegateRecordingShell shell;
    AppDelegate::Hooks hooks = WithNetworkSide(side);
    AppDelegate delegate(shell, hooks);
    delegate.Init();
    delegate.ContinueApplicationLaunch(L"launch-s3cret");
    ASSERT_TRUE(delegate.Main());
    const auto settings = rdshared::UserSettingsInstance.Get();
    ASSERT_TRUE(settings);
    const rdhelper::ByteArrayTuple record = settings->GetByteArray(CK::kPermanentPassword);
    EXPECT_NO_THROW(rdclientbase::CSRPPasswordHelper::DeserializePassword(record));
    EXPECT_FALSE(record.empty());
    EXPECT_EQ(Logged("launch-s3cret"), 0);
    delegate.WillTerminate();
}

// An agent skips the single-instance test: a second agent of the user starts its back end; a
// start that fails ends it with status 1.
TEST_F(AppDelegateTest, ASecondAgentIsNotRefusedAndAFailedStartEndsWithStatus1)
{
    SetAgent(true);
    const std::unique_ptr<RDProcessLock> first = RDProcessLock::userLock();
    ASSERT_TRUE(first->isLocked());
    DelegateRecordingShell shell;
    int made = 0;
    AppDelegate::Hooks hooks;
    hooks.makeMain = [&](CMain::Hooks mainHooks) {
        ++made;
        mainHooks.makeLink = []() -> std::shared_ptr<rdgui::InterProcessGUI> { throw std::runtime_error("no link"); };
        return std::make_shared<CMain>(std::move(mainHooks));
    };
    testing::internal::CaptureStdout();
    AppDelegate delegate(shell, hooks);
    Launch(delegate, shell);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(made, 1);
    EXPECT_FALSE(delegate.ShouldRestart());
    EXPECT_EQ(shell.terminations, std::vector<int>{1});
    EXPECT_FALSE(delegate.FinishedLaunching()) << "an ending process does not finish launching";
    EXPECT_EQ(Logged("Caught exception while creating InterProcessGUI."), 1);
    delegate.WillTerminate();
}

// An agent whose settings hold password strength 0 has password security enforced as it
// launches (strength 1); a stand-alone process keeps its 0.
TEST_F(AppDelegateTest, AnAgentWithPasswordStrength0HasPasswordSecurityEnforced)
{
    namespace CK = rdclientbase::ClientSettingsKeys;
    for (const bool agent : {true, false}) {
        SCOPED_TRACE(agent);
        SetAgent(agent);
        rdtest::FakeService service({});
        rdtest::StartUpNetwork side;
        DelegateRecordingShell shell;
        int32_t strength = -1;
        AppDelegate::Hooks hooks;
        hooks.makeMain = [&](CMain::Hooks mainHooks) {
            mainHooks.servicePort = service.GetPort();
            mainHooks.startNetwork = [&] { return side.Start(); };
            mainHooks.userSettingsReady = [] {
                rdshared::UserSettingsInstance.Get()->SetProperty(CK::kSecurity_PasswordStrength, int32_t(0), true,
                                                                  rdhelper::ChangedByUser);
            };
            return std::make_shared<CMain>(std::move(mainHooks));
        };
        hooks.launched = [&] {
            strength = rdshared::UserSettingsInstance.Get()->GetInt(CK::kSecurity_PasswordStrength);
        };
        AppDelegate delegate(shell, hooks);
        Launch(delegate, shell);
        EXPECT_TRUE(delegate.FinishedLaunching());
        EXPECT_EQ(strength, agent ? 1 : 0);
        delegate.WillTerminate();
    }
}

// The quick-support window's preferences button opens the preferences window, as the menus'
// item does.
TEST_F(AppDelegateTest, TheMainWindowsPreferencesButtonOpensThePreferences)
{
    class HeaderView : public rdgui::IMainWindowView {
    public:
        HeaderButtonHandler pressed;
        void SetIdText(const std::wstring&) override {}
        void SetPasswordText(const std::wstring&) override {}
        void SetStatusText(const std::wstring&) override {}
        void SetConnectHandler(ConnectHandler) override {}
        void SetHeaderButtonHandler(HeaderButtonHandler handler) override { pressed = std::move(handler); }
        void Show() override {}
        void BringToFront() override {}
        void Miniaturize() override {}
        void Deminiaturize() override {}
        bool IsVisible() const override { return true; }
        int32_t WindowNumber() const override { return 7; }
    };
    class PreferencesWindow : public rdgui::IPreferencesWindowView {
    public:
        explicit PreferencesWindow(int& shown) : m_shown(shown) {}
        void Show() override { ++m_shown; }
        bool IsVisible() const override { return m_shown != 0; }
        void Close() override {}
        void SetTitle(const std::wstring&) override {}
        void SetToolbar(const std::vector<ToolbarItem>&, bool) override {}
        void SelectToolbarItem(const std::string&) override {}
        void ShowPane(rdgui::PreferencesBaseViewController&, bool) override {}
        void PresentError(const std::wstring&) override {}
        void AskBeforeClosing(const CloseQuestion&, std::function<void(int)>) override {}
        void AskForOptionsPassword(std::function<void(int, const std::wstring&)>) override {}

    private:
        int& m_shown;
    };
    const auto view = std::make_shared<HeaderView>();
    int shown = 0;
    rdgui::IMainWindowView::RegisterFactory([&](bool) { return view; });
    rdgui::PreferenceController::RegisterWindowFactory(
        [&](rdgui::PreferenceController&) { return std::make_shared<PreferencesWindow>(shown); });
    rdtest::StartUpNetwork side;
    DelegateRecordingShell shell;
    AppDelegate::Hooks hooks = WithNetworkSide(side);
    {
        AppDelegate delegate(shell, hooks);
        Launch(delegate, shell);
        ASSERT_TRUE(view->pressed);
        view->pressed(rdgui::IMainWindowView::HeaderButton::Preferences);
        EXPECT_EQ(shown, 1);
        delegate.WillTerminate();
    }
    rdgui::IMainWindowView::RegisterFactory({});
    rdgui::PreferenceController::RegisterWindowFactory({});
    rdgui::PreferenceController::resetSharedInstance();
}

// A customised edition runs as module 3 and shows its disclaimer before it runs; declining it ends
// the process in order with status 0 before a window is made, accepting lets it run.
TEST_F(AppDelegateTest, ACustomisedEditionRunsOnlyOnceItsDisclaimerIsAccepted)
{
    for (const bool accept : {false, true}) {
        rdtest::StartUpNetwork side;
        DelegateRecordingShell shell;
        std::vector<std::wstring> shown;
        rdgui::RegisterDisclaimerDialog([&](const std::wstring& text) {
            shown.push_back(text);
            return accept;
        });
        AppDelegate::Hooks hooks = WithNetworkSide(side);
        hooks.hasCustomProperties = [] { return true; };
        hooks.customDisclaimer = [] { return std::wstring(L"Use at your own risk."); };
        {
            AppDelegate delegate(shell, hooks);
            Launch(delegate, shell);
            EXPECT_EQ(rdhelper::GetModuleType(), AppDelegate::kCustomisedEdition);
            EXPECT_EQ(shown, std::vector<std::wstring>{L"Use at your own risk."});
            EXPECT_EQ(delegate.FinishedLaunching(), accept);
            EXPECT_EQ(shell.terminations, accept ? std::vector<int>{} : std::vector<int>{0});
            delegate.WillTerminate();
        }
        rdgui::RegisterDisclaimerDialog({});
    }
    rdhelper::SetModuleType(AppDelegate::kEdition);
}

} // namespace

namespace {

std::size_t FirstLineWith(const std::vector<std::string>& lines, const std::string& text)
{
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find(text) != std::string::npos)
            return i;
    return lines.size();
}

int LinesEndingWith(const std::vector<std::string>& lines, const std::string& end)
{
    int count = 0;
    for (const std::string& line : lines)
        count += line.size() >= end.size() && line.compare(line.size() - end.size(), end.size(), end) == 0;
    return count;
}

// The menu's quit of a stand-alone instance ends the loop with 0 once; the end runs each stage
// once, and the start-up object going afterwards runs neither again.
TEST_F(AppDelegateTest, TheQuitActionEndsTheLoopAndTheEndRunsEachStageOnce)
{
    rdtest::StartUpNetwork side;
    DelegateRecordingShell shell;
    AppDelegate::Hooks hooks = WithNetworkSide(side);
    std::shared_ptr<CMain> kept;
    {
        AppDelegate delegate(shell, hooks);
        Launch(delegate, shell);
        kept = delegate.Main();
        delegate.ExitRondelmark();
        delegate.Shutdown();
        EXPECT_EQ(shell.terminations, std::vector<int>{0});
        EXPECT_EQ(Logged("applicationShouldTerminate"), 1);
        delegate.WillTerminate();
        EXPECT_FALSE(rdgui::InterProcessGUIInstance.Get());
        EXPECT_FALSE(rdgui::ListRootInstance.Get());
    }
    kept.reset();
    EXPECT_EQ(Logged("applicationWillTerminate"), 1);
    EXPECT_EQ(LinesEndingWith(log.Lines(), " shutdown"), 1) << log.Text();
    EXPECT_EQ(Logged("ShutDownOnce"), 1);
    EXPECT_EQ(Logged("TerminateOnce"), 1);
    EXPECT_LT(FirstLineWith(log.Lines(), "ShutDownOnce"), FirstLineWith(log.Lines(), "TerminateOnce"));
}

} // namespace
