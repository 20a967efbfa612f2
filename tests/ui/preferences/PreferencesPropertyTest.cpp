// The preference properties: defaults of a new one, the validator walk, the administrator gate,
// following the stored value, the verify-only password kept as its verifier, and device choices
// repaired when the stored device is gone.
#include "ui/preferences/PreferencesDeviceProperties.h"
#include "ui/preferences/PreferencesObjectProperty.h"
#include "ui/preferences/PreferencesPasswordProperty.h"

#include "gui/shell/SRPPasswordWrapper.h"
#include "media/audio/AudioDevice.h"
#include "platform/UserDefaults.h"
#include "platform/audio/FakeAudioSystem.h"
#include "core/TextConversion.h"
#include "ui/preferences/PreferencesTestFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace preferencespropertytest {
namespace {

using rdgui::PasswordObfuscator;
using rdgui::PreferencesObjectProperty;
using rdgui::SRPPreferencesPasswordProperty;

class Answering : public rdgui::PreferencesValidator {
public:
    Answering(bool answer, std::vector<int>& asked, int name) : m_answer(answer), m_asked(asked), m_name(name) {}
    bool validateWithError(std::wstring* error) override
    {
        m_asked.push_back(m_name);
        if (!m_answer && error)
            *error = L"no " + std::to_wstring(m_name);
        return m_answer;
    }

private:
    bool m_answer;
    std::vector<int>& m_asked;
    int m_name;
};

using PreferencesPropertyTest = preferencestest::PreferencesFixture;

TEST_F(PreferencesPropertyTest, ANewObjectPropertyHoldsTheStoredValueWithTheBaseDefaults)
{
    defaults->setBool(true, L"Logging");
    const auto property = PreferencesObjectProperty::preferenceWithDefaultsKey(L"Logging");
    EXPECT_FALSE(property->identifier());
    EXPECT_EQ(property->priority(), 50);
    EXPECT_FALSE(property->requiresRestart());
    EXPECT_TRUE(property->validators().empty());
    EXPECT_TRUE(property->isEnabled());
    EXPECT_TRUE(property->propertyValue().BoolValue());
    EXPECT_FALSE(property->isModified());

    property->setPropertyValue(false);
    EXPECT_TRUE(property->isModified());
    property->commit();
    EXPECT_FALSE(defaults->boolForKey(L"Logging"));
    EXPECT_FALSE(property->isModified());
}

TEST_F(PreferencesPropertyTest, ValidatorsAreAskedInOrderUntilTheFirstRefusal)
{
    const auto property = PreferencesObjectProperty::preferenceWithDefaultsKey(L"Logging");
    std::vector<int> asked;
    for (const auto& [answer, name] : {std::pair{true, 1}, std::pair{false, 2}, std::pair{true, 3}})
        property->addValidator(std::make_shared<Answering>(answer, asked, name));
    std::wstring error;
    EXPECT_FALSE(property->validateWithError(&error));
    EXPECT_EQ(asked, (std::vector<int>{1, 2}));
    EXPECT_EQ(error, L"no 2");

    property->removeValidator(property->validators()[1]);
    asked.clear();
    EXPECT_TRUE(property->validateWithError(nullptr));
    EXPECT_EQ(asked, (std::vector<int>{1, 3}));
}

TEST_F(PreferencesPropertyTest, AdministratorRightsCloseThePropertyToOthersAtOnce)
{
    const auto property = PreferencesObjectProperty::preferenceWithDefaultsKey(L"Logging");
    std::vector<std::string> told;
    const auto connection = property->ConnectChanged([&](const std::string& what) { told.push_back(what); });

    defaults->setBool(true, L"Security_Adminrights");
    EXPECT_TRUE(property->hasInsufficientPrivileges());
    EXPECT_FALSE(property->isEnabled());
    EXPECT_NE(std::find(told.begin(), told.end(), "enabled"), told.end());

    defaults->setBool(false, L"Security_Adminrights");
    EXPECT_FALSE(property->hasInsufficientPrivileges());
    EXPECT_TRUE(property->isEnabled());

    administrator = true;
    defaults->setBool(true, L"Security_Adminrights");
    EXPECT_TRUE(property->isEnabled());
}

TEST_F(PreferencesPropertyTest, AChangeFromElsewhereReloadsAndDropsTheEdit)
{
    const auto property = PreferencesObjectProperty::preferenceWithDefaultsKey(L"Logging");
    const bool stored = defaults->boolForKey(L"Logging");
    property->setPropertyValue(!stored);
    ASSERT_TRUE(property->isModified());
    defaults->setBool(!stored, L"Logging");
    EXPECT_FALSE(property->isModified());
    EXPECT_EQ(property->originalValue().BoolValue(), !stored);
}

TEST_F(PreferencesPropertyTest, TheSessionPasswordIsKeptOnlyAsItsVerifier)
{
    const auto property = SRPPreferencesPasswordProperty::passwordPreferenceWithDefaultsKey(L"PermanentPassword");
    property->reload();
    EXPECT_EQ(property->propertyValue().privatePassword(), L"");

    property->setPropertyValue(PasswordObfuscator::passwordObfuscatorWithPrivatePassword(L"secret-7"));
    property->commit();
    const rdhelper::ByteArrayTuple stored = settings->GetByteArray(L"PermanentPassword");
    ASSERT_FALSE(stored.empty());
    EXPECT_TRUE(rdgui::SRPPasswordWrapper::verifySRPPassword(L"secret-7", stored));
    EXPECT_FALSE(rdgui::SRPPasswordWrapper::verifySRPPassword(L"secret-8", stored));
    EXPECT_EQ(property->propertyValue().privatePassword(), L"********");
    EXPECT_FALSE(property->isModified());

    // Committing the placeholder keeps the verifier; an empty password clears it.
    property->commit();
    EXPECT_EQ(settings->GetByteArray(L"PermanentPassword").length, stored.length);
    EXPECT_TRUE(std::equal(stored.begin(), stored.end(), settings->GetByteArray(L"PermanentPassword").begin()));
    property->setPropertyValue(PasswordObfuscator());
    property->commit();
    EXPECT_TRUE(settings->GetByteArray(L"PermanentPassword").empty());
    EXPECT_EQ(property->propertyValue().privatePassword(), L"");
}

TEST_F(PreferencesPropertyTest, AChangedConfirmationAloneModifiesAPassword)
{
    const auto property = SRPPreferencesPasswordProperty::passwordPreferenceWithDefaultsKey(L"PermanentPassword");
    property->reload();
    property->setValueConfirm(PasswordObfuscator::passwordObfuscatorWithPrivatePassword(L"x"));
    EXPECT_TRUE(property->isModified());
}

TEST_F(PreferencesPropertyTest, AnObfuscatorShowsAsterisksAndTakesTypedTextBounded)
{
    PasswordObfuscator obfuscator = PasswordObfuscator::passwordObfuscatorWithPrivatePassword(L"abc");
    EXPECT_EQ(obfuscator.displayPassword(), L"***");
    obfuscator.setDisplayPassword(L"seven77");
    EXPECT_EQ(obfuscator.privatePassword(), L"seven77");
    EXPECT_EQ(obfuscator.displayPassword(), L"*******");
    const PasswordObfuscator copy = obfuscator;
    EXPECT_EQ(copy, obfuscator);
    EXPECT_EQ(copy.hash(), obfuscator.hash());
    obfuscator.setDisplayPassword(std::wstring(300, L'p'));
    EXPECT_EQ(obfuscator.privatePassword().size(), PasswordObfuscator::kMaxPasswordLength);
}

TEST_F(PreferencesPropertyTest, AVanishedDeviceGivesWayToTheDefaultWhichIsStoredAtOnce)
{
    const auto system = std::make_shared<rdplatform::FakeAudioSystem>();
    system->AddDevice({"usb-mic", "USB microphone", "-", rdplatform::AudioDirection::Input, false});
    rdplatform::UserDefaults store;
    rdmultimedia::AudioDevice::Options options;
    options.scope = rdmultimedia::AudioDevice::Scope::Input;
    options.defaultsName = rdmultimedia::AudioDevice::kRecordingDefaultsKey;
    options.system = system;
    options.defaults = &store;
    const auto device = rdmultimedia::AudioDevice::Create(options);

    defaults->setObject(L"usb-mic", L"MultiMedia\\RecordingDeviceMac");
    const auto property =
        rdgui::PreferencesAudioProperty::audioPreferenceWithDefaultsKey(L"MultiMedia\\RecordingDeviceMac", device);
    property->reload();
    EXPECT_EQ(property->propertyValue(), L"USB microphone");

    defaults->setObject(L"gone-mic", L"MultiMedia\\RecordingDeviceMac");
    property->reload();
    EXPECT_EQ(property->propertyValue(), device->defaultDeviceName());
    EXPECT_EQ(defaults->stringForKey(L"MultiMedia\\RecordingDeviceMac"),
              std::wstring(L"") + rdhelper::Utf8ToWString(device->defaultDeviceUUIDForDefaultHardware()));
}

TEST_F(PreferencesPropertyTest, AVanishedCameraGivesWayToTheFirstOne)
{
    std::vector<rdplatform::CameraDevice> cameras{{"testpattern", "Test pattern"}, {"usb-cam", "USB camera"}};
    defaults->setObject(L"usb-cam", L"MultiMedia\\VideoSrc\\Mac");
    const auto property = rdgui::PreferencesVideoProperty::videoPreferenceWithDefaultsKey(
        L"MultiMedia\\VideoSrc\\Mac", [&] { return cameras; });
    property->reload();
    ASSERT_TRUE(property->propertyValue());
    EXPECT_EQ(property->propertyValue()->id, "usb-cam");

    cameras.pop_back();
    property->reload();
    EXPECT_EQ(property->propertyValue()->id, "testpattern");
    EXPECT_EQ(defaults->stringForKey(L"MultiMedia\\VideoSrc\\Mac"), std::wstring(L"testpattern"));
}

} // namespace
} // namespace preferencespropertytest
