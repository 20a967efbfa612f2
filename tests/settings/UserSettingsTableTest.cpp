#include "settings/UserSettings.h"

#include "core/ModuleType.h"
#include "core/TextConversion.h"
#include "settings/Property.h"
#include "settings/UserSettingsKeys.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

namespace K = rdshared::UserSettingsKeys;
using rdhelper::PropertyFlags;
using rdhelper::PropertyValue;

std::set<std::wstring> RegisteredKeys(const rdhelper::Settings& settings)
{
    std::set<std::wstring> keys;
    settings.ForEachProperty([&](const std::wstring& key, const auto&, const auto&) { keys.insert(key); }, false);
    return keys;
}

class UserSettingsTableTest : public testing::Test {
protected:
    void SetUp() override { rdhelper::SetModuleType(1); }
};

TEST_F(UserSettingsTableTest, EveryKeyIsRegisteredOnceAndNothingElseIsAdded)
{
    rdtest::TestUserSettings settings;
    rdclientbase::ClientSettings client(rdhelper::UserDomainFlags, {});
    const std::set<std::wstring> clientKeys = RegisteredKeys(client);
    std::set<std::wstring> userKeys = RegisteredKeys(settings);
    for (const std::wstring& key : clientKeys)
        userKeys.erase(key);
    // None of the user keys is a client key that the table would register a second time.
    for (const wchar_t* key : K::All)
        EXPECT_EQ(clientKeys.count(key), 0u) << rdhelper::WStringToUtf8(key);
    EXPECT_EQ(userKeys, std::set<std::wstring>(K::All.begin(), K::All.end()));
    EXPECT_EQ(userKeys.size(), 256u);
}

TEST_F(UserSettingsTableTest, RowsCarryTheirFlagsAndDefaults)
{
    rdtest::TestUserSettings settings;
    struct Row {
        const wchar_t* key;
        uint64_t flags;
        PropertyValue value;
    };
    const Row rows[] = {
        {K::SessionPasswordData, 0x0000012040000000, rdhelper::ByteArrayTuple()},
        {K::SessionPasswordText, 0x0000010840000000, std::wstring()},
        {K::BuddyLoginPWAES, 0x0000008840000602, std::wstring()},
        {K::BuddyLoginTokenSecretAES, 0x0000008840000602, std::wstring()},
        {K::Remote_Colors, 0x0000000220000002, int32_t(8)},
        {K::Pres_Colors, 0x0000000220000002, int32_t(32)},
        {K::Remote_Compression, 0x0000000220000002, int32_t(100)},
        {K::Pres_Compression, 0x0000000220000002, int32_t(90)},
        {K::ClientWindow_Mode, 0x0000000240000002, int32_t(-1)},
        {K::MultiMedia_AudioAGCMicOffset, 0x0000000210000002, int32_t(-2)},
        {K::MaxCacheSize, 0x0000000210000022, int32_t(536870912)},
        {K::MultiMedia_RemoteAudioHoldTime, 0x0000000280000022, int32_t(1500)},
        {K::MultiMedia_RemoteAudioAttack, 0x0000000210000022, int32_t(60)},
        {K::Current_Session_State, 0x0000000240000000, int32_t(3)},
        {K::ParticipantNominatedAsPresenter, 0x0000000480000000, int64_t(0)},
        {K::MRU, 0x0000004840000082, std::vector<std::wstring>()},
        {K::CM_SupportcaseLastDeleted, 0x0000004240000602, std::vector<int32_t>()},
        {K::Tile_Size, 0x0000000210000600, int32_t(128)},
        {K::Use_Interlacing, 0x0000001010000600, true},
        {K::ScreenSaverActive, 0x0000001040000062, false},
        {K::CGSSpontMeetingButtonShown, 0x0000001080000000, true},
        {K::AccessControl_AC_AllowOutgoingConnections, 0x0000001020000002, true},
        {K::Meeting_UserName, 0x0000000840001102, std::wstring()},
        {K::CM_PartnerToken, 0x0000000880000660, std::wstring()},
        // A meeting password is kept in the file encrypted, like the session password text.
        {K::PresentationPassword, 0x0000010820000002, std::wstring()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(rdhelper::WStringToUtf8(row.key));
        EXPECT_EQ(settings.GetPropertyFlags(row.key).ToUInt64(), row.flags);
        EXPECT_EQ(settings.GetDefaultValue(row.key), row.value);
        EXPECT_EQ(settings.GetValue(row.key), row.value);
    }
    EXPECT_EQ(settings.GetPropertyFlags(K::SessionPasswordData), (PropertyFlags{0x40000000, 0x120}));
    EXPECT_EQ(settings.GetPropertyFlags(K::BuddyLoginPWAES), (PropertyFlags{0x40000602, 0x88}));
}

TEST_F(UserSettingsTableTest, ComputedDefaultsFollowTheEditionAndThePresentationValues)
{
    rdtest::TestUserSettings settings;
    EXPECT_TRUE(settings.GetBool(K::Custom_UseHooks));
    EXPECT_FALSE(settings.GetBool(K::Custom_UseAeroGlass));
    EXPECT_TRUE(settings.GetBool(K::Custom_DisableGuiAnimations));
    EXPECT_EQ(settings.GetPropertyFlags(K::Custom_UseAeroGlass), (PropertyFlags{0x40000000, 0x10}));

    // Host editions are 4 and 12.
    for (const auto& [module, shown] : {std::pair{1u, true}, {2u, true}, {3u, true}, {4u, false}, {12u, false}}) {
        rdhelper::SetModuleType(module);
        EXPECT_EQ(rdtest::TestUserSettings().GetBool(K::MsgBoxDontShow_PasswordOnSessionEnd), shown) << module;
    }
}

TEST_F(UserSettingsTableTest, KeysDifferInFullAndWithCase)
{
    rdtest::TestUserSettings settings;
    EXPECT_EQ(settings.GetInt(K::Remote_QualityMode), 0);
    EXPECT_EQ(settings.GetInt(K::Pres_QualityMode), 1);
    EXPECT_EQ(settings.GetPropertyFlags(K::MRU_Meeting), (PropertyFlags{0x40000082, 0x48}));
    EXPECT_EQ(settings.GetPropertyFlags(K::MRU_Complete), (PropertyFlags{0x40000000, 0x48}));
    EXPECT_FALSE(settings.HasProperty(L"remote_colors"));
    EXPECT_EQ(settings.GetPropertyFlags(L"remote_colors").ToUInt64(), 0u);
    EXPECT_TRUE(settings.GetBool(K::AccessControl_AC_AllowOutgoingConnections));
    EXPECT_EQ(settings.GetInt(K::AccessControl_AC_Client_Custom_DisableRemoteImput), 0);
    EXPECT_FALSE(settings.GetBool(K::AccessControl_AC_Client_Custom_DisableRemoteInputAtStart));
}

} // namespace
