// The account's option bits: the server's mask leaves nothing to store, the user's changes do,
// each change signals the bits it changed, and the readers give each bit its polarity.
#include "gui/buddy/AccountOptions.h"

#include <gtest/gtest.h>

#include <vector>

namespace accountoptionstest {
namespace {

using rdbuddytypes::AccountOptions;

TEST(AccountOptionsTest, ServerMaskAndUserChanges)
{
    AccountOptions options;
    std::vector<uint32_t> signalled;
    options.changed.connect([&](uint32_t bits) { signalled.push_back(bits); });
    options.Set(0x21, false);
    EXPECT_FALSE(options.IsModified());
    options.SetBits(0x21);
    options.SetBits(0x04);
    EXPECT_TRUE(options.IsModified());
    options.ClearBits(0x01);
    EXPECT_EQ(options.GetFlags(false), 0x24u);
    EXPECT_TRUE(options.IsModified());
    EXPECT_EQ(options.GetFlags(true), 0x24u);
    EXPECT_FALSE(options.IsModified());
    options.Set(0x24, false);
    EXPECT_EQ(signalled, (std::vector<uint32_t>{0x21, 0x04, 0x01}));
}

TEST(AccountOptionsTest, EachReaderHasItsPolarity)
{
    AccountOptions options;
    const auto readers = [&] {
        return std::vector<bool>{options.OnlyPartnersCanSeeMe(), options.OfflinePartnersInOwnGroup(),
                                 options.NotifyOnMessage(),      options.NotifyOnPartnerSignIn(),
                                 options.LogSessionToConsole(),  options.CommentAfterSession(),
                                 options.InfoViewAlertSectionShown()};
    };
    EXPECT_EQ(readers(), (std::vector<bool>{false, true, true, true, false, true, true}));
    options.Set(0xff, false);
    EXPECT_EQ(readers(), (std::vector<bool>{true, false, false, false, true, false, false}));
}

} // namespace
} // namespace accountoptionstest
