// The login key: the auto-login flags, what a persistent key keeps in the settings and in which
// order, and what a transient or read-only key leaves alone.
#include "gui/account/LoginKey.h"

#include "gui/account/LoginKeyStorageSettings.h"
#include "settings/UserSettingsKeys.h"
#include "support/LogCapture.h"
#include "support/ScratchFolder.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace loginkeytest {
namespace {

namespace K = rdshared::UserSettingsKeys;
using rdguibackend::Account::LoginToken;
using rdguibackend::Detail::LoginKey;
using rdguibackend::Detail::LoginKeyStorage;

// Remembers the keys written, in order.
class RecordingSettings : public rdtest::TestUserSettings {
public:
    void SetProperty(const std::wstring& key, const rdhelper::PropertyValue& value, bool doNotStore,
                     rdhelper::PropertyChangedBy changedBy) override
    {
        written.push_back(key);
        TestUserSettings::SetProperty(key, value, doNotStore, changedBy);
    }
    std::vector<std::wstring> written;
};

class LoginKeyTest : public testing::Test {
protected:
    LoginKeyTest()
    {
        rdshared::UserSettingsInstance.Set(settings);
        rdguibackend::SetLoginKeyStorage(std::make_shared<rdguibackend::Detail::LoginKeyStorageSettings>());
    }
    ~LoginKeyTest() override
    {
        LoginKeyStorage::SetStrategy(nullptr);
        rdshared::UserSettingsInstance.Reset();
    }

    void Set(const wchar_t* key, const rdhelper::PropertyValue& value)
    {
        settings->SetProperty(key, value, false, rdhelper::ChangedByLogic);
    }
    int Flags() const { return settings->GetInt(K::BuddyLoginFlags); }
    void StoreSecret(const std::wstring& password, const LoginToken& token)
    {
        Set(K::BuddyLoginPWAES, password);
        Set(K::BuddyLoginTokenAES, token.token);
        Set(K::BuddyLoginTokenSecretAES, token.tokenSecret);
        Set(K::BuddyLoginTokenID, int32_t(token.tokenId));
    }
    std::vector<std::wstring> StoredSecret() const
    {
        return {settings->GetString(K::BuddyLoginPWAES), settings->GetString(K::BuddyLoginTokenAES),
                settings->GetString(K::BuddyLoginTokenSecretAES),
                std::to_wstring(settings->GetInt(K::BuddyLoginTokenID))};
    }
    std::vector<std::wstring> SecretWrites() const
    {
        std::vector<std::wstring> keys;
        for (const std::wstring& key : settings->written)
            if (key == K::BuddyLoginPWAES || key == K::BuddyLoginTokenAES || key == K::BuddyLoginTokenSecretAES ||
                key == K::BuddyLoginTokenID)
                keys.push_back(key);
        return keys;
    }

    rdtest::ScopedConfigFolders folders;
    std::shared_ptr<RecordingSettings> settings = std::make_shared<RecordingSettings>();
};

TEST_F(LoginKeyTest, FlagGroupsAreSetAndClearedWhole)
{
    struct Case {
        int before;
        const char* change;
        int after;
        bool autoLogin;
        bool oneTime;
    };
    const Case cases[] = {
        {0x3f, "one-time off", 0x00, false, false}, {0x38, "one-time off", 0x00, false, false},
        {0x07, "one-time on", 0x07, true, false},   {0x00, "one-time on", 0x38, false, true},
        {0x07, "one-time off", 0x07, true, false},  {0x40, "one-time on", 0x78, false, true},
        {0x38, "auto on", 0x3f, false, true},       {0x3f, "auto off", 0x38, false, true},
        {0x00, "auto on", 0x07, true, false},       {0x01, "auto off", 0x00, false, false},
    };
    const auto key = std::make_shared<LoginKey>(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.change) + " from " + std::to_string(c.before));
        Set(K::BuddyLoginFlags, int32_t(c.before));
        const std::string change = c.change;
        if (change == "one-time on" || change == "one-time off")
            key->SetOneTimeAutoLogin(change == "one-time on");
        else
            key->SetAutoLoginEnabled(change == "auto on");
        EXPECT_EQ(Flags(), c.after);
        EXPECT_EQ(key->IsAutoLoginEnabled(), c.autoLogin) << "a pending one-time sign-in hides the permanent one";
        EXPECT_EQ(key->IsOneTimeAutoLogin(), c.oneTime);
    }
}

TEST_F(LoginKeyTest, TransientKeyTouchesNeitherNameNorSecretNorAutoLogin)
{
    Set(K::BuddyLoginName, std::wstring(L"stored@example.com"));
    StoreSecret(L"stored-pw", {});
    Set(K::BuddyLoginFlags, int32_t(0x3f));
    settings->written.clear();

    const auto key = std::make_shared<LoginKey>(true);
    EXPECT_EQ(key->GetLoginName(), L"");
    EXPECT_FALSE(key->HasPassword());
    key->SetLoginName(L"other@example.com");
    key->SetPassword(L"new-pw");
    key->SetToken({9, L"token", L"token-secret"});
    key->SetAutoLoginEnabled(false);
    key->SaveOrDeleteSecret();
    key->DeleteSecret();
    EXPECT_TRUE(settings->written.empty());
    EXPECT_EQ(key->GetLoginName(), L"other@example.com");
    EXPECT_FALSE(key->IsAutoLoginEnabled());
    EXPECT_FALSE(key->IsOneTimeAutoLogin());
    EXPECT_EQ(StoredSecret(), (std::vector<std::wstring>{L"stored-pw", L"", L"", L"0"}));

    // The one flag operation that works for any key.
    key->SetOneTimeAutoLogin(false);
    EXPECT_EQ(Flags(), 0);
}

TEST_F(LoginKeyTest, PersistentKeySavesItsSecretInOrderOrDeletesIt)
{
    StoreSecret(L"", {5, L"old-token", L"old-secret"});
    Set(K::BuddyLoginName, std::wstring(L"anna@example.com"));
    Set(K::BuddyLoginFlags, int32_t(0x07));
    const auto key = std::make_shared<LoginKey>(false);
    EXPECT_EQ(key->GetLoginName(), L"anna@example.com");
    EXPECT_TRUE(key->HasToken());
    EXPECT_EQ(key->GetToken().tokenSecret, L"old-secret");

    settings->written.clear();
    key->SetPassword(L"pw-1");
    EXPECT_EQ(SecretWrites(), (std::vector<std::wstring>{K::BuddyLoginPWAES, K::BuddyLoginTokenSecretAES,
                                                        K::BuddyLoginTokenAES, K::BuddyLoginTokenID}));
    EXPECT_EQ(StoredSecret(), (std::vector<std::wstring>{L"pw-1", L"", L"", L"0"}));
    EXPECT_TRUE(key->HasPassword());
    EXPECT_FALSE(key->HasToken());

    key->SetToken({12, L"token-12", L"secret-12"});
    EXPECT_FALSE(key->HasPassword());
    EXPECT_TRUE(key->HasToken());
    EXPECT_EQ(StoredSecret(), (std::vector<std::wstring>{L"", L"token-12", L"secret-12", L"12"}));
    EXPECT_EQ(std::make_shared<LoginKey>(false)->GetToken().token, L"token-12") << "a new key reads it back";

    // With both flag groups off a change removes what is stored.
    Set(K::BuddyLoginFlags, int32_t(0));
    settings->written.clear();
    key->SetPassword(L"pw-2");
    EXPECT_EQ(SecretWrites(), (std::vector<std::wstring>{K::BuddyLoginPWAES, K::BuddyLoginTokenSecretAES,
                                                        K::BuddyLoginTokenAES, K::BuddyLoginTokenID}));
    EXPECT_EQ(StoredSecret(), (std::vector<std::wstring>{L"", L"", L"", L"0"}));
    EXPECT_EQ(key->GetPassword(), L"pw-2");

    // A one-time sign-in saves as well; deleting the secret empties the key and the settings.
    Set(K::BuddyLoginFlags, int32_t(0x38));
    key->StorePassword(L"pw-3");
    EXPECT_EQ(StoredSecret()[0], L"pw-3");
    key->DeleteSecret();
    EXPECT_EQ(StoredSecret(), (std::vector<std::wstring>{L"", L"", L"", L"0"}));
    EXPECT_EQ(key->GetPasswordPlaceholder(), L"");
}

TEST_F(LoginKeyTest, PlaceholderAndReadOnlyLeaveTheSecretAlone)
{
    Set(K::BuddyLoginFlags, int32_t(0x07));
    const auto key = std::make_shared<LoginKey>(false);
    key->SetLoginName(L"anna@example.com");
    key->SetPassword(L"pw-1");
    ASSERT_EQ(key->GetPasswordPlaceholder(), L"**********");

    settings->written.clear();
    key->SetPassword(key->GetPasswordPlaceholder());
    key->SetLoginName(L"anna@example.com");
    EXPECT_TRUE(settings->written.empty()) << "the placeholder and a repeated name write nothing";
    EXPECT_EQ(key->GetPassword(), L"pw-1");

    key->SetReadOnly(true);
    key->SetLoginName(L"bert@example.com");
    key->SetAccountId(42);
    key->SetPassword(L"pw-2");
    key->SetToken({1, L"t", L"s"});
    key->SetAccountVisibility(1);
    EXPECT_TRUE(settings->written.empty());
    EXPECT_EQ(key->GetLoginName(), L"anna@example.com");
    EXPECT_EQ(key->GetAccountId(), 0u);
    EXPECT_EQ(key->GetPassword(), L"pw-1");
    EXPECT_EQ(key->GetAccountVisibility(), 3);

    // The account's own stores still work on a frozen key.
    key->StoreVisibility(2);
    key->StorePassword(L"pw-3");
    EXPECT_EQ(key->GetAccountVisibility(), 2);
    EXPECT_EQ(settings->GetString(K::BuddyLoginPWAES), L"pw-3");
}

TEST_F(LoginKeyTest, LoginDataNeedsAnIdentityAndASecret)
{
    const auto key = std::make_shared<LoginKey>(true);
    key->SetPassword(L"pw");
    EXPECT_FALSE(key->IsLoginDataAvailable()) << "a password without name or account ID";
    key->SetAccountId(42);
    EXPECT_TRUE(key->IsLoginDataAvailable());
    key->SetToken({0, L"token", L""});
    EXPECT_FALSE(key->HasToken()) << "a token without ID is no token";
    EXPECT_FALSE(key->IsLoginDataAvailable());
    key->SetToken({3, L"token", L""});
    EXPECT_TRUE(key->IsLoginDataAvailable());
    EXPECT_EQ(rdguibackend::Detail::AsLoginKey(key), key.get());
}

TEST_F(LoginKeyTest, SavingLogsWhichPartsAreEmptyButNeverTheSecret)
{
    rdtest::LogCapture log{0};
    Set(K::BuddyLoginFlags, int32_t(0x07));
    LoginKey(false).SetPassword(L"Unguessable-Pw-1");
    const std::string text = log.Text();
    EXPECT_NE(text.find("LoginKeyStorage::SaveToStorage: saving login secret: password empty:false token empty:true"),
              std::string::npos);
    EXPECT_EQ(text.find("Unguessable-Pw-1"), std::string::npos);
}

} // namespace
} // namespace loginkeytest
