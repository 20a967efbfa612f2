// The local user's names: the account of the user database, the name test, and the rules that
// choose the meeting and remote-control names from the settings, falling through to the account.
#include "session/CCurrentUserInfo.h"

#include "core/TextConversion.h"
#include "platform/UserAccount.h"
#include "settings/UserSettingsKeys.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace ccurrentuserinfotest {
namespace {

namespace K = rdshared::UserSettingsKeys;
using namespace rdshared;

class FixedUser : public CUserInfo {
public:
    FixedUser(std::wstring shortName, std::wstring fullName) : m_short(std::move(shortName)), m_full(std::move(fullName))
    {
    }
    std::wstring GetUserName() const override { return m_short; }
    std::wstring GetFullUserName() const override { return m_full; }
    std::wstring GetUserPictureName() const override { return {}; }

private:
    std::wstring m_short;
    std::wstring m_full;
};

TEST(CCurrentUserInfo, AccountComesFromTheUserDatabase)
{
    const auto user = CreateCurrentUserInfo();
    EXPECT_EQ(user->GetUserName(), rdhelper::Utf8ToWString(rdplatform::UserNameOfUser(::getuid())));
    EXPECT_EQ(user->GetUserPictureName(), L"");
}

TEST(CCurrentUserInfo, UsableNames)
{
    EXPECT_TRUE(IsUsableUserName(L"Al"));
    EXPECT_TRUE(IsUsableUserName(L"-- Anna --"));
    EXPECT_FALSE(IsUsableUserName(L"A"));
    EXPECT_FALSE(IsUsableUserName(L""));
    EXPECT_FALSE(IsUsableUserName(L"System Administrator"));
    EXPECT_TRUE(IsUsableUserName(L"system administrator"));
    EXPECT_FALSE(IsUsableUserName(L"..  ,;\t!"));
}

class DefaultNames : public ::testing::Test {
protected:
    void Set(const wchar_t* key, const rdhelper::PropertyValue& value)
    {
        settings.SetValue(key, value, true, rdhelper::ChangedByUser);
    }
    std::wstring Meeting(const CUserInfo& user) { return GetFirstDefaultMeetingName(&settings, user); }

    rdtest::TestUserSettings settings;
    FixedUser account{L"anna", L"Anna Bell"};
};

TEST_F(DefaultNames, MeetingNameFallsThroughToTheAccount)
{
    Set(K::Meeting_UserName, std::wstring(L"X"));
    EXPECT_EQ(Meeting(account), L"X");
    Set(K::Meeting_UserName, std::wstring(L"System Administrator"));
    EXPECT_EQ(Meeting(account), L"Anna Bell");
    EXPECT_EQ(Meeting(FixedUser(L"anna", L"?")), L"anna");
    EXPECT_EQ(Meeting(FixedUser(L"a", L"")), L"a");

    Set(K::Meeting_UserName, std::wstring());
    Set(K::Username, std::wstring(L"Bo"));
    EXPECT_EQ(Meeting(account), L"Bo");
    Set(K::Username, std::wstring(L"B"));
    EXPECT_EQ(Meeting(account), L"Anna Bell");
    Set(K::Username, std::wstring(L" .,; "));
    EXPECT_EQ(Meeting(account), L"Anna Bell");
}

TEST_F(DefaultNames, SecondMeetingNameIsTheStoredOne)
{
    EXPECT_EQ(GetSecondDefaultMeetingName(&settings), L"");
    Set(K::Meeting_UserName, std::wstring(L"System Administrator"));
    EXPECT_EQ(GetSecondDefaultMeetingName(&settings), L"System Administrator");
}

TEST_F(DefaultNames, RemoteControlNamePrefersTheSignedInAccount)
{
    Set(K::BuddyDisplayName, std::wstring());
    Set(K::BuddyLoginName, std::wstring(L"anna@example.org"));
    Set(K::Username, std::wstring(L"Local"));
    EXPECT_EQ(GetFirstDefaultRemoteControlName(&settings), L"Local");
    Set(K::BuddyLoginState, true);
    EXPECT_EQ(GetFirstDefaultRemoteControlName(&settings), L"anna@example.org");
    Set(K::BuddyDisplayName, std::wstring(L"Anna B."));
    EXPECT_EQ(GetFirstDefaultRemoteControlName(&settings), L"Anna B.");
    Set(K::BuddyLoginState, false);
    Set(K::Username, std::wstring());
    EXPECT_EQ(GetFirstDefaultRemoteControlName(&settings), L"");
}

TEST(CCurrentUserInfo, NoSettingsReadAsEmpty)
{
    EXPECT_EQ(GetSecondDefaultMeetingName(nullptr), L"");
    EXPECT_EQ(GetFirstDefaultRemoteControlName(nullptr), L"");
    EXPECT_EQ(GetFirstDefaultMeetingName(nullptr, FixedUser(L"anna", L"Anna Bell")), L"Anna Bell");
}

} // namespace
} // namespace ccurrentuserinfotest
