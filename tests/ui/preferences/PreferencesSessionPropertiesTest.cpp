// The session preferences: the quality's five keys read, written in order and enforced by any one
// of them, and an access control pulled, pushed and compared through its wrapper.
#include "ui/preferences/PreferencesSessionProperties.h"

#include "settings/RDUserDefaults.h"
#include "settings/RDUserDefaultsResolver.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "support/ScratchFolder.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace preferencessessionpropertiestest {
namespace {

using rdgui::PreferencesAccessControlProperty;
using rdgui::PreferencesQualityProperty;
using rdgui::QualityPreference;

class EnforcingUserSettings : public rdtest::TestUserSettings {
public:
    bool IsEnforced(const std::wstring& key) const override { return enforced.count(key) != 0 || TestUserSettings::IsEnforced(key); }
    std::set<std::wstring> enforced;
};

class PreferencesSessionPropertiesTest : public testing::Test {
protected:
    PreferencesSessionPropertiesTest()
    {
        rdshared::UserSettingsInstance.Set(settings);
        defaults->addSettingsResolver(rdhelper::RDUserDefaultsResolver::userDefaultsResolverWithSettings(settings));
    }
    ~PreferencesSessionPropertiesTest() override
    {
        rdhelper::RDUserDefaults::resetRDUserDefaults();
        rdshared::UserSettingsInstance.Reset();
    }

    rdtest::ScopedConfigFolders folders;
    const std::shared_ptr<EnforcingUserSettings> settings = std::make_shared<EnforcingUserSettings>();
    const std::shared_ptr<rdhelper::RDUserDefaults> defaults = rdhelper::RDUserDefaults::rdUserDefaults();
    const PreferencesQualityProperty::Keys keys{L"Remote_QualityMode", L"Remote_Colors",
                                                   L"Remote_Compression", L"Remote_UseHooks", L"Remote_UseAeroGlass"};
};

TEST_F(PreferencesSessionPropertiesTest, TheQualityIsReadFromFiveKeysAndWrittenBackToThem)
{
    defaults->setInteger(3, keys.qualityMode);
    defaults->setUnsignedInteger(16, keys.bitsPerPixel);
    defaults->setUnsignedInteger(70, keys.compression);
    defaults->setBool(true, keys.useHooks);
    defaults->setBool(false, keys.useAero);
    const auto property = PreferencesQualityProperty::qualityPreferenceWithKeys(keys);
    property->reload();
    EXPECT_EQ(property->propertyValue(), (QualityPreference{3, 16, 70, false, true}));
    EXPECT_FALSE(property->isModified());

    // The mode alone makes it modified.
    QualityPreference edited = property->propertyValue();
    edited.mode = 1;
    property->setPropertyValue(edited);
    EXPECT_TRUE(property->isModified());
    edited.bitsPerPixel = 32;
    edited.quality = 90;
    edited.aeroUsed = true;
    edited.hooksUsed = false;
    property->setPropertyValue(edited);
    property->commit();
    EXPECT_FALSE(property->isModified());
    EXPECT_EQ(defaults->integerForKey(keys.qualityMode), 1);
    EXPECT_EQ(defaults->unsignedIntegerForKey(keys.bitsPerPixel), 32u);
    EXPECT_EQ(defaults->unsignedIntegerForKey(keys.compression), 90u);
    EXPECT_TRUE(defaults->boolForKey(keys.useAero));
    EXPECT_FALSE(defaults->boolForKey(keys.useHooks));
}

TEST_F(PreferencesSessionPropertiesTest, AnyOfTheQualitysKeysEnforcedClosesIt)
{
    for (const std::wstring& key : {keys.qualityMode, keys.compression, keys.useAero}) {
        settings->enforced = {key};
        const auto property = PreferencesQualityProperty::qualityPreferenceWithKeys(keys);
        EXPECT_TRUE(property->isEnforced());
        EXPECT_FALSE(property->isEnabled());
    }
    settings->enforced.clear();
    EXPECT_TRUE(PreferencesQualityProperty::qualityPreferenceWithKeys(keys)->isEnabled());
}

// A wrapper whose record is a number in a shared store.
class CountingAccessControl : public rdgui::AccessControlWrapping {
public:
    CountingAccessControl(std::shared_ptr<int> stored, std::vector<std::wstring> keys)
        : m_stored(std::move(stored)), m_keys(std::move(keys))
    {
    }
    void pullAccessControls() override
    {
        type = *m_stored;
        ++pulls;
    }
    void pushAccessControls() override { *m_stored = type; }
    bool isEqualToAccessControl(const AccessControlWrapping& other) const override
    {
        return type == static_cast<const CountingAccessControl&>(other).type;
    }
    bool isCustom() const override { return type == 3; }
    std::vector<std::wstring> keysAffectingEnforced() const override { return m_keys; }
    std::unique_ptr<AccessControlWrapping> copy() const override
    {
        auto copied = std::make_unique<CountingAccessControl>(m_stored, m_keys);
        copied->type = type;
        return copied;
    }

    int type = 0;
    int pulls = 0;

private:
    std::shared_ptr<int> m_stored;
    std::vector<std::wstring> m_keys;
};

TEST_F(PreferencesSessionPropertiesTest, AnAccessControlIsPulledComparedAndPushedThroughItsWrapper)
{
    const auto stored = std::make_shared<int>(1);
    const auto wrapper =
        std::make_shared<CountingAccessControl>(stored, std::vector<std::wstring>{L"AccessControl\\AC_Client_AccessControlType",
                                                                   L"AccessControl\\AC_Client_Custom_FileTransferAccess"});
    const auto property = PreferencesAccessControlProperty::accessControlPreferenceWithAccessControl(wrapper);
    property->reload();
    EXPECT_EQ(wrapper->type, 1);
    EXPECT_FALSE(property->isModified());
    int edits = 0;
    property->ConnectChanged([&](const std::string& what) { edits += what == "modified"; });
    wrapper->type = 3;
    property->propertyValueEdited();
    EXPECT_TRUE(property->isModified());
    EXPECT_GE(edits, 1);
    property->commit();
    EXPECT_EQ(*stored, 3);
    EXPECT_FALSE(property->isModified());
    EXPECT_EQ(wrapper->pulls, 2) << "commit reloads";

    // Any one of the wrapper's keys locks it.
    settings->enforced = {L"AccessControl\\AC_Client_Custom_FileTransferAccess"};
    EXPECT_TRUE(PreferencesAccessControlProperty::accessControlPreferenceWithAccessControl(wrapper)->isEnforced());
}

TEST(AccessControlButtonTextTest, TheButtonSaysWhetherTheControlIsCustom)
{
    EXPECT_EQ(rdgui::AccessControlButtonText(true), L"Configure…");
    EXPECT_EQ(rdgui::AccessControlButtonText(false), L"Details…");
    EXPECT_NE(rdgui::AccessControlButtonTooltip(true), rdgui::AccessControlButtonTooltip(false));
}

} // namespace
} // namespace preferencessessionpropertiestest
