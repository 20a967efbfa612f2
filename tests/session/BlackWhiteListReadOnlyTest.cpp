#include "session/BlackWhiteListReadOnly.h"

#include "session/ClientSettingsKeys.h"
#include "settings/UserSettingsKeys.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

#include <memory>

namespace blackwhitelistreadonlytest {
namespace {

using rdshared::BlackWhiteListReadOnly;
namespace keys = rdclientbase::ClientSettingsKeys;

class BlackWhiteListReadOnlyTest : public testing::Test {
protected:
    BlackWhiteListReadOnlyTest() { rdshared::UserSettingsInstance.Set(settings); }
    ~BlackWhiteListReadOnlyTest() override { rdshared::UserSettingsInstance.Reset(); }

    void Set(const std::wstring& key, const rdhelper::PropertyValue& value)
    {
        settings->SetValue(key, value, true, rdhelper::ChangedByUser);
    }
    // Partner 100 and account 200 on the black list, company 300 and partner 400 on the white list.
    void FillLists()
    {
        Set(keys::kBlacklist, std::vector<std::wstring>{L"100", L"not a number"});
        Set(keys::kBlacklistBuddyAccountID, std::vector<int32_t>{200});
        Set(keys::kBlacklistBuddy, std::vector<std::wstring>{L"blocked account"});
        Set(keys::kWhitelist, std::vector<std::wstring>{L"4 00"});
        Set(keys::kWhitelistCompanyID, std::vector<int32_t>{300});
        Set(keys::kWhitelistCompany, std::vector<std::wstring>{L"company"});
    }

    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
};

TEST_F(BlackWhiteListReadOnlyTest, ActiveListDecides)
{
    FillLists();
    const struct {
        bool white;
        uint32_t mode, partner, account, company;
        bool allowed;
    } cases[] = {
        {false, 1, 100, 0, 0, false}, {false, 1, 101, 0, 0, true},  {false, 1, 101, 200, 0, false},
        {false, 1, 0, 0, 0, true},    {false, 9, 100, 0, 0, true},  {true, 1, 400, 0, 0, true},
        {true, 1, 401, 0, 300, true}, {true, 1, 401, 200, 0, false}, {true, 1, 0, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.white << " mode " << c.mode << " " << c.partner << "/" << c.account
                                        << "/" << c.company);
        Set(keys::kUseWhitelist, c.white);
        EXPECT_EQ(BlackWhiteListReadOnly::IsAllowed(c.mode, c.partner, c.account, L"name", c.company), c.allowed);
    }
    // Applied to meetings only when the setting says so.
    Set(keys::kUseWhitelist, false);
    Set(keys::kApply_Blacklist_Or_Whitelist_On_Meeting, true);
    EXPECT_FALSE(BlackWhiteListReadOnly::IsAllowed(9, 100, 0, L"", 0));
}

TEST_F(BlackWhiteListReadOnlyTest, AccountOrCompanyEntriesOfTheActiveList)
{
    EXPECT_FALSE(BlackWhiteListReadOnly::HasAccountOrCompanyEntries());
    FillLists();
    EXPECT_TRUE(BlackWhiteListReadOnly::HasAccountOrCompanyEntries());
    Set(keys::kWhitelistCompanyID, std::vector<int32_t>{});
    Set(keys::kUseWhitelist, true);
    // A company known only by its name has no ID to match.
    EXPECT_FALSE(BlackWhiteListReadOnly::HasAccountOrCompanyEntries());
    EXPECT_EQ(BlackWhiteListReadOnly::ActiveEntries(*settings).size(), 2u);
}

} // namespace
} // namespace blackwhitelistreadonlytest
