#include "session/ClientFeatureFlags.h"

#include "core/BaseFeatureFlags.h"
#include "core/ModuleType.h"
#include "session/ClientPlatformAnswers.h"
#include "session/ClientSettings.h"
#include "session/ConnectionMode.h"
#include "session/EditionTag.h"
#include "settings/Property.h"

#include <gtest/gtest.h>

using namespace rdclientbase;

namespace clientfeatureflagstest {
namespace {

class ClientFeatureFlagsTest : public testing::Test {
protected:
    void TearDown() override { rdhelper::SetModuleType(1); }
};

TEST_F(ClientFeatureFlagsTest, BaseMaskFollowsTheEdition)
{
    const std::pair<uint32_t, uint32_t> cases[] = {
        {1, 0x3EF7BDD}, {4, 0x3EF7BDD}, {24, 0x3EF7BDD}, {2, 0xEF7BDD},  {3, 0xEF7BDD},
        {10, 0xEF7B9C}, {11, 0xEF7B9C}, {20, 0xEF7B9C},  {21, 0x3EF7BDD},
    };
    for (const auto& [module, mask] : cases) {
        rdhelper::SetModuleType(module);
        EXPECT_EQ(rdhelper::GetBaseClientFeatureFlags(), mask) << module;
    }
}

TEST_F(ClientFeatureFlagsTest, SettingsAdjustTheClientMaskAtEveryCall)
{
    struct Case {
        uint32_t module;
        bool hideOnline, chat, managed;
        uint32_t added, removed;
    };
    const Case cases[] = {
        {1, false, true, false, 0, 0},
        {1, true, false, false, kFeatureHideOnlineState, kFeatureChatToThisMachine},
        {1, false, true, true, kFeatureIsManagedDevice, 0},
        // Without bit 0x2000000 in the base a managed device announces nothing more.
        {2, false, true, true, 0, 0},
        {10, true, false, true, kFeatureHideOnlineState, 0},  // the quick-join base has no 0x40
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.module << c.hideOnline << c.chat << c.managed);
        rdhelper::SetModuleType(c.module);
        ClientSettings settings(rdhelper::MachineDomainFlags, {});
        const uint32_t base = rdhelper::GetBaseClientFeatureFlags();
        EXPECT_EQ(GetClientFeatureFlags(settings), base);
        settings.SetProperty(L"HideOnlineStateOfRD", c.hideOnline, false, rdhelper::ChangedByUser);
        settings.SetProperty(L"ChatToThisMachine", c.chat, false, rdhelper::ChangedByUser);
        settings.SetProperty(L"IsManagedDevice", c.managed, false, rdhelper::ChangedByUser);
        EXPECT_EQ(GetClientFeatureFlags(settings), (base | c.added) & ~c.removed);
    }
}

TEST_F(ClientFeatureFlagsTest, ExtendedMaskNeverOffersThePlatformBit)
{
    ClientSettings settings(rdhelper::MachineDomainFlags, {});
    EXPECT_EQ(GetExtendedFeatureFlags(settings, true) & kExtendedFeaturePlatformDependent, 0u);
    EXPECT_EQ(GetExtendedFeatureFlags(settings, false), GetExtendedFeatureFlags(settings, true));
    EXPECT_FALSE(PlatformOffersExtendedFeature7(true));
    EXPECT_TRUE(PlatformFillsDefaultStreamRights());
}

TEST_F(ClientFeatureFlagsTest, ConnectionModeNames)
{
    struct Case {
        int32_t mode;
        const wchar_t* flagSet;
        const wchar_t* flagClear;
    };
    const Case cases[] = {
        {1, L"RemoteControl", L"RemoteSupport"}, {10, L"RemoteControl", L"RemoteSupport"},
        {5, L"Filetransfer", L"Filetransfer"},  {6, L"VPN", L"VPN"},
        {7, L"", L"SessionPlayer"},             {9, L"Meeting", L"Meeting"},
        {0, L"Unknown", L"Unknown"},            {2, L"Unknown", L"Unknown"},
        {3, L"Unknown", L"Unknown"},            {4, L"Unknown", L"Unknown"},
        {8, L"Unknown", L"Unknown"},            {11, L"Unknown", L"Unknown"},
        {-1, L"Unknown", L"Unknown"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ConnectionModeToString(c.mode, true), c.flagSet) << c.mode;
        EXPECT_EQ(ConnectionModeToString(c.mode, false), c.flagClear) << c.mode;
    }
}

TEST_F(ClientFeatureFlagsTest, EditionTagsBothWays)
{
    const std::pair<uint32_t, const wchar_t*> tags[] = {
        {1, L"RD"},    {2, L"RDOV"},   {3, L"RDOVC"},    {4, L"RDH"},    {5, L"RDP"},   {6, L"RDNI"},   {10, L"RDPQ"},
        {11, L"RDPQC"}, {12, L"RDHC"}, {17, L"RDCL"},  {20, L"MobF_PQ"}, {23, L"App_KW"}, {24, L"RDC"}, {25, L"RDMSDK"},
    };
    for (const auto& [module, tag] : tags) {
        EXPECT_EQ(EditionTagOfModule(module), tag) << module;
        EXPECT_EQ(ModuleNumberFromEditionTag(tag), module) << module;
    }
    for (const uint32_t lacking : {0u, 7u, 8u, 9u, 13u, 16u, 18u, 19u, 22u, 26u, 99u})
        EXPECT_EQ(EditionTagOfModule(lacking), L"RD") << lacking;
    EXPECT_EQ(EditionTagOfModule(21), L"RDOV");
    EXPECT_EQ(ModuleNumberFromEditionTag(L"RDOV"), 2u);
    EXPECT_EQ(ModuleNumberFromEditionTag(L"rdov"), 0u);
    EXPECT_EQ(ModuleNumberFromEditionTag(L""), 0u);

    rdhelper::SetModuleType(21);
    EXPECT_EQ(GetEditionTag(), L"RDOV");
    rdhelper::SetModuleType(11);
    EXPECT_EQ(GetEditionTag(), L"RDPQC");

    EXPECT_TRUE(IsOrvatineEditionTag(L"RDOV"));
    EXPECT_TRUE(IsOrvatineEditionTag(L"RDOVC"));
    EXPECT_FALSE(IsOrvatineEditionTag(L"RDPQ"));
    EXPECT_TRUE(IsPelloquinEditionTag(L"RDPQ"));
    EXPECT_TRUE(IsPelloquinEditionTag(L"RDPQC"));
    EXPECT_TRUE(IsPelloquinEditionTag(L"MobF_PQ"));
    EXPECT_FALSE(IsPelloquinEditionTag(L"RDOV"));
    EXPECT_FALSE(IsOrvatineEditionTag(L"XYZ"));
    EXPECT_FALSE(IsPelloquinEditionTag(L"XYZ"));
}

TEST_F(ClientFeatureFlagsTest, HomeDirectory)
{
    EXPECT_EQ(HomeDirectoryFor("root", "/root"), L"/");
    EXPECT_EQ(HomeDirectoryFor("alice", "/home/alice"), L"/home/alice/");
    EXPECT_EQ(HomeDirectoryFor("alice", "/home/alice/"), L"/home/alice/");
    EXPECT_EQ(HomeDirectoryFor("nobody", "/"), L"/");
    EXPECT_EQ(WideFromUtf8("gr\xc3\xbc\xc3\x9f"), L"gr\u00fc\u00df");

    const std::wstring home = GetHomeDirectory();
    ASSERT_FALSE(home.empty());
    EXPECT_EQ(home.back(), L'/');
}

} // namespace
} // namespace clientfeatureflagstest
