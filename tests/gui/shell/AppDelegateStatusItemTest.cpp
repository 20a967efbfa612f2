// The delegate's dock badge and status image: a chat message in the background raises the badge
// by one and asks for attention once, and nothing happens while the application is active or when
// the message does not ask to notify; the monochrome choice picks the template image, and a
// change of the user default reaches a status item at once. Activation and reopening bring the
// main window back as far as it is gone and clear the badge.
#include "gui/shell/AppDelegateStatusItem.h"

#include "core/PropertyValue.h"
#include "gui/shell/AppDelegate.h"
#include "gui/shell/AppDelegateActivation.h"
#include "gui/shell/IApplicationShell.h"
#include "settings/RDUserDefaults.h"
#include "settings/RDUserDefaultsResolver.h"
#include "support/TestUserSettings.h"
#include "ui/shell/IMainWindowController.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace appdelegatestatusitemtest {
namespace {

using rdgui::AppDelegateStatusItem;
using rdgui::StatusItemImages;

class FakeDockTile : public rdgui::IDockTile {
public:
    std::string BadgeLabel() const override { return label; }
    void SetBadgeLabel(const std::string& newLabel) override { label = newLabel; }
    void RequestUserAttention() override { ++attentionRequests; }

    std::string label;
    int attentionRequests = 0;
};

struct Outcome {
    std::string label;
    int attentionRequests;
    bool operator==(const Outcome&) const = default;
};

Outcome Receive(const std::string& badge, bool active, bool notifyUser)
{
    FakeDockTile tile;
    tile.label = badge;
    AppDelegateStatusItem::ChatMessageReceived(tile, active, notifyUser);
    return {tile.label, tile.attentionRequests};
}

TEST(AppDelegateStatusItem, ChatMessageRaisesTheBadgeOnlyInTheBackgroundWhenAsked)
{
    EXPECT_EQ(Receive("3", false, true), (Outcome{"4", 1}));
    EXPECT_EQ(Receive("", false, true), (Outcome{"1", 1}));
    EXPECT_EQ(Receive("9", false, true), (Outcome{"10", 1}));
    EXPECT_EQ(Receive("3", true, true), (Outcome{"3", 0}));
    EXPECT_EQ(Receive("3", false, false), (Outcome{"3", 0}));
    EXPECT_EQ(Receive("", true, false), (Outcome{"", 0}));
}

TEST(AppDelegateStatusItem, BadgeTextsThatAreNoPlainNumber)
{
    EXPECT_EQ(AppDelegateStatusItem::RaisedBadgeLabel("new"), "1");
    EXPECT_EQ(AppDelegateStatusItem::RaisedBadgeLabel(" 7"), "8");
    EXPECT_EQ(AppDelegateStatusItem::RaisedBadgeLabel("12 messages"), "13");
    EXPECT_EQ(AppDelegateStatusItem::RaisedBadgeLabel("9223372036854775807"), "9223372036854775807");
    EXPECT_EQ(AppDelegateStatusItem::RaisedBadgeLabel("99999999999999999999"), "9223372036854775807");
}

TEST(AppDelegateStatusItem, ActivationClearsTheBadge)
{
    FakeDockTile tile;
    tile.label = "4";
    AppDelegateStatusItem::ClearBadge(tile);
    EXPECT_EQ(tile.label, "");
}

TEST(AppDelegateStatusItem, MonochromeIconIsATemplateWithoutAlternate)
{
    EXPECT_EQ(AppDelegateStatusItem::MenuBarItemImages(true), (StatusItemImages{"menubar_monochrome", "", true}));
    EXPECT_EQ(AppDelegateStatusItem::MenuBarItemImages(false),
              (StatusItemImages{"menubar_color_legacy", "menubar_color_legacy", false}));
    EXPECT_TRUE(AppDelegateStatusItem::ChangesMenuBarItemImage(L"MonochromeIcon"));
    EXPECT_TRUE(AppDelegateStatusItem::ChangesMenuBarItemImage(L"CGSTrayState"));
    EXPECT_FALSE(AppDelegateStatusItem::ChangesMenuBarItemImage(L"Logging"));
}

class IdleShell : public rdgui::IApplicationShell {
public:
    void Terminate(int) override {}
    void SetQuitOnLastWindowClosed(bool) override {}
    void PostToLoop(std::function<void()>) override {}
    void SetAboutToQuit(std::function<void()>) override {}
};

TEST(AppDelegateStatusItem, TheDelegateBadgesThroughItsTileAndMakesNoStatusItem)
{
    IdleShell shell;
    rdgui::AppDelegate delegate(shell);
    // Without a tile a chat message changes nothing and costs nothing.
    delegate.ChatMessageReceived(false, true);
    const auto tile = std::make_shared<FakeDockTile>();
    tile->label = "3";
    delegate.SetDockTile(tile);
    delegate.ChatMessageReceived(false, true);
    EXPECT_EQ(tile->label, "4");
    delegate.ClearDockBadge();
    EXPECT_EQ(tile->label, "");
    EXPECT_FALSE(rdgui::AppDelegate::WantsMenuBarItem());
}

class RecordingWindow : public rdgui::IMainWindowController {
public:
    void PostNotification(const std::wstring&, const std::wstring&, const UserInfo&) override {}
    void ShowWindow() override { calls.push_back("show"); }
    void BringToFront() override { calls.push_back("front"); }
    void Miniaturize() override { calls.push_back("miniaturize"); }
    void Deminiaturize() override { calls.push_back("deminiaturize"); }
    bool IsVisible() const override { return false; }
    int32_t WindowNumber() const override { return 0; }
    void ShowProxyAuthentification(const std::wstring&, const std::wstring&, const std::wstring&,
                                   ProxyCallback) override
    {
    }

    std::vector<std::string> calls;
};

struct WindowOutcome {
    std::vector<std::string> calls;
    std::string badge;
    bool operator==(const WindowOutcome&) const = default;
};

enum class Event { BecomeActiveStandAlone, BecomeActiveAgent, Reopen };

WindowOutcome After(Event event, rdgui::MainWindowState state)
{
    RecordingWindow window;
    FakeDockTile tile;
    tile.label = "2";
    switch (event) {
    case Event::BecomeActiveStandAlone:
        rdgui::AppDelegateActivation::DidBecomeActive(&window, &tile, state, false);
        break;
    case Event::BecomeActiveAgent:
        rdgui::AppDelegateActivation::DidBecomeActive(&window, &tile, state, true);
        break;
    case Event::Reopen:
        EXPECT_TRUE(rdgui::AppDelegateActivation::ShouldHandleReopen(&window, &tile, state));
        break;
    }
    return {window.calls, tile.label};
}

TEST(AppDelegateStatusItem, ActivationAndReopenBringBackOnlyAWindowThatIsGone)
{
    using S = rdgui::MainWindowState;
    using V = std::vector<std::string>;
    constexpr S hidden{false, false}, shown{true, false}, miniaturized{false, true};
    EXPECT_EQ(After(Event::BecomeActiveStandAlone, hidden), (WindowOutcome{V{"show"}, ""}));
    EXPECT_EQ(After(Event::BecomeActiveStandAlone, shown), (WindowOutcome{V{}, ""}));
    EXPECT_EQ(After(Event::BecomeActiveStandAlone, miniaturized), (WindowOutcome{V{}, ""}));
    EXPECT_EQ(After(Event::BecomeActiveAgent, hidden), (WindowOutcome{V{}, ""}));
    EXPECT_EQ(After(Event::Reopen, hidden), (WindowOutcome{V{"show"}, ""}));
    // A miniaturised window comes back as itself, not as a second showing.
    EXPECT_EQ(After(Event::Reopen, miniaturized), (WindowOutcome{V{"deminiaturize"}, ""}));
    EXPECT_EQ(After(Event::Reopen, shown), (WindowOutcome{V{}, ""}));

    // Before the window exists only the badge goes.
    FakeDockTile tile;
    tile.label = "5";
    EXPECT_TRUE(rdgui::AppDelegateActivation::ShouldHandleReopen(nullptr, &tile, hidden));
    rdgui::AppDelegateActivation::DidBecomeActive(nullptr, nullptr, hidden, false);
    EXPECT_EQ(tile.label, "");
}

class RecordingStatusItem : public rdgui::IStatusItem {
public:
    void SetImages(const StatusItemImages& images) override { applied.push_back(images); }
    std::vector<StatusItemImages> applied;
};

TEST(AppDelegateStatusItem, TheMonochromeDefaultSwitchesTheStatusItemsImage)
{
    const auto settings = std::make_shared<rdtest::TestUserSettings>();
    settings->AddProperty(L"MonochromeIcon", false, 0x20000012, rdhelper::PropertyType::Boolean);
    const auto defaults = rdhelper::RDUserDefaults::rdUserDefaults();
    defaults->addSettingsResolver(rdhelper::RDUserDefaultsResolver::userDefaultsResolverWithSettings(settings));
    {
        IdleShell shell;
        rdgui::AppDelegate delegate(shell);
        delegate.Init();
        // Without a status item a change costs nothing.
        defaults->setBool(true, L"MonochromeIcon");
        EXPECT_FALSE(delegate.IsStatusItemVisible());

        const auto item = std::make_shared<RecordingStatusItem>();
        delegate.SetStatusItem(item);
        EXPECT_TRUE(delegate.IsStatusItemVisible());
        defaults->setBool(false, L"MonochromeIcon");
        defaults->setBool(true, L"MonochromeIcon");
        const StatusItemImages colour{"menubar_color_legacy", "menubar_color_legacy", false};
        const StatusItemImages monochrome{"menubar_monochrome", "", true};
        EXPECT_EQ(item->applied, (std::vector{colour, monochrome}));

        delegate.WillTerminate();
        defaults->setBool(false, L"MonochromeIcon");
        EXPECT_EQ(item->applied.size(), 2u);
    }
    rdhelper::RDUserDefaults::resetRDUserDefaults();
}

} // namespace
} // namespace appdelegatestatusitemtest
