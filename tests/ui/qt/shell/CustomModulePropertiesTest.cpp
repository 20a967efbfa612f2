#include "ui/qt/shell/CustomModuleProperties.h"

#include "gui/customizable/CustomConfigurationFormat.h"
#include "session/ClientSettingsKeys.h"
#include "settings/RDUserDefaults.h"
#include "settings/RDUserDefaultsResolver.h"
#include "settings/UserSettingsKeys.h"
#include "support/CustomConfigurationFolder.h"
#include "support/TestUserSettings.h"
#include "ui/qt/shell/CustomConfigurationWrapper.h"
#include "ui/qt/kit/RDColor.h"

#include "ui/qt/TestApplication.h"

#include <gtest/gtest.h>

#include <QImage>

namespace {

namespace ModuleUserKeys = rdshared::UserSettingsKeys;
namespace ModuleClientKeys = rdclientbase::ClientSettingsKeys;
using rdgui::CustomModuleProperties;

// An installation whose shipped folder names the configuration "acme", kept in the user's folder.
class CustomModulePropertiesTest : public testing::Test {
protected:
    CustomModulePropertiesTest()
    {
        rdtest::EnsureApplication();
        defaults->addSettingsResolver(rdhelper::RDUserDefaultsResolver::userDefaultsResolverWithSettings(settings));
        const std::filesystem::path root = scratch.Path();
        std::filesystem::create_directories(root / "install" / "Library");
        bundle.installationFolder = (root / "install").wstring();
        bundle.libraryFolder = (root / "install" / "Library").wstring();
        bundle.applicationSupportFolder = (root / "data").wstring();
    }
    ~CustomModulePropertiesTest() override { rdhelper::RDUserDefaults::resetRDUserDefaults(); }

    // Names the configuration and writes it, signed, with a logo and its double-size form.
    rdtest::ConfigurationFolder& Install(const std::string& members)
    {
        std::ofstream(scratch.Path() / "install" / "Library" / "idcacme");
        m_configuration = std::make_unique<rdtest::ConfigurationFolder>(scratch.Path() / "data" / "Custom Configurations" / "acme");
        Picture(16, Qt::red).save(QString::fromStdString(m_configuration->File("logo.png").string()));
        Picture(32, Qt::red).save(QString::fromStdString(m_configuration->File("logo@2x.png").string()));
        m_configuration->Write("disclaimer.txt", "Terms \xc3\xa9").Signed(rdtest::OrvatineDocument(3, members));
        return *m_configuration;
    }
    std::unique_ptr<CustomModuleProperties> Fill()
    {
        return std::make_unique<CustomModuleProperties>(bundle, [this](int32_t strength) { enforced.push_back(strength); });
    }
    static QImage Picture(int size, Qt::GlobalColor color)
    {
        QImage image(size, size, QImage::Format_ARGB32);
        image.fill(color);
        return image;
    }

    rdtest::ScratchFolder scratch;
    rdcustomizable::ApplicationBundle bundle;
    const std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    const std::shared_ptr<rdhelper::RDUserDefaults> defaults = rdhelper::RDUserDefaults::rdUserDefaults();
    std::vector<int32_t> enforced;

private:
    std::unique_ptr<rdtest::ConfigurationFolder> m_configuration;
};

TEST_F(CustomModulePropertiesTest, WithoutConfigurationTheStandardAppearanceAndNoPresets)
{
    defaults->setBool(true, ModuleUserKeys::COV_ChatInitAllowed);
    const auto properties = Fill();
    EXPECT_FALSE(CustomModuleProperties::hasCustomProperties(bundle));
    EXPECT_EQ(properties->titleText(), QStringLiteral("Rondelmark QuickSupport"));
    EXPECT_FALSE(properties->hasCustomDescriptionText());
    EXPECT_TRUE(properties->isStandardLogo());
    EXPECT_FALSE(properties->logoImage().isNull());
    EXPECT_TRUE(properties->isStatusIconShown());
    EXPECT_FALSE(properties->isServiceQueue());
    EXPECT_FALSE(properties->isInstantSupport());
    EXPECT_TRUE(properties->disclaimer().isNull());
    EXPECT_EQ(properties->headerTextColor(), rdgui::RDColor::colorWithName(QStringLiteral("RDModuleHeaderTextColor")));
    EXPECT_EQ(properties->textColor(), rdgui::RDColor::colorWithName(QStringLiteral("RDColorTextColor")));
    EXPECT_FALSE(defaults->boolForKey(ModuleUserKeys::COV_ChatInitAllowed));
    EXPECT_TRUE(enforced.empty());
}

TEST_F(CustomModulePropertiesTest, AConfigurationSetsTheAppearanceAndWritesItsPresets)
{
    Install(R"("appearance": {"title": "Acme Help", "explanation": "We help", "textcolor": "0000ff",
                "backgroundcolor": "#ff0000"},
               "partnerlist": {"allowinitchat": true, "showstatusicon": false, "enableproblemdesc": true,
                "group": "Queue", "groupisservicequeue": true, "token": "partner-token", "tokenid": 12,
                "pw": "dmVyaWZpZXI=", "pwsalt": "c2FsdA==", "pwsrpid": "pw-1", "passwordsecurity": 6})");
    const auto properties = Fill();
    EXPECT_TRUE(CustomModuleProperties::hasCustomProperties(bundle));
    EXPECT_EQ(properties->titleText(), QStringLiteral("Acme Help"));
    EXPECT_EQ(properties->descriptionText(), QStringLiteral("We help"));
    EXPECT_TRUE(properties->hasCustomDescriptionText());
    EXPECT_EQ(properties->textColor(), QColor(255, 0, 0));
    EXPECT_EQ(properties->backgroundColor(), QColor(0, 0, 255));
    EXPECT_EQ(properties->headerTextColor(), rdgui::RDColor::colorWithName(QStringLiteral("RDModuleCustomHeaderTextColor")));
    EXPECT_FALSE(properties->isStandardLogo());
    EXPECT_EQ(properties->logoImage().availableSizes().size(), 2);
    EXPECT_EQ(properties->disclaimer(), QString::fromUtf8("Terms \xc3\xa9"));
    EXPECT_FALSE(properties->isStatusIconShown());
    EXPECT_TRUE(properties->isInstantSupportDescriptionShown());
    EXPECT_TRUE(properties->isServiceQueue());
    EXPECT_TRUE(properties->isInstantSupport());

    EXPECT_TRUE(defaults->boolForKey(ModuleUserKeys::COV_ChatInitAllowed));
    EXPECT_EQ(defaults->stringForKey(ModuleUserKeys::CM_PartnerGroupName), L"Queue");
    EXPECT_EQ(defaults->stringForKey(ModuleUserKeys::CM_PartnerInstantSupportGroupName), L"Queue");
    EXPECT_EQ(defaults->stringForKey(ModuleUserKeys::CM_PartnerToken), L"partner-token");
    EXPECT_EQ(defaults->integerForKey(ModuleUserKeys::CM_PartnerTokenId), 12);
    EXPECT_EQ(defaults->integerForKey(ModuleUserKeys::CM_PartnerAccountID), 0);
    EXPECT_EQ(defaults->stringForKey(ModuleClientKeys::kCOVPasswordId), L"pw-1");
    const std::vector<uint8_t> packed = {8, 0, 0, 0, 'v', 'e', 'r', 'i', 'f', 'i', 'e', 'r', 4, 0, 0, 0, 's', 'a', 'l', 't'};
    EXPECT_EQ(defaults->dataForKey(ModuleClientKeys::kCOVPasswordData), packed);
    EXPECT_EQ(enforced, std::vector<int32_t>{1});
}

// A revoked or deleted configuration takes its access presets with it: its preset password and
// partner token stop working once the window's properties are filled without it.
TEST_F(CustomModulePropertiesTest, TheAccessPresetsGoWithTheConfiguration)
{
    rdtest::ConfigurationFolder& configuration = Install(R"("partnerlist": {"token": "partner-token", "tokenid": 12,
                "pw": "dmVyaWZpZXI=", "pwsalt": "c2FsdA==", "pwsrpid": "pw-1"})");
    Fill();
    ASSERT_EQ(defaults->stringForKey(ModuleClientKeys::kCOVPasswordId), L"pw-1");
    ASSERT_EQ(defaults->stringForKey(ModuleUserKeys::CM_PartnerToken), L"partner-token");
    defaults->setInteger(7, ModuleUserKeys::CM_PartnerAccountID);

    std::filesystem::remove_all(configuration.Path());
    Fill();
    EXPECT_EQ(defaults->stringForKey(ModuleClientKeys::kCOVPasswordId).value_or(L""), L"");
    EXPECT_TRUE(defaults->dataForKey(ModuleClientKeys::kCOVPasswordData).value_or(std::vector<uint8_t>{}).empty());
    EXPECT_EQ(defaults->stringForKey(ModuleUserKeys::CM_PartnerToken).value_or(L""), L"");
    EXPECT_EQ(defaults->integerForKey(ModuleUserKeys::CM_PartnerTokenId), 0);
    EXPECT_EQ(defaults->integerForKey(ModuleUserKeys::CM_PartnerAccountID), 0);
}

TEST_F(CustomModulePropertiesTest, AnAccountKeepsThePresetPasswordOutAndAGroupIsNeededForAQueue)
{
    Install(R"("partnerlist": {"account": 5, "groupisservicequeue": true, "pw": "dg==", "pwsalt": "cw==", "pwsrpid": "p"})");
    defaults->setObject(std::wstring(L"stored id"), ModuleClientKeys::kCOVPasswordId);
    defaults->setInteger(2, ModuleClientKeys::kSecurity_PasswordStrength);
    auto properties = Fill();
    EXPECT_EQ(defaults->integerForKey(ModuleUserKeys::CM_PartnerAccountID), 5);
    EXPECT_EQ(defaults->stringForKey(ModuleClientKeys::kCOVPasswordId), L"stored id");
    EXPECT_FALSE(properties->isServiceQueue());
    // Without passwordsecurity the default level 4 still enforces strength 0, as it differs.
    EXPECT_EQ(enforced, std::vector<int32_t>{0});

    defaults->setObject(std::wstring(L"Stored group"), ModuleUserKeys::CM_PartnerGroupName);
    properties->update();
    EXPECT_TRUE(properties->isServiceQueue());
}

TEST_F(CustomModulePropertiesTest, SecurityLevelsMapToPasswordStrengths)
{
    const std::pair<int32_t, int32_t> table[] = {{3, 0}, {4, 0}, {5, 0}, {6, 1}, {7, 0}, {8, 4}, {9, 0}, {10, 2}, {11, 0}};
    for (const auto& [security, strength] : table)
        EXPECT_EQ(CustomModuleProperties::PasswordStrengthForSecurity(security), strength) << security;
}

TEST_F(CustomModulePropertiesTest, TheSupportCodeIsValidFromTwoDigits)
{
    const auto properties = Fill();
    properties->setInstantSupportSessionCode(7);
    EXPECT_FALSE(properties->hasValidInstantSupportId());
    properties->setInstantSupportSessionCode(123456789);
    EXPECT_EQ(properties->instantSupportId(), QStringLiteral("123456789"));
    EXPECT_TRUE(properties->isInstantSupport());
    std::ofstream(scratch.Path() / "install" / "Library" / "ids42");
    properties->update();
    EXPECT_EQ(properties->instantSupportId(), QStringLiteral("42"));
    EXPECT_EQ(properties->descriptionText(), QStringLiteral("Please tell your supporter the session code shown below."));
}

TEST_F(CustomModulePropertiesTest, ImagesComeFromExistingFilesWithTheirDoubleSize)
{
    EXPECT_TRUE(rdgui::CustomConfigurationWrapper::imageAtPath(QString()).isNull());
    EXPECT_TRUE(rdgui::CustomConfigurationWrapper::imageAtPath(QStringLiteral("/nonexistent/logo.png")).isNull());
    const QString single = QString::fromStdString((scratch.Path() / "single.png").string());
    Picture(8, Qt::blue).save(single);
    EXPECT_EQ(rdgui::CustomConfigurationWrapper::imageAtPath(single).availableSizes().size(), 1);
}

} // namespace
