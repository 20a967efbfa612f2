#include "settings/Settings.h"

#include "core/BCommand.h"
#include "core/TextConversion.h"
#include "crypto/StoredDataMasterKeys.h"
#include "settings/Property.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

using namespace rdhelper;
using rdencrypt::StoredDataMasterKeys;

namespace {

class StoredDataMasterKeySettingsTest : public testing::Test {
protected:
    void TearDown() override
    {
        for (uint32_t index : {0u, 1u})
            StoredDataMasterKeys::SetCurrent(index, StoredDataMasterKeys::Default(index));
    }

    bool Logged(const std::string& text) const { return log.Text().find(text) != std::string::npos; }

    rdtest::LogCapture log;
    std::shared_ptr<Settings> settings =
        std::make_shared<Settings>(UserDomainFlags, std::vector<std::shared_ptr<ISettingsConverter>>{});
};

} // namespace

TEST_F(StoredDataMasterKeySettingsTest, DefaultsAreTheShippedModuli)
{
    EXPECT_EQ(WStringToUtf8(settings->GetString(Settings::kStoredDataMasterKey0)), StoredDataMasterKeys::Default(0));
    EXPECT_EQ(WStringToUtf8(settings->GetString(Settings::kStoredDataMasterKey1)), StoredDataMasterKeys::Default(1));
    EXPECT_EQ(settings->GetPropertyFlags(Settings::kStoredDataMasterKey0).flags, 0x40000013u);
}

TEST_F(StoredDataMasterKeySettingsTest, SettingReplacesTheModulusWhenItIsOne)
{
    const std::wstring swapped = Utf8ToWString(StoredDataMasterKeys::Default(1));
    settings->SetProperty(Settings::kStoredDataMasterKey0, swapped, true, ChangedByLogic);
    EXPECT_EQ(StoredDataMasterKeys::Current(0), StoredDataMasterKeys::Default(1));
    EXPECT_EQ(StoredDataMasterKeys::Current(1), StoredDataMasterKeys::Default(1));

    settings->SetProperty(Settings::kStoredDataMasterKey0, std::wstring(L"12345"), true, ChangedByLogic);
    EXPECT_EQ(StoredDataMasterKeys::Current(0), StoredDataMasterKeys::Default(1)) << "an invalid value changes nothing";
    EXPECT_TRUE(Logged("'StoredDataMasterKey0' is no RSA modulus of at least 1024 bits in decimal"));
}

TEST_F(StoredDataMasterKeySettingsTest, OtherProcessesCannotChooseTheMasterKeys)
{
    for (const wchar_t* key : {Settings::kStoredDataMasterKey0, Settings::kStoredDataMasterKey1}) {
        BCommand command(3, BCommand::ClassIpcControl);
        command.SetParamString(Settings::ParamKey, key);
        command.AddParamAny(Settings::ParamValue, PropertyValue(Utf8ToWString(StoredDataMasterKeys::Default(1))),
                            Settings::ParamValueType);
        settings->ApplySettingsCommand(command);
        EXPECT_TRUE(Logged("ApplySettingsCommand: '" + WStringToUtf8(key) + "' is not taken from other processes"));
    }
    EXPECT_EQ(StoredDataMasterKeys::Current(0), StoredDataMasterKeys::Default(0));
    EXPECT_EQ(WStringToUtf8(settings->GetString(Settings::kStoredDataMasterKey0)), StoredDataMasterKeys::Default(0));
}
