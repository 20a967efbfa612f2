// The quick-support window's controller: the content view that fits the edition, the instant
// support flow with the customer's name sent once and its echo from the support case left alone,
// the chat area, and the window's close ending the application.
#include "ui/shell/MainWindowOVController.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace rdgui {
namespace {

using View = IMainWindowView::ContentView;

// A view that keeps what the controller shows and the handlers it installs. Tests call those
// handlers to act as the customer typing a name, closing the window or pressing a header button.
class OVView : public IMainWindowView {
public:
    std::vector<View> contentViews;
    std::vector<std::wstring> names;
    std::vector<std::wstring> codes;
    NameEditedHandler nameEdited;
    CloseHandler closed;
    HeaderButtonHandler headerButton;
    bool chatShown = false;

    void SetIdText(const std::wstring&) override {}
    void SetPasswordText(const std::wstring&) override {}
    void SetStatusText(const std::wstring&) override {}
    void SetConnectHandler(ConnectHandler) override {}
    void ShowContentView(View view) override { contentViews.push_back(view); }
    void SetInstantSupportName(const std::wstring& name) override { names.push_back(name); }
    void SetInstantSupportCode(const std::wstring& code) override { codes.push_back(code); }
    void SetNameEditedHandler(NameEditedHandler handler) override { nameEdited = std::move(handler); }
    // Reports the last value set, which is how the controller can tell that a repeated enable
    // finds the chat area already open.
    bool ChatViewShown() const override { return chatShown; }
    void SetChatShown(bool shown) override { chatShown = shown; }
    void SetCloseHandler(CloseHandler handler) override { closed = std::move(handler); }
    void SetHeaderButtonHandler(HeaderButtonHandler handler) override { headerButton = std::move(handler); }
    void Show() override {}
    void BringToFront() override {}
    void Miniaturize() override {}
    void Deminiaturize() override {}
    bool IsVisible() const override { return true; }
    int32_t WindowNumber() const override { return 42; }
};

// A support case that reports every change of its name, as the supporter's side does.
class FakeCase : public MainWindowOVController::SupportCase {
public:
    int64_t id = 0;
    std::wstring name;
    std::vector<std::wstring> sent;
    std::function<void()> changed;

    int64_t SessionIdentifier() const override { return id; }
    std::wstring Name() const override { return name; }
    std::wstring DescriptionText() const override { return {}; }
    // The report comes back before this call returns, so the controller receives the echo while it
    // is still sending the name. This is the tightest case for its echo handling.
    void SetName(const std::wstring& value) override
    {
        sent.push_back(value);
        Report(value);
    }
    // Both texts are joined with a bar, so a send that includes the description can't be mistaken
    // for a plain name in the list.
    void SetNameAndDescriptionText(const std::wstring& value, const std::wstring& description) override
    {
        sent.push_back(value + L"|" + description);
        Report(value);
    }
    // Called directly, it plays a change made on the case's side: nothing is added to sent, so any
    // entry that appears there came from the controller.
    void Report(const std::wstring& value)
    {
        name = value;
        if (changed)
            changed();
    }
};

// The service callbacks capture this fixture by pointer, so it must outlive the controller. The
// tests keep to that by declaring the fixture first, since locals are destroyed in reverse order.
struct Fixture {
    std::shared_ptr<OVView> view = std::make_shared<OVView>();
    std::shared_ptr<FakeCase> supportCase = std::make_shared<FakeCase>();
    MainWindowOVController::Properties props;
    std::map<std::wstring, int64_t> integers;
    std::map<std::wstring, std::wstring> strings;
    std::map<std::wstring, std::function<void()>> observers;
    int casesMade = 0, subscriptions = 0, sessionsAsked = 0, chatsStarted = 0, chatsClosed = 0, buddyLogins = 0,
        shutdowns = 0;
    bool caseMade = false;

    MainWindowOVController::OVServices Services()
    {
        MainWindowOVController::OVServices s;
        // Returns a copy taken at the moment of the call, so a test can change props after
        // creation and the next read sees it.
        s.properties = [this] { return props; };
        s.initializeInstantSupportCase = [this] { ++casesMade, caseMade = true; };
        // There is no case until the controller has asked for one, so an early lookup gets null as
        // it would before instant support starts.
        s.instantSupportCase = [this]() -> std::shared_ptr<MainWindowOVController::SupportCase> {
            return caseMade ? supportCase : nullptr;
        };
        // The returned token is a mere placeholder: releasing it does not end the subscription.
        // There is one slot for the callback, and the counter shows whether the controller
        // subscribed more than once.
        s.registerObserverForSupportCase = [this](std::function<void()> changed) -> std::shared_ptr<void> {
            ++subscriptions;
            supportCase->changed = std::move(changed);
            return std::make_shared<int>(0);
        };
        s.createSession = [this] { ++sessionsAsked; };
        // Counts only a start that passes 42, the number this fixture's view gives for its window;
        // another number adds nothing and fails the check.
        s.startCustomModuleChat = [this](int32_t number) { chatsStarted += number == 42; };
        s.closeAllChats = [this] { ++chatsClosed; };
        // Looking up a key that was never set yields 0, so by default nobody is logged in and
        // there is no partner account.
        s.readInteger = [this](const std::wstring& key) { return integers[key]; };
        s.readString = [this](const std::wstring& key) { return strings[key]; };
        s.writeString = [this](const std::wstring& key, const std::wstring& value) { strings[key] = value; };
        // Keeps one observer for each key, which Set calls by hand.
        s.observe = [this](const std::wstring& key, std::function<void()> changed) -> std::shared_ptr<void> {
            observers[key] = std::move(changed);
            return std::make_shared<int>(0);
        };
        s.startCustomOrvatineBuddyLogin = [this] { ++buddyLogins; };
        s.shutdown = [this] { ++shutdowns; };
        return s;
    }
    std::unique_ptr<MainWindowOVController> Make()
    {
        return std::make_unique<MainWindowOVController>(view, MainWindowControllerBase::Services{}, Services());
    }
    // The value is stored before the observer runs, because the observer takes no argument and the
    // controller has to read the new value back. A key that the controller never observed makes
    // at() throw, so this works only after Make.
    void Set(const std::wstring& key, int64_t value)
    {
        integers[key] = value;
        observers.at(key)();
    }
};

TEST(MainWindowOVControllerTest, TheContentViewFitsTheEditionAndIsChosenOnce)
{
    struct Case {
        bool instantSupport, serviceQueue, description;
        View view;
    };
    // The flags count in steps: without instant support the other two change nothing, and the
    // description matters only together with a service queue. That is why the second and third
    // rows set flags that have no effect.
    for (const Case& c : std::vector<Case>{{false, false, false, View::Plain},
                                          {false, true, true, View::Plain},
                                          {true, false, true, View::InstantSupport},
                                          {true, true, false, View::InstantSupportWithName},
                                          {true, true, true, View::InstantSupportWithNameAndDescription}}) {
        Fixture f;
        f.props.isInstantSupport = c.instantSupport;
        f.props.isServiceQueue = c.serviceQueue;
        f.props.isInstantSupportDescriptionShown = c.description;
        const auto controller = f.Make();
        // Comparing with a one-element list also proves that the view was told exactly once.
        EXPECT_EQ(f.view->contentViews, std::vector<View>{c.view})
            << c.instantSupport << c.serviceQueue << c.description;
        // A later change of the edition leaves the window as it is.
        f.props = {};
        // Runs the controller's login handling with the emptied properties, the point at which a
        // second choice could slip in.
        f.Set(MainWindowOVController::kIsLoggedIn, 1);
        EXPECT_EQ(controller->ChosenContentView(), c.view);
    }
}

TEST(MainWindowOVControllerTest, ANameIsSentOnceAndItsEchoFromTheCaseIsNotSentAgain)
{
    Fixture f;
    f.props.isInstantSupport = f.props.isServiceQueue = true;
    f.supportCase->id = 7;
    const auto controller = f.Make();
    // The account number starts instant support in a service queue, which subscribes to the case.
    // What the start itself sent and showed is cleared below, so only the edits count.
    f.Set(MainWindowOVController::kPartnerAccountId, 1234);
    ASSERT_EQ(f.subscriptions, 1);
    f.supportCase->sent.clear();
    f.view->names.clear();

    // Typed by the customer: sent once; the case reports it back and the field stays alone.
    f.view->nameEdited(L"Ann");
    EXPECT_EQ(f.supportCase->sent, std::vector<std::wstring>{L"Ann"});
    EXPECT_EQ(f.view->names, std::vector<std::wstring>{L"Ann"});

    // Changed on the case's side: the field follows and the name goes to the case once.
    f.supportCase->Report(L"Bob");
    EXPECT_EQ(f.view->names, (std::vector<std::wstring>{L"Ann", L"Bob"}));
    EXPECT_EQ(f.supportCase->sent, (std::vector<std::wstring>{L"Ann", L"Bob"}));
    EXPECT_EQ(f.strings[MainWindowOVController::kUserName], L"Bob");
}

TEST(MainWindowOVControllerTest, InstantSupportStartsOnceAndAsksForASessionOnlyWithoutOne)
{
    // An id of 0 stands for a case without a session and 5 for one that already has it; the rest
    // of the run is the same.
    for (const int64_t id : {int64_t(0), int64_t(5)}) {
        Fixture f;
        f.props.isInstantSupport = f.props.isServiceQueue = f.props.hasValidInstantSupportId = true;
        f.supportCase->id = id;
        const auto controller = f.Make();
        // Creation alone starts nothing, since the login flag still reads 0.
        EXPECT_EQ(f.casesMade, 0);
        f.Set(MainWindowOVController::kIsLoggedIn, 1);
        // After the first login, an account change and a repeated login each run the start
        // conditions again. Neither may make another case, subscription or session request.
        f.Set(MainWindowOVController::kPartnerAccountId, 99);
        f.Set(MainWindowOVController::kIsLoggedIn, 1);
        EXPECT_EQ(f.casesMade, 1) << id;
        EXPECT_EQ(f.subscriptions, 1) << id;
        EXPECT_EQ(f.sessionsAsked, id == 0 ? 1 : 0) << id;
    }
}

// The window shows the case's code as the supporter types it, and none once the case has none.
TEST(MainWindowOVControllerTest, TheWindowShowsTheCasesCodeGrouped)
{
    Fixture f;
    f.props.isInstantSupport = f.props.hasValidInstantSupportId = true;
    const auto controller = f.Make();
    // Must come before the loop: the login starts instant support, and that installs the callback
    // called below.
    f.Set(MainWindowOVController::kIsLoggedIn, 1);
    for (const int64_t id : {int64_t(12345678), int64_t(123456789), int64_t(0)}) {
        f.supportCase->id = id;
        // Called directly because only the id changes, so the name has no part in this report.
        f.supportCase->changed();
    }
    // Four codes for three ids: the first empty one comes from the start, when the id is still 0.
    // Digits are grouped in threes from the right, so 12345678 becomes s12-345-678 with a short
    // first group, and 123456789 fills all three.
    EXPECT_EQ(f.view->codes, (std::vector<std::wstring>{L"", L"s12-345-678", L"s123-456-789", L""}));
}

TEST(MainWindowOVControllerTest, APartnerAccountOutsideAServiceQueueStartsTheBuddyLoginAndInstantSupportNeedsItsId)
{
    Fixture f;
    f.props.isInstantSupport = true;
    // Written straight into the map, since no observer exists before the controller does and Set
    // would throw.
    f.integers[MainWindowOVController::kPartnerAccountId] = 8;
    f.integers[MainWindowOVController::kIsLoggedIn] = 1;
    // Handled once at creation: no valid instant-support id, no service queue.
    const auto controller = f.Make();
    // Exactly one login, although both the account and the login flag are already set at creation.
    EXPECT_EQ(f.buddyLogins, 1);
    EXPECT_EQ(f.casesMade, 0);
    // The observer runs again, but an account of 0 is no partner account and starts no further
    // login.
    f.Set(MainWindowOVController::kPartnerAccountId, 0);
    EXPECT_EQ(f.buddyLogins, 1);
}

TEST(MainWindowOVControllerTest, TheChatAreaSlidesInAndOutAndEveryEndClosesAllChats)
{
    Fixture f;
    const auto controller = f.Make();
    controller->PostNotification(IMainWindowController::kEnableChat, {}, {});
    // The second request finds the chat area open and must not start another chat, so the count
    // stays at 1.
    controller->PostNotification(IMainWindowController::kEnableChat, {}, {});
    EXPECT_TRUE(f.view->chatShown);
    EXPECT_EQ(f.chatsStarted, 1);
    controller->PostNotification(IMainWindowController::kDisableChat, {}, {});
    EXPECT_FALSE(f.view->chatShown);
    // Already hidden: the chats are still closed.
    controller->PostNotification(IMainWindowController::kDisableChat, {}, {});
    EXPECT_EQ(f.chatsClosed, 2);

    // Acts as the user closing the window, which has to end the application exactly once.
    f.view->closed();
    EXPECT_EQ(f.shutdowns, 1);
}

// The name that the customer typed before instant support started (not logged in yet) survives
// its start: the new case has no name and is given the window's, once, instead of wiping it.
TEST(MainWindowOVControllerTest, StartingInstantSupportGivesTheNewCaseTheNameTypedBefore)
{
    Fixture f;
    f.props.isInstantSupport = f.props.isServiceQueue = true;
    const auto controller = f.Make();
    // Typed and changed before there is a case: only the last name is the window's.
    f.view->nameEdited(L"Carl");
    f.view->nameEdited(L"Ann");
    ASSERT_EQ(f.strings[MainWindowOVController::kUserName], L"Ann");
    f.Set(MainWindowOVController::kPartnerAccountId, 1234);
    ASSERT_EQ(f.casesMade, 1);
    EXPECT_EQ(f.strings[MainWindowOVController::kUserName], L"Ann");
    ASSERT_FALSE(f.view->names.empty());
    // Only the last name shown is checked, so the start may set the field more than once as long
    // as it ends on the typed name.
    EXPECT_EQ(f.view->names.back(), L"Ann");
    EXPECT_EQ(f.supportCase->name, L"Ann");
    // One send in total: neither the empty name of the new case nor the echo of "Ann" leads to
    // another.
    EXPECT_EQ(f.supportCase->sent, std::vector<std::wstring>{L"Ann"});
    // The name typed before the case never reached it, so its change to that name is no echo.
    f.supportCase->Report(L"Carl");
    EXPECT_EQ(f.view->names.back(), L"Carl");
    EXPECT_EQ(f.strings[MainWindowOVController::kUserName], L"Carl");
}

TEST(MainWindowOVControllerTest, TheHeaderButtonsReachThePasswordThePreferencesAndTheWebSite)
{
    Fixture f;
    std::vector<std::string> done;
    MainWindowControllerBase::Services base;
    base.generateNewSessionPassword = [&] { done.push_back("new password"); };
    base.updatePassword = [&] { done.push_back("update password"); };
    // Starts from the fixture's services and adds the two that only this test needs. The password
    // callbacks belong to the base services instead, so the test covers both sets.
    MainWindowOVController::OVServices ov = f.Services();
    ov.showPreferences = [&] { done.push_back("preferences"); };
    ov.openWebSite = [&] { done.push_back("web site"); };
    auto controller = std::make_unique<MainWindowOVController>(f.view, base, ov);
    ASSERT_TRUE(f.view->headerButton);
    using Button = IMainWindowView::HeaderButton;
    for (const Button button : {Button::Refresh, Button::Preferences, Button::Link})
        f.view->headerButton(button);
    // Three buttons give four entries, because refresh first generates a password and then updates
    // it.
    EXPECT_EQ(done, (std::vector<std::string>{"new password", "update password", "preferences", "web site"}));
    // The fixture still holds the view after this, so the controller has to take its header button
    // handler back as it is destroyed.
    controller.reset();
    EXPECT_FALSE(f.view->headerButton);
}

} // namespace
} // namespace rdgui
