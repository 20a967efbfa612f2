// The main window controller base: the connection status of "CGSComplexStatus", the update
// button, the saved window state, the password field's actions, and that every change reaches
// the view on the main thread.
#include "ui/shell/MainWindowControllerBase.h"

#include "ui/kit/CMainThreadCall.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace rdgui {
namespace {

// These tests drive the controller base through a view that records what it is told and through
// service callbacks that append to local lists. Each test builds a controller, feeds it statuses,
// notifications or actions, and compares the recorded lists exactly, so the order of the calls and
// any extra call matter as much as their content. Lists are cleared after construction where the
// controller's start-up calls must not count. The callbacks capture locals by reference, so those
// locals are declared before the controller and outlive it.
class RecordingView : public IMainWindowView {
public:
    std::vector<std::wstring> calls;
    std::vector<std::thread::id> threads;
    bool visible = true;

    // The two vectors grow together, so threads[i] is the thread that made calls[i]. A test that
    // clears one should clear the other if it reads both.
    void Note(std::wstring call)
    {
        calls.push_back(std::move(call));
        threads.push_back(std::this_thread::get_id());
    }
    void SetIdText(const std::wstring& text) override { Note(L"id " + text); }
    void SetPasswordText(const std::wstring& text) override { Note(L"password " + text); }
    void SetStatusText(const std::wstring& text) override { Note(L"text " + text); }
    void SetStatusImage(const std::wstring& name) override { Note(L"image " + name); }
    // The value is written in decimal, so 0xFF00FF00 appears as "color 4278255360" in the
    // expectations. A missing colour gets its own text and can't be confused with the value 0.
    void SetStatusColor(std::optional<uint32_t> color) override
    {
        Note(color ? L"color " + std::to_wstring(*color) : L"color none");
    }
    void SetUpdateButtonHidden(bool hidden) override { Note(hidden ? L"update hidden" : L"update shown"); }
    // Visibility really drops here, which lets the save-state test tell whether the controller
    // read it before or after ordering the window out.
    void OrderOut() override
    {
        visible = false;
        Note(L"order out");
    }
    // Kept without a note, so installing the handler never shows up in the expected calls.
    void SetPasswordActionHandler(PasswordActionHandler handler) override { passwordMenu = std::move(handler); }
    PasswordActionHandler passwordMenu;
    void SetConnectHandler(ConnectHandler) override {}
    void Show() override {}
    void BringToFront() override {}
    void Miniaturize() override {}
    void Deminiaturize() override { Note(L"deminiaturize"); }
    bool IsVisible() const override { return visible; }
    int32_t WindowNumber() const override { return 7; }
};

// The named parameter type lets a test pass a plain braced list, which then converts to the
// property value that the controller takes.
rdhelper::PropertyValue StatusEntries(std::vector<std::wstring> entries) { return entries; }

// Three different values, so a mixed-up state shows as a wrong number. The remaining services stay
// at their defaults, and a test that needs more of them fills in its own copy.
MainWindowControllerBase::Services Colors()
{
    MainWindowControllerBase::Services services;
    services.statusOKColor = [] { return std::optional<uint32_t>(0xFF00FF00); };
    services.statusTryColor = [] { return std::optional<uint32_t>(0xFFFFFF00); };
    services.statusFailedColor = [] { return std::optional<uint32_t>(0xFFFF0000); };
    return services;
}

TEST(MainWindowControllerBaseTest, TheConnectionStatusShowsTheStatesImageColourAndText)
{
    const auto view = std::make_shared<RecordingView>();
    MainWindowControllerBase controller(view, Colors());
    view->calls.clear();

    // The second list is the complete expected output, so an empty one means that the view must
    // not be touched at all.
    struct Case {
        std::vector<std::wstring> entries;
        std::vector<std::wstring> calls;
    };
    // The cases share one controller and their order matters: state 5 sends no image, and the red
    // one left by state 2 is checked after the loop. The state 2 text also fixes how blank lines
    // shrink: each pair of line breaks becomes one in a single pass, so two breaks turn into one
    // and four into two, not into one.
    const std::vector<Case> cases = {
        {{L"0", L"Ready"}, {L"text Ready", L"image connection_state_green", L"color 4278255360"}},
        {{L"1", L"Connecting"}, {L"text Connecting", L"image connection_state_yellow", L"color 4294967040"}},
        {{L"2", L"Not ready.\r\n\r\nCheck\r\n\r\n\r\n\r\nit"},
         {L"text Not ready.\r\nCheck\r\n\r\nit", L"image connection_state_red", L"color 4294901760"}},
        // Another state keeps the image and clears the colour.
        {{L"5", L"Other"}, {L"text Other", L"color none"}},
        // Anything but exactly two entries changes nothing.
        {{L"0"}, {}},
        {{L"0", L"Ready", L"more"}, {}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        view->calls.clear();
        controller.ComplexStatusChanged(StatusEntries(c.entries));
        EXPECT_EQ(view->calls, c.calls) << c.entries.size() << " entries";
    }
    // A value without any entry list must be ignored as well. The state read below is therefore
    // still that of the last accepted case, state 5: its text, no colour, and the image from state
    // 2.
    controller.ComplexStatusChanged(rdhelper::PropertyValue{});
    const auto shown = controller.State();
    EXPECT_EQ(shown.statusMessage, L"Other");
    EXPECT_EQ(shown.statusImage, L"connection_state_red");
    EXPECT_FALSE(shown.onlineStatusColor.has_value());
}

TEST(MainWindowControllerBaseTest, TheUpdateButtonShowsOnlyWhileAnUpdateWaits)
{
    const auto view = std::make_shared<RecordingView>();
    std::vector<std::wstring> posted;
    std::vector<bool> stored;
    auto services = Colors();
    services.postNotification = [&](const std::wstring& name) { posted.push_back(name); };
    services.storeShowMainWindowDuringNextStartup = [&](bool visible) { stored.push_back(visible); };
    MainWindowControllerBase controller(view, services);
    EXPECT_TRUE(controller.State().updateButtonHidden);
    EXPECT_TRUE(controller.State().betaLogoHidden);

    controller.PostNotification(MainWindowControllerBase::kNewUpdateAvailable, {}, {});
    EXPECT_FALSE(controller.State().updateButtonHidden);
    // Opening the dialog does two things: it posts the notification for the updater and hides the
    // button again.
    controller.ShowUpdateDialog();
    EXPECT_EQ(posted, std::vector<std::wstring>{L"RDAutoUpdateShowUpdateNotification"});
    EXPECT_TRUE(controller.State().updateButtonHidden);

    // The dialog has just hidden the button, so it is brought back first; otherwise the check
    // after the save would pass without the save doing anything.
    controller.PostNotification(MainWindowControllerBase::kNewUpdateAvailable, {}, {});
    view->calls.clear();
    controller.PostNotification(MainWindowControllerBase::kSaveWindowState, {}, {});
    EXPECT_TRUE(controller.State().updateButtonHidden);
    // The stored value is true although the window ends up hidden, so visibility has to be read
    // before the window is ordered out. In the other order this view would answer false, and that
    // would be stored for the next start.
    EXPECT_EQ(stored, std::vector<bool>{true});
    EXPECT_EQ(view->calls, (std::vector<std::wstring>{L"update hidden", L"order out"}));
    EXPECT_FALSE(controller.IsVisible());
}

TEST(MainWindowControllerBaseTest, ThePasswordFieldsActionsReachTheirServices)
{
    const auto view = std::make_shared<RecordingView>();
    std::vector<std::wstring> done;
    auto services = Colors();
    services.generateNewSessionPassword = [&] { done.push_back(L"generate"); };
    services.updatePassword = [&] { done.push_back(L"update"); };
    services.enforcePasswordSecurity = [&](int level) { done.push_back(L"enforce " + std::to_wstring(level)); };
    services.copyToClipboard = [&](const std::wstring& text) { done.push_back(L"copy " + text); };
    services.showPreferencesTab = [&](const std::wstring& tab) { done.push_back(L"tab " + tab); };
    MainWindowControllerBase controller(view, services);
    // Gives the controller a password to hold, since the copy action takes its text from what the
    // last notification brought.
    controller.PostNotification(IMainWindowController::kPasswordDidUpdate, L"ab12cd", {});

    using Action = MainWindowControllerBase::PasswordAction;
    // Four actions produce five entries because one of them calls two services. Running them in a
    // row on one controller checks the order of the service calls too.
    for (Action action : {Action::CreateNewRandomPassword, Action::DeactivateRandomPassword,
                          Action::CopyRandomPasswordToClipboard, Action::SetPredefinedPassword})
        controller.RunPasswordAction(action);
    EXPECT_EQ(done, (std::vector<std::wstring>{L"generate", L"update", L"enforce 3", L"copy ab12cd",
                                               L"tab PreferenceTabSecurity"}));

    // The field's menu runs the same actions by item; an unknown item does nothing.
    done.clear();
    // Calling an empty std::function throws, so the test stops here if the controller installed no
    // handler.
    ASSERT_TRUE(view->passwordMenu);
    // Item 2 is the copy action, while 4 and -1 match no action, so only one entry is expected.
    view->passwordMenu(2);
    view->passwordMenu(4);
    view->passwordMenu(-1);
    EXPECT_EQ(done, std::vector<std::wstring>{L"copy ab12cd"});
}

TEST(MainWindowControllerBaseTest, DeminiaturizeDoesNothingWhileTheApplicationEnds)
{
    const auto view = std::make_shared<RecordingView>();
    bool terminating = true;
    auto services = Colors();
    // Captured by reference, so flipping the flag below changes the answer. The second half passes
    // only if the controller asks again on each call instead of keeping the answer from its
    // creation.
    services.isTerminating = [&] { return terminating; };
    MainWindowControllerBase controller(view, services);
    view->calls.clear();
    controller.Deminiaturize();
    EXPECT_TRUE(view->calls.empty());
    terminating = false;
    controller.Deminiaturize();
    EXPECT_EQ(view->calls, std::vector<std::wstring>{L"deminiaturize"});
}

// The ID, the password and the status image arrive on other threads too; the view sees every
// change on the main thread only.
TEST(MainWindowControllerBaseTest, ChangesFromOtherThreadsReachTheViewOnTheMainThread)
{
    // With a loop set, calls made from another thread wait in it until RunPending, which lets the
    // test look at the view before and after delivery.
    const auto loop = std::make_shared<MainThreadLoop>();
    CMainThreadCall::SetLoop(loop);
    {
        const auto view = std::make_shared<RecordingView>();
        MainWindowControllerBase controller(view, Colors());
        view->calls.clear();
        view->threads.clear();
        std::thread other([&] {
            controller.PostNotification(IMainWindowController::kIdDidUpdate, L"300 000 001", {});
            controller.PostNotification(IMainWindowController::kPasswordDidUpdate, L"secret", {});
            controller.ComplexStatusChanged(StatusEntries({L"0", L"Ready"}));
        });
        // Joining first guarantees that all three changes are queued before the loop runs, and
        // that the other thread no longer touches anything the test reads.
        other.join();
        // Nothing may have arrived yet; an entry here would mean that the view was called straight
        // from the other thread.
        EXPECT_TRUE(view->calls.empty());
        loop->RunPending();
        // The changes come out in the order they were posted, and one status still gives text,
        // image and colour in that sequence.
        EXPECT_EQ(view->calls, (std::vector<std::wstring>{L"id 300 000 001", L"password secret", L"text Ready",
                                                          L"image connection_state_green", L"color 4278255360"}));
        for (const auto& thread : view->threads)
            EXPECT_EQ(thread, std::this_thread::get_id());
        EXPECT_EQ(controller.State().id, L"300 000 001");
    }
    // The loop setting is global, so it is taken back for the tests that follow. The inner block
    // has already destroyed the controller and the view by then.
    CMainThreadCall::SetLoop(nullptr);
}

// The visibility that the other processes are answered with follows the window: a minimise (the
// controlling side's login sends one) and the window manager's own hides and minimises take it
// out of sight.
TEST(MainWindowControllerBaseTest, AMinimisedOrHiddenWindowIsReportedNotVisible)
{
    // Minimising only flips the view's own flag and calls no handler, so the controller's answer
    // must also be right without a report from the view.
    class MinimisingView : public RecordingView {
    public:
        void Miniaturize() override { visible = false; }
        void Deminiaturize() override { visible = true; }
        // Kept so that the test can play the window manager by calling it.
        void SetVisibilityHandler(VisibilityHandler handler) override { changed = std::move(handler); }
        VisibilityHandler changed;
    };
    const auto view = std::make_shared<MinimisingView>();
    {
        MainWindowControllerBase controller(view, Colors());
        controller.ShowWindow();
        EXPECT_TRUE(controller.IsVisible());
        controller.Miniaturize();
        EXPECT_FALSE(controller.IsVisible());
        controller.Deminiaturize();
        EXPECT_TRUE(controller.IsVisible());
        // Minimised or hidden by the window manager, then restored there.
        ASSERT_TRUE(view->changed);
        // The view's own flag stays true here, so the expected false can only come from the value
        // handed to the handler.
        view->changed(false);
        EXPECT_FALSE(controller.IsVisible());
        view->changed(true);
        EXPECT_TRUE(controller.IsVisible());
    }
    // The view outlives the controller, so the controller must remove its handler when it is
    // destroyed. One left behind could call into an object that is gone.
    EXPECT_FALSE(view->changed);
}

} // namespace
} // namespace rdgui
