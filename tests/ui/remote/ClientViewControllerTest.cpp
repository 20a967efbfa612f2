// The remote-screen content: which content types its factory takes, the scaled and unscaled
// sizes it offers the window, when it asks the window to lay out again, the resolution choice,
// and the system key combinations switched through the hot-key manager.
#include "ui/remote/ClientViewController.h"

#include "platform/MonotonicClock.h"
#include "settings/RDUserDefaults.h"
#include "settings/RDUserDefaultsResolver.h"
#include "settings/UserSettingsKeys.h"
#include "support/FakeDialogViews.h"
#include "support/FakeHotKeyMode.h"
#include "support/TestUserSettings.h"
#include "ui/remote/ClientViewControllerFactory.h"
#include "ui/remote/ClientViewMediator.h"
#include "ui/remote/ResolutionDetermination.h"
#include "ui/remote/ScalingMetrics.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using rdgui::ClientViewController;
using rdgui::ResolutionDetermination;
using rdgui::WindowSize;

class FixedScalingMetrics : public rdgui::ScalingMetrics {
public:
    NSSize LocalScreenVisibleSize() const override { return {1280, 800}; }
    float ScrollerWidth() const override { return 15; }
};

class ClientViewControllerTest : public testing::Test {
protected:
    ClientViewControllerTest()
    {
        rdgui::HotKeyModeService::Register(mode);
        rdgui::ScalingMetrics::Register(std::make_shared<FixedScalingMetrics>());
        defaults->addSettingsResolver(rdhelper::RDUserDefaultsResolver::userDefaultsResolverWithSettings(settings));
    }
    ~ClientViewControllerTest() override
    {
        rdgui::ScalingMetrics::Register(nullptr);
        rdgui::HotKeyModeService::Register(nullptr);
        rdhelper::RDUserDefaults::resetRDUserDefaults();
    }

    std::shared_ptr<ClientViewController> Make(unsigned contentType, NSSize partner = {1920, 1080})
    {
        auto mediator = rdgui::ClientViewMediator::Create({}, nullptr, false);
        mediator->SetRemoteOriginalResolution(partner);
        auto controller = std::make_shared<ClientViewController>(mediator, contentType, false);
        controller->SetInvalidateViewFrameCallback([this] { ++invalidations; });
        return controller;
    }
    bool SendSystemKeys() const
    {
        return defaults->boolForKey(rdshared::UserSettingsKeys::KeyboardSendSystemKeyCombinations);
    }
    void SetSendSystemKeys(bool send)
    {
        defaults->setBool(send, rdshared::UserSettingsKeys::KeyboardSendSystemKeyCombinations);
    }

    std::shared_ptr<rdtest::FakeHotKeyMode> mode = std::make_shared<rdtest::FakeHotKeyMode>();
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<rdhelper::RDUserDefaults> defaults = rdhelper::RDUserDefaults::rdUserDefaults();
    int invalidations = 0;
};

TEST_F(ClientViewControllerTest, TheFactoryTakesTheThreeRemoteScreenTypesOnly)
{
    rdgui::ClientViewControllerFactory factory;
    std::vector<unsigned> accepted;
    for (unsigned type = 0; type <= 12; ++type)
        if (factory.CanCreateContentViewForContentType(type))
            accepted.push_back(type);
    EXPECT_EQ(accepted, (std::vector<unsigned>{1, 3, 5}));

    std::vector<bool> toolbars;
    for (unsigned type : {1u, 3u, 5u}) {
        const auto content = factory.NewControllerWithData({type, nullptr, nullptr}, false);
        const auto controller = std::dynamic_pointer_cast<ClientViewController>(content);
        ASSERT_TRUE(controller);
        EXPECT_EQ(controller->ContentType(), type);
        toolbars.push_back(controller->HasToolbar());
    }
    EXPECT_EQ(toolbars, (std::vector<bool>{false, true, true}));
}

TEST_F(ClientViewControllerTest, ScaledAndUnscaledSizes)
{
    const auto controller = Make(3, {1920, 1080});
    EXPECT_FLOAT_EQ(controller->MaxScalingFactorForAvailableContentSize({1000, 1000}), 1000.0f / 1920.0f);
    // Sizes are single-precision.
    EXPECT_NEAR(controller->ContentSizeForAvailableSize({1000, 1000}).width, 1000, 1e-3);
    EXPECT_NEAR(controller->ContentSizeForAvailableSize({1000, 1000}).height, 562.5, 1e-3);
    EXPECT_EQ(controller->ContentSizeForAvailableSize({1000, 300}).height, 300);
    EXPECT_EQ(controller->ContentSizeForAvailableSize({3000, 2000}), (WindowSize{1920, 1080}));
    EXPECT_EQ(controller->MaximumSizeForAvailableSize({500, 500}), (WindowSize{1920, 1080}));
    EXPECT_EQ(controller->ContentAspectRatio(), (WindowSize{1920, 1080}));
    EXPECT_EQ(controller->MinimumSize(), (WindowSize{213, 107}));

    controller->ScalingDelegate()->SetScaled(false);
    EXPECT_FALSE(controller->ScalingDelegate()->IsScaled());
    EXPECT_EQ(invalidations, 1);
    EXPECT_EQ(controller->ContentAspectRatio(), WindowSize{});
    const auto unscaled = Make(3, {1280, 1024});
    unscaled->SetScalingMode(ClientViewController::kUnscaled);
    // Width cut: a horizontal scroll bar under the full height.
    EXPECT_EQ(unscaled->ContentSizeForAvailableSize({800, 2000}), (WindowSize{800, 1024 + 15}));
    EXPECT_EQ(unscaled->ContentSizeForAvailableSize({2000, 900}), (WindowSize{1280 + 15, 900}));
    EXPECT_EQ(unscaled->MaximumSizeForAvailableSize({800, 2000}), (WindowSize{800, 1024 + 15}));

    controller->ViewWillEnterFullscreen();
    EXPECT_TRUE(controller->ScalingDelegate()->IsScaled());
    // No partner screen yet: no size, and no division by it.
    EXPECT_EQ(Make(3, {})->ContentSizeForAvailableSize({800, 600}), WindowSize{});
}

TEST_F(ClientViewControllerTest, OnlyAChangeOfBothSizesLaysTheWindowOutAgain)
{
    const auto controller = Make(3, {1920, 1080});
    controller->UpdateRemoteDesktopSize({1920, 1080}, {1920, 1080});
    EXPECT_EQ(invalidations, 1) << "first sizes";
    controller->UpdateRemoteDesktopSize({1920, 1080}, {960, 540});
    EXPECT_EQ(controller->RemoteDesktopSize().width, 960);
    EXPECT_EQ(invalidations, 1) << "same partner resolution";
    controller->UpdateRemoteDesktopSize({1280, 1024}, {});
    EXPECT_EQ(controller->RemoteDesktopSize().width, 960) << "a zero bitmap changes nothing";
    controller->UpdateRemoteDesktopSize({1024, 768}, {1024, 768});
    EXPECT_EQ(invalidations, 2);
}

TEST(ResolutionDeterminationTest, CurrentAndRecommendedResolutions)
{
    const auto pick = [](std::vector<NSSize> offered, NSSize current, NSSize local = {1280, 800}) {
        const ResolutionDetermination determination(std::move(offered), current, local);
        return std::pair{determination.BestFitIndex(), determination.BestRatingIndex()};
    };
    EXPECT_EQ(pick({{1024, 768}, {1280, 800}, {1280, 800}}, {1282, 803}), (std::pair{2, 2}));
    EXPECT_EQ(pick({{1024, 768}, {1280, 800}}, {1290, 800}), (std::pair{-1, 1}));
    // Equally far from the local screen: the earlier one.
    EXPECT_EQ(pick({{1270, 800}, {1290, 800}}, {0, 0}), (std::pair{-1, 0}));
    EXPECT_EQ(pick({}, {1280, 800}), (std::pair{-1, -1}));
}

TEST_F(ClientViewControllerTest, SystemKeyCombinationsNeedTheAccessibilityPermission)
{
    rdplatform::ScopedManualClock clock;
    mode->trusted = false;
    SetSendSystemKeys(true);
    const auto controller = Make(3);
    EXPECT_FALSE(SendSystemKeys()) << "switched off without the permission";

    controller->ToggleSendSystemKeyCombinations();
    EXPECT_FALSE(SendSystemKeys());
    EXPECT_EQ(mode->prompts, 1);
    EXPECT_TRUE(controller->IsHotKeyTimerRunning());
    clock.Advance(1000);
    controller->HotKeyTimerCallback();
    EXPECT_FALSE(SendSystemKeys());
    mode->trusted = true;
    clock.Advance(1000);
    controller->HotKeyTimerCallback();
    EXPECT_TRUE(SendSystemKeys()) << "granted while polling";
    EXPECT_FALSE(controller->IsHotKeyTimerRunning());
    EXPECT_EQ(mode->pushes, 1);

    controller->ViewDidResignKey();
    EXPECT_EQ(mode->pops, 1);
    controller->ViewDidBecomeKey();
    EXPECT_EQ(mode->pushes, 2);
    controller->ToggleSendSystemKeyCombinations();
    EXPECT_FALSE(SendSystemKeys());
    EXPECT_EQ(mode->pops, 2) << "switching off gives the hot keys back";
}

TEST_F(ClientViewControllerTest, PollingForThePermissionEndsAfterAMinute)
{
    rdplatform::ScopedManualClock clock;
    mode->trusted = false;
    const auto controller = Make(5);
    controller->ToggleSendSystemKeyCombinations();
    clock.Advance(59000);
    controller->HotKeyTimerCallback();
    EXPECT_TRUE(controller->IsHotKeyTimerRunning());
    clock.Advance(1000);
    controller->HotKeyTimerCallback();
    EXPECT_FALSE(controller->IsHotKeyTimerRunning());
    mode->trusted = true;
    controller->HotKeyTimerCallback();
    EXPECT_FALSE(SendSystemKeys());
}

} // namespace

namespace {

TEST_F(ClientViewControllerTest, SessionMessagesAndTheKeyCombinationsQuestion)
{
    rdtest::ScopedDialogViews dialogs;
    auto controller = Make(3);
    controller->ShowCannotGrabScreenMessage();
    controller->ShowStoppedCastMessage();
    ASSERT_EQ(dialogs.views->boxes.size(), 2u);
    EXPECT_EQ(dialogs.views->boxes[0].message, L"IDS_CANNOTGRABSCREEN");
    EXPECT_EQ(dialogs.views->boxes[1].message, L"IDS_RS_ANDROID_SCREENSHARING_STOPPED");
    controller->HideCannotGrabScreenMessage();
    EXPECT_EQ(dialogs.views->closedBoxes, 1);

    controller->ShouldSendKeyCombinations();
    controller->ShouldSendKeyCombinations();
    ASSERT_EQ(dialogs.views->boxes.size(), 3u) << "one question at a time";
    const auto& question = dialogs.views->boxes[2];
    EXPECT_EQ(question.message, L"IDS_FORWARD_KEYS");
    EXPECT_EQ(question.suppressionKey, L"MsgBoxDontShow\\KeyInfoDialog");
    question.result(rdshared::IMessageBox::DefaultButton, false);
    EXPECT_TRUE(defaults->boolForKey(rdshared::UserSettingsKeys::KeyboardSendKeyCombinations));
    controller->ShouldSendKeyCombinations();
    ASSERT_EQ(dialogs.views->boxes.size(), 4u);
    dialogs.views->boxes[3].result(rdshared::IMessageBox::AlternateButton, false);
    EXPECT_FALSE(defaults->boolForKey(rdshared::UserSettingsKeys::KeyboardSendKeyCombinations));

    controller.reset();
    EXPECT_EQ(dialogs.views->closedBoxes, 2) << "the stopped-cast message goes with the content";
}

} // namespace
