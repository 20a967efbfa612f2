// The user-defaults key table: 144 keys in their order, each the same text on both sides, and a
// value written on one side is read on the other under that text, nested keys included.
#include "ui/preferences/RDDefaultsValidation.h"

#include "core/TextConversion.h"
#include "gui/shell/UserSettingsGUI.h"
#include "settings/RDUserDefaults.h"
#include "settings/RDUserDefaultsResolver.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rddefaultsvalidationtest {
namespace {

using rdgui::RDDefaultsValidation;

TEST(RDDefaultsValidationTest, WalksTheKeysInTheirOrderWithTheSameTextOnBothSides)
{
    std::vector<std::wstring> walked;
    RDDefaultsValidation::validateDefaultsMapping([&](const std::wstring& defaultsKey, const std::wstring& settingsKey) {
        EXPECT_EQ(defaultsKey, settingsKey);
        walked.push_back(defaultsKey);
    });
    ASSERT_EQ(walked.size(), 144u);
    EXPECT_EQ(walked.front(), L"Always_Online");
    EXPECT_EQ(walked[4], L"MultiMedia\\VideoSrc\\Mac");
    EXPECT_EQ(walked[18], L"MonochromeIcon");
    EXPECT_EQ(walked[106], L"CGSComplexStatus");
    EXPECT_EQ(walked.back(), L"SendAlwaysCrashLogReport");
    // The default check walks the table without effect.
    RDDefaultsValidation::validateDefaultsMapping();
}

class DefaultsRoundTripTest : public testing::Test {
protected:
    DefaultsRoundTripTest()
    {
        defaults->addSettingsResolver(rdhelper::RDUserDefaultsResolver::userDefaultsResolverWithSettings(settings));
    }
    ~DefaultsRoundTripTest() override { rdhelper::RDUserDefaults::resetRDUserDefaults(); }

    rdtest::ScopedConfigFolders folders;
    const std::shared_ptr<rdgui::UserSettingsGUI> settings = std::make_shared<rdgui::UserSettingsGUI>();
    const std::shared_ptr<rdhelper::RDUserDefaults> defaults = rdhelper::RDUserDefaults::rdUserDefaults();
};

TEST_F(DefaultsRoundTripTest, BothSidesReachTheSameSettingUnderTheSameText)
{
    // Written through the user defaults, read by the settings object.
    defaults->setInteger(3, L"MultiMedia\\RemoteVideoQuality");
    EXPECT_EQ(settings->GetInt(L"MultiMedia\\RemoteVideoQuality"), 3);
    defaults->setBool(true, L"CtrlLeftMouseMeansRightMouse");
    EXPECT_TRUE(settings->GetBool(L"CtrlLeftMouseMeansRightMouse"));
    // Set in the settings object, read through the user defaults.
    settings->SetValue(L"AccessControl\\AC_Server_AccessControlType", int32_t(2), true, rdhelper::ChangedByLogic);
    EXPECT_EQ(defaults->integerForKey(L"AccessControl\\AC_Server_AccessControlType"), 2);
    settings->SetValue(L"BetterChatSplitterPos", int32_t(140), true, rdhelper::ChangedByLogic);
    EXPECT_EQ(defaults->integerForKey(L"BetterChatSplitterPos"), 140);
}

TEST_F(DefaultsRoundTripTest, EveryKeyOfTheTableIsASettingOfTheInterface)
{
    std::vector<std::string> missing;
    for (const wchar_t* key : RDDefaultsValidation::Keys())
        if (!settings->HasProperty(key))
            missing.push_back(rdhelper::WStringToUtf8(key));
    EXPECT_EQ(missing, std::vector<std::string>{});
}

} // namespace
} // namespace rddefaultsvalidationtest
