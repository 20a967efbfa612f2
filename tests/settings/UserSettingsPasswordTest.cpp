#include "settings/UserSettings.h"

#include "core/ModuleType.h"
#include "session/CSRPPasswordHelper.h"
#include "settings/SettingsDomainPersistent.h"
#include "settings/UserSettingsKeys.h"
#include "support/FakeInterProcess.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace usersettingspasswordtest {
namespace {

namespace K = rdshared::UserSettingsKeys;
using rdhelper::ByteArrayTuple;
using rdclientbase::StoredSRPPassword;

ByteArrayTuple Bytes(const std::vector<uint8_t>& bytes)
{
    auto tuple = ByteArrayTuple::Allocate(static_cast<uint32_t>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), tuple.data.get());
    return tuple;
}

// The packed record of a 1-byte verifier and a 2-byte salt.
ByteArrayTuple Packed(uint8_t verifier, uint8_t salt1, uint8_t salt2)
{
    return Bytes({1, 0, 0, 0, verifier, 2, 0, 0, 0, salt1, salt2});
}

struct Record {
    ByteArrayTuple salt;
    ByteArrayTuple verifier;
    bool operator==(const Record&) const = default;
};

Record Of(const StoredSRPPassword& password)
{
    return {password.salt, password.verifier};
}

class UserSettingsPasswordTest : public testing::Test {
protected:
    void SetUp() override
    {
        rdhelper::SetModuleType(1);
        rdhelper::SettingsDomainPersistent::SetRootUserTestForTesting([] { return false; });
        rdshared::UserSettingsInstance.Set(settings);
        rdshared::InterProcessSharedInstance.Set(link);
    }
    void TearDown() override
    {
        rdshared::InterProcessSharedInstance.Reset();
        rdshared::UserSettingsInstance.Reset();
        rdshared::UserSettings::SetUserRightsForTesting({});
        rdhelper::SettingsDomainPersistent::SetRootUserTestForTesting({});
    }

    void Set(const std::wstring& key, const rdhelper::PropertyValue& value)
    {
        settings->SetValue(key, value, false, rdhelper::ChangedByLogic);
    }
    static void Users(uint32_t current, int64_t console)
    {
        rdshared::UserSettings::SetUserRightsForTesting(
            {nullptr, nullptr, [current] { return current; }, [console] { return console; }});
    }
    int Logged(const std::string& marker, const std::string& text) const
    {
        return rdtest::CountContaining(log.Lines(), marker + text);
    }

    rdtest::LogCapture log;
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<rdtest::FakeInterProcess> link = std::make_shared<rdtest::FakeInterProcess>(
        rdinterprocessbase::InterProcessBase::ProcessTypeGUI, 0xfff);
};

TEST_F(UserSettingsPasswordTest, NoRecordGivesTheEmptyResultWithTheFittingLine)
{
    EXPECT_EQ(Of(rdshared::UserSettings::GetDynamicPassword()), Record{});
    EXPECT_EQ(Logged("+  ", "UserSettings::GetDynamicPassword: no dynamic password set"), 1);
    EXPECT_EQ(Logged("", "dynamic password empty"), 0);

    Set(K::SessionPasswordText, std::wstring(L"123456"));
    EXPECT_EQ(Of(rdshared::UserSettings::GetDynamicPassword()), Record{});
    EXPECT_EQ(Logged("!! ", "UserSettings::GetDynamicPassword: dynamic password empty"), 1);
}

TEST_F(UserSettingsPasswordTest, StoredRecordIsUnpackedOrRefused)
{
    struct Case {
        ByteArrayTuple stored;
        Record expected;
    };
    const Case cases[] = {
        {Packed(9, 7, 8), {Bytes({7, 8}), Bytes({9})}},
        {Bytes({1, 0, 0, 0, 9, 0, 0}), {}},                        // 7 bytes
        {Bytes({1, 0, 0, 0, 9, 2, 0, 0, 0, 7, 8, 0}), {}},        // a byte left over
        {Bytes({1, 0, 0, 0, 9, 3, 0, 0, 0, 7, 8}), {}},           // the salt runs past the end
        {Bytes({0xff, 0xff, 0xff, 0xff, 9, 2, 0, 0, 0, 7, 8}), {}},  // so does the verifier
    };
    int refused = 0;
    for (const Case& c : cases) {
        Set(K::SessionPasswordData, c.stored);
        EXPECT_EQ(Of(rdshared::UserSettings::GetDynamicPassword()), c.expected) << c.stored.length;
        refused += c.expected == Record{} ? 1 : 0;
    }
    EXPECT_EQ(Logged("!! ", "UserSettings.GetDynamicPassword: password could not be deserialized"), refused);
}

TEST_F(UserSettingsPasswordTest, PredefinedPasswordWinsAndIsCopiedForTheConsoleUser)
{
    Set(K::SessionPasswordData, Packed(1, 2, 3));
    Set(K::SessionPasswordText, std::wstring(L"stored"));
    Set(L"Predefined_Session_Password_Data", Packed(4, 5, 6));
    Set(L"Predefined_Session_Password_Text", std::wstring(L"predefined"));
    const Record predefined{Bytes({5, 6}), Bytes({4})};

    Users(1000, 1001);
    link->sent.clear();
    EXPECT_EQ(Of(rdshared::UserSettings::GetDynamicPassword()), predefined);
    EXPECT_EQ(settings->GetByteArray(K::SessionPasswordData), Packed(1, 2, 3));
    EXPECT_EQ(settings->GetString(K::SessionPasswordText), L"stored");
    EXPECT_TRUE(link->sent.empty());

    Users(1000, 1000);
    EXPECT_EQ(Of(rdshared::UserSettings::GetDynamicPassword()), predefined);
    EXPECT_EQ(settings->GetByteArray(K::SessionPasswordData), Packed(4, 5, 6));
    EXPECT_EQ(settings->GetString(K::SessionPasswordText), L"predefined");
    // The copies are announced, to the service only.
    ASSERT_EQ(link->sent.size(), 2u);
    for (const auto& sent : link->sent)
        EXPECT_EQ(sent.destinationMask, rdinterprocessbase::InterProcessBase::ProcessTypeService);

    EXPECT_EQ(Logged("   ", "UserSettings::GetDynamicPassword: Predefined dynamic password is set (temp. SessionID = -1, "
                           "current SessionID = 1000, Console-SessionID = 1001)"),
              1);
    EXPECT_EQ(Logged("", "current SessionID = 1000, Console-SessionID = 1000)"), 1);

    // Now that both agree, nothing more is copied or logged.
    link->sent.clear();
    EXPECT_EQ(Of(rdshared::UserSettings::GetDynamicPassword()), predefined);
    EXPECT_TRUE(link->sent.empty());
    EXPECT_EQ(Logged("", "Predefined dynamic password is set"), 2);
}

TEST_F(UserSettingsPasswordTest, WithoutUserSettingsThereIsNoPasswordAndNoLine)
{
    rdshared::UserSettingsInstance.Reset();
    EXPECT_EQ(Of(rdshared::UserSettings::GetDynamicPassword()), Record{});
    EXPECT_EQ(Of(rdshared::UserSettings::GetCOVPassword()), Record{});
    EXPECT_EQ(Logged("", "UserSettings"), 0);
}

TEST_F(UserSettingsPasswordTest, FixedPasswordOnlyInTheCustomisedQuickSupportEdition)
{
    Set(L"COVPasswordData", Packed(4, 5, 6));
    for (uint32_t module : {1u, 2u, 11u, 12u}) {
        rdhelper::SetModuleType(module);
        EXPECT_EQ(Of(rdshared::UserSettings::GetCOVPassword()), Record{}) << module;
    }
    rdhelper::SetModuleType(3);
    EXPECT_EQ(Of(rdshared::UserSettings::GetCOVPassword()), (Record{Bytes({5, 6}), Bytes({4})}));

    Set(L"COVPasswordData", Bytes({1, 0, 0, 0, 4}));
    EXPECT_EQ(Of(rdshared::UserSettings::GetCOVPassword()), Record{});
    EXPECT_EQ(Logged("!! ", "UserSettings.GetCOVPassword: password could not be deserialized"), 1);
}

} // namespace
} // namespace usersettingspasswordtest
