#include "ui/account/ConsoleUrlPrefix.h"

#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "support/LogCapture.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

#include <memory>

namespace consoleurltest {
namespace {

TEST(ConsoleUrl, TheSettingPicksItsRowAndAnythingOutsideTheTableTheProductionConsole)
{
    const auto settings = std::make_shared<rdtest::TestUserSettings>();
    rdshared::UserSettingsInstance.Set(settings);
    struct Case {
        int32_t setting;
        const wchar_t* address;
    };
    for (const Case& c : {Case{0, L"https://console.rondelmark.invalid/"},
                          Case{2, L"https://console-test02.rondelmark.invalid/"},
                          Case{12, L"https://console-test12.rondelmark.invalid/"},
                          Case{13, L"https://console.rondelmark.invalid/"},
                          Case{-1, L"https://console.rondelmark.invalid/"}}) {
        settings->SetProperty(rdshared::UserSettingsKeys::ConsoleUrlPrefix, rdhelper::PropertyValue(c.setting), false,
                              rdhelper::ChangedByUser);
        EXPECT_EQ(rdgui::GetConsoleURL(), c.address) << c.setting;
    }
    rdshared::UserSettingsInstance.Reset();
    EXPECT_EQ(rdgui::GetConsoleURL(), L"https://console.rondelmark.invalid/") << "no settings yet";
}

TEST(ConsoleUrl, ATemplateThatDoesNotFitItsOneValueIsLoggedAndGivesAnEmptyAddress)
{
    for (const wchar_t* pattern : {L"https://%2%.example/", L"https://%1%.%2%/", L"https://%1%/%"}) {
        rdtest::LogCapture log;
        EXPECT_EQ(rdgui::FormatConsoleURL(pattern, L"console-test03"), L"") << pattern;
        size_t errors = 0;
        for (const std::string& line : log.Lines())
            errors += line.find("Error when formatting MCO URL.") != std::string::npos;
        EXPECT_EQ(errors, 2u) << "the first try and the retry with the production console";
    }
    EXPECT_EQ(rdgui::FormatConsoleURL(L"https://%1%.example/", L"console-test03"), L"https://console-test03.example/");
}

} // namespace
} // namespace consoleurltest
