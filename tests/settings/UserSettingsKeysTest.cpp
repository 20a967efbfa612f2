#include "settings/UserSettingsKeys.h"

#include "settings/UserSettings.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

namespace K = rdshared::UserSettingsKeys;

TEST(UserSettingsKeysTest, TableHoldsEveryKeyOnceInDefinitionOrder)
{
    const std::set<std::wstring> distinct(K::All.begin(), K::All.end());
    EXPECT_EQ(K::All.size(), 256u);
    EXPECT_EQ(distinct.size(), 256u);
    EXPECT_EQ(std::wstring(K::All.front()), L"SessionPasswordData");
    EXPECT_EQ(std::wstring(K::All[16]), L"Remote_Colors");
    EXPECT_EQ(std::wstring(K::All.back()), L"ForceMailTo");
}

TEST(UserSettingsKeysTest, TextsKeepTheirBackslashesAndSpellings)
{
    EXPECT_EQ(std::wstring(K::MultiMedia_VideoSrc_Mac), L"MultiMedia\\VideoSrc\\Mac");
    EXPECT_EQ(std::wstring(K::MultiMedia_AudioCodec), L"MultiMedia\\AudioCodec");
    EXPECT_EQ(std::wstring(K::AccessControl_AC_Client_Custom_DisableRemoteImput),
              L"AccessControl\\AC_Client_Custom_DisableRemoteImput");
    EXPECT_EQ(std::wstring(K::AccessControl_AC_Client_Custom_DisableRemoteInputAtStart),
              L"AccessControl\\AC_Client_Custom_DisableRemoteInputAtStart");
    EXPECT_EQ(std::wstring(K::MsgBoxDontShow_BuddyAddRemotebuddy), L"MsgBoxDontShow\\BuddyAddRemotebuddy");
    EXPECT_EQ(std::wstring(K::Permissions_Partner_Deny_Arrow), L"Permissions\\Partner\\Deny_Arrow");
    EXPECT_EQ(std::wstring(K::InteractionDefaults_Meeting_ID_Custom_SeeAllParticipantsAccess),
              L"InteractionDefaults\\Meeting_ID_Custom_SeeAllParticipantsAccess");
    EXPECT_EQ(std::wstring(K::VP8_MinBitRate), L"VP8_MinBitRate");
}

TEST(UserSettingsKeysTest, InstanceIsEmptyUntilPublished)
{
    EXPECT_FALSE(rdshared::UserSettingsInstance.Get());
}

} // namespace
