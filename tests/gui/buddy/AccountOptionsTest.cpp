// The account's option bits: the server's mask leaves nothing to store, the user's changes do,
// every change signals, bit 0 reaches the user setting only when it flips, and the readers give
// each bit its polarity.
#include "gui/buddy/AccountOptions.h"

#include "settings/UserSettingsKeys.h"
#include "support/ScratchFolder.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace accountoptionstest {
namespace {

using rdbuddytypes::AccountOptions;
using rdshared::UserSettingsKeys::Buddy_OnlyPartnersSeeMeAndSendMessages;

class AccountOptionsTest : public ::testing::Test {
protected:
    AccountOptionsTest()
    {
        rdshared::UserSettingsInstance.Set(settings);
        // Each change writes the setting before the signal, so a slot sees both.
        options.changed.connect([this] {
            seen.push_back(options.GetFlags(false));
            settingAtSignal.push_back(settings->GetBool(Buddy_OnlyPartnersSeeMeAndSendMessages));
        });
    }
    ~AccountOptionsTest() override { rdshared::UserSettingsInstance.Reset(); }

    rdtest::ScopedConfigFolders folders;
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    AccountOptions options;
    std::vector<uint32_t> seen;
    std::vector<bool> settingAtSignal;
};

TEST_F(AccountOptionsTest, ServerMaskUserChangesAndTheMirroredSetting)
{
    options.Set(0x21, false);
    EXPECT_FALSE(options.IsModified());
    // The same mask again signals, and must not rewrite the setting the user may have changed.
    settings->SetValue(Buddy_OnlyPartnersSeeMeAndSendMessages, false, false, rdhelper::ChangedByLogic);
    options.Set(0x21, false);
    EXPECT_FALSE(settings->GetBool(Buddy_OnlyPartnersSeeMeAndSendMessages));
    settings->SetValue(Buddy_OnlyPartnersSeeMeAndSendMessages, true, false, rdhelper::ChangedByLogic);

    options.SetBits(0x04);
    EXPECT_TRUE(options.IsModified());
    options.ClearBits(0x01);
    EXPECT_FALSE(settings->GetBool(Buddy_OnlyPartnersSeeMeAndSendMessages));
    EXPECT_EQ(options.GetFlags(false), 0x24u);
    EXPECT_TRUE(options.IsModified());
    EXPECT_EQ(options.GetFlags(true), 0x24u);
    EXPECT_FALSE(options.IsModified());

    EXPECT_EQ(seen, (std::vector<uint32_t>{0x21, 0x21, 0x25, 0x24}));
    EXPECT_EQ(settingAtSignal, (std::vector<bool>{true, false, true, false}));
}

TEST_F(AccountOptionsTest, EachReaderHasItsPolarityAndOtherBitsAreCarried)
{
    const auto readers = [&] {
        return std::vector<bool>{options.OnlyPartnersCanSeeMe(), options.OfflinePartnersInOwnGroup(),
                                 options.NotifyOnMessage(),      options.NotifyOnPartnerSignIn(),
                                 options.LogSessionToConsole(),  options.CommentAfterSession(),
                                 options.InfoViewAlertSectionShown()};
    };
    EXPECT_EQ(readers(), (std::vector<bool>{false, true, true, true, false, true, true}));
    options.Set(0xff, false);
    EXPECT_EQ(readers(), (std::vector<bool>{true, false, false, false, true, false, false}));
    options.Set(0xf0010, false);
    options.SetBits(0x01);
    options.ClearBits(0x40);
    EXPECT_EQ(options.GetFlags(false), 0xf0011u);
}

} // namespace
} // namespace accountoptionstest
