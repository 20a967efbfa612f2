#include "login/BlackWhiteListReadOnly.h"

#include "session/ClientSettingsKeys.h"
#include "settings/UserSettingsKeys.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

#include <memory>

namespace blackwhitelistreadonlytest {
namespace {

using rdshared::BlackWhiteListItem;
using rdshared::BlackWhiteListReadOnly;
namespace keys = rdclientbase::ClientSettingsKeys;

constexpr const char* kNotConverted = "Whitelist / Blacklist registry RDID entry could not be converted into number.";

class BlackWhiteListReadOnlyTest : public testing::Test {
protected:
    BlackWhiteListReadOnlyTest() { rdshared::UserSettingsInstance.Set(settings); }
    ~BlackWhiteListReadOnlyTest() override { rdshared::UserSettingsInstance.Reset(); }

    void Set(const std::wstring& key, const rdhelper::PropertyValue& value)
    {
        settings->SetValue(key, value, true, rdhelper::ChangedByUser);
    }
    // Black list: partners 100 and 2^31, account 200, a half account 250 without a name. White
    // list: partner 2^32 - 1 and company 300.
    void FillLists()
    {
        Set(keys::kBlacklist, std::vector<std::wstring>{L"100", L"12a", L"", L"2147483648", L"4294967296", L"1 2"});
        Set(keys::kBlacklistBuddyAccountID, std::vector<int32_t>{200, 250});
        Set(keys::kBlacklistBuddy, std::vector<std::wstring>{L"blocked account", L""});
        Set(keys::kWhitelist, std::vector<std::wstring>{L"4294967295"});
        Set(keys::kWhitelistCompanyID, std::vector<int32_t>{300});
        Set(keys::kWhitelistCompany, std::vector<std::wstring>{L"company"});
    }

    BlackWhiteListReadOnly list;
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
};

TEST_F(BlackWhiteListReadOnlyTest, ActiveListDecides)
{
    // Empty lists: the white list refuses everyone, the black list refuses no one.
    Set(keys::kUseWhitelist, true);
    EXPECT_FALSE(list.IsAllowed(1, 100, 0, L"", 0));
    Set(keys::kUseWhitelist, false);
    EXPECT_TRUE(list.IsAllowed(1, 100, 0, L"", 0));

    FillLists();
    const struct {
        bool white;
        uint32_t mode, partner, account, company;
        bool allowed;
    } cases[] = {
        {false, 1, 100, 0, 0, false},         {false, 1, 101, 0, 0, true},   {false, 1, 12, 0, 0, true},
        {false, 1, 2147483648u, 0, 0, false}, {false, 1, 0, 0, 0, true},     {false, 1, 101, 200, 0, false},
        {false, 1, 101, 250, 0, true},        {false, 9, 100, 0, 0, true},   {true, 1, 4294967295u, 0, 0, true},
        {true, 1, 401, 0, 300, true},         {true, 1, 401, 200, 0, false}, {true, 1, 0, 0, 0, false},
        {true, 9, 401, 0, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.white << " mode " << c.mode << " " << c.partner << "/" << c.account << "/"
                                        << c.company);
        Set(keys::kUseWhitelist, c.white);
        EXPECT_EQ(list.UseBlacklist(), !c.white);
        EXPECT_EQ(list.IsAllowed(c.mode, c.partner, c.account, L"name", c.company), c.allowed);
    }
    // Applied to meetings only when the setting says so.
    Set(keys::kUseWhitelist, false);
    Set(keys::kApply_Blacklist_Or_Whitelist_On_Meeting, true);
    EXPECT_TRUE(list.IsAppliedOnMeeting());
    EXPECT_FALSE(list.IsAllowed(9, 100, 0, L"", 0));
}

TEST_F(BlackWhiteListReadOnlyTest, ItemsInOrderWithoutMalformedEntries)
{
    rdtest::LogCapture log;
    FillLists();
    const std::vector<BlackWhiteListItem> items = list.GetItems(BlackWhiteListReadOnly::kBlacklist);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].GetPartnerID(), 100u);
    EXPECT_EQ(items[1].GetPartnerID(), 2147483648u);
    EXPECT_EQ(items[2].GetAccountID(), 200u);
    EXPECT_EQ(items[2].GetValidity(), BlackWhiteListItem::Complete);
    EXPECT_EQ(items[3].GetAccountID(), 250u);
    EXPECT_EQ(items[3].GetValidity(), BlackWhiteListItem::Partial);
    // "12a" and "1 2" are logged for the letter and for the conversion, 2^32 for the conversion.
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), kNotConverted), 5);

    // A name list longer than its ID list drops every entry of that kind, and only those.
    Set(keys::kBlacklistBuddy, std::vector<std::wstring>{L"a", L"b", L"c"});
    Set(keys::kBlacklistCompanyID, std::vector<int32_t>{300});
    Set(keys::kBlacklistCompany, std::vector<std::wstring>{L"company"});
    const std::vector<BlackWhiteListItem> unequal = list.GetItems(BlackWhiteListReadOnly::kBlacklist);
    ASSERT_EQ(unequal.size(), 3u);
    EXPECT_EQ(unequal[2].GetKind(), BlackWhiteListItem::Company);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "AccountID vector unequal size with buddy vector."), 1);
    EXPECT_FALSE(list.IsAllowed(1, 5, 0, L"", 300));
    EXPECT_TRUE(list.IsAllowed(1, 5, 200, L"", 0));
}

TEST_F(BlackWhiteListReadOnlyTest, AccountOrCompanyEntriesOfTheActiveList)
{
    EXPECT_FALSE(list.HasAccountOrCompanyEntries());
    FillLists();
    EXPECT_TRUE(list.HasAccountOrCompanyEntries());
    Set(keys::kUseWhitelist, true);
    EXPECT_TRUE(list.HasAccountOrCompanyEntries());
    // A company known only by its name has no ID to match.
    Set(keys::kWhitelistCompanyID, std::vector<int32_t>{});
    EXPECT_FALSE(list.HasAccountOrCompanyEntries());
}

TEST(BlackWhiteListPartnerID, WholeUnsignedRange)
{
    const struct {
        const wchar_t* text;
        std::optional<uint32_t> id;
    } cases[] = {
        {L"0", 0u},
        {L"007", 7u},
        {L"2147483647", 2147483647u},
        {L"2147483648", 2147483648u},
        {L"4294967295", 4294967295u},
        {L"4294967296", std::nullopt},
        {L"99999999999999999999", std::nullopt},
        {L"", std::nullopt},
        {L"12a", std::nullopt},
        {L"-1", std::nullopt},
        {L"+1", std::nullopt},
        {L" 1", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BlackWhiteListReadOnly::ParsePartnerID(c.text), c.id) << std::string(c.text, c.text + wcslen(c.text));
}

} // namespace
} // namespace blackwhitelistreadonlytest
