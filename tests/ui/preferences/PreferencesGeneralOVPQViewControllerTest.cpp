// The reduced general pane: its one preference is "Logging", bound to the user default, and the
// log-files button posts its notification with the pane as object whether or not logging is on.
#include "ui/preferences/PreferencesGeneralOVPQViewController.h"

#include "settings/RDUserDefaults.h"
#include "settings/RDUserDefaultsResolver.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace preferencesgeneralovpqtest {
namespace {

using rdgui::PreferencesGeneralOVPQViewController;

class PreferencesGeneralOVPQTest : public testing::Test {
protected:
    PreferencesGeneralOVPQTest()
    {
        defaults->addSettingsResolver(rdhelper::RDUserDefaultsResolver::userDefaultsResolverWithSettings(settings));
    }
    ~PreferencesGeneralOVPQTest() override { rdhelper::RDUserDefaults::resetRDUserDefaults(); }

    PreferencesGeneralOVPQViewController pane{
        [this](const std::string& name, const void* object) { posted.emplace_back(name, object); }};
    const std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    const std::shared_ptr<rdhelper::RDUserDefaults> defaults = rdhelper::RDUserDefaults::rdUserDefaults();
    std::vector<std::pair<std::string, const void*>> posted;
};

TEST_F(PreferencesGeneralOVPQTest, RegistersOnlyTheLoggingPreference)
{
    EXPECT_EQ(pane.NibName(), "PreferencesOVGeneralView");
    ASSERT_EQ(pane.PreferenceProperties().size(), 1u);
    EXPECT_EQ(pane.PreferenceProperties().front(), pane.LoggingEnabledProperty());
    EXPECT_EQ(pane.LoggingEnabledProperty()->Key(), L"Logging");
    // Asking again does not register it twice.
    EXPECT_EQ(pane.PreferenceProperties().size(), 1u);

    pane.LoggingEnabledProperty()->SetBoolValue(true);
    EXPECT_TRUE(defaults->boolForKey(L"Logging"));
    defaults->setBool(false, L"Logging");
    EXPECT_FALSE(pane.LoggingEnabledProperty()->BoolValue());
}

TEST_F(PreferencesGeneralOVPQTest, ShowLogFilesPostsWhetherOrNotLoggingIsOn)
{
    for (const bool logging : {false, true}) {
        pane.LoggingEnabledProperty()->SetBoolValue(logging);
        pane.ShowLogFiles();
    }
    const std::pair<std::string, const void*> expected{"MainWindowShowLogFilesNotification", &pane};
    EXPECT_EQ(posted, (std::vector{expected, expected}));
}

} // namespace
} // namespace preferencesgeneralovpqtest
