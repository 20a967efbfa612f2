// The hot-key manager's token: taken once however often it is activated, given back once,
// never without a token, and an untrusted process only asks for trust when told to.
#include "ui/remote/HotKeyManager.h"

#include "support/FakeHotKeyMode.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using rdgui::HotKeyManager;
using rdgui::HotKeyModeService;

using rdtest::FakeHotKeyMode;

class HotKeyManagerTest : public testing::Test {
protected:
    HotKeyManagerTest() { HotKeyModeService::Register(mode); }
    ~HotKeyManagerTest() override { HotKeyModeService::Register(nullptr); }

    std::shared_ptr<FakeHotKeyMode> mode = std::make_shared<FakeHotKeyMode>();
};

TEST_F(HotKeyManagerTest, ActivatingTwiceKeepsOneTokenThatDeactivatingGivesBack)
{
    auto manager = HotKeyManager::Create();
    EXPECT_TRUE(manager->TryActivatingAndShowDialog(false));
    const auto token = manager->DefaultHotKeyMode();
    EXPECT_TRUE(manager->TryActivatingAndShowDialog(true));
    EXPECT_EQ(mode->pushes, 1);
    EXPECT_EQ(manager->DefaultHotKeyMode(), token);

    manager->TryDeactivating();
    EXPECT_EQ(mode->pops, 1);
    EXPECT_EQ(mode->popped, token);
    EXPECT_FALSE(manager->DefaultHotKeyMode());
    manager->TryDeactivating();
    EXPECT_EQ(mode->pops, 1) << "nothing without a token";

    // Active again, and gone while active: the keyboard is given back.
    EXPECT_TRUE(manager->TryActivatingAndShowDialog(false));
    manager.reset();
    EXPECT_EQ(mode->pops, 2);
}

TEST_F(HotKeyManagerTest, WithoutTrustOrAGrabNothingIsHeld)
{
    mode->trusted = false;
    auto manager = HotKeyManager::Create();
    EXPECT_FALSE(manager->IsProcessTrusted());
    EXPECT_FALSE(manager->TryActivatingAndShowDialog(false));
    EXPECT_EQ(mode->prompts, 0);
    EXPECT_FALSE(manager->TryActivatingAndShowDialog(true));
    EXPECT_EQ(mode->prompts, 1);
    EXPECT_EQ(mode->pushes, 0);

    mode->trusted = true;
    mode->canPush = false;
    EXPECT_FALSE(manager->TryActivatingAndShowDialog(false));
    manager->TryDeactivating();
    EXPECT_EQ(mode->pops, 0);

    // No platform registered: never active.
    HotKeyModeService::Register(nullptr);
    EXPECT_FALSE(HotKeyManager::Create()->TryActivatingAndShowDialog(true));
}

} // namespace
