// The interface's small bridges: IDs read from typed texts, the logging bridge's levels and
// folders, and the user's default names as the interface asks for them.
#include "ui/qt/kit/RDLogging.h"
#include "ui/qt/kit/RondelmarkIDText.h"
#include "ui/qt/kit/UserInfoInterface.h"

#include "core/CLogging.h"
#include "core/Logging.h"
#include "settings/UserSettingsKeys.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

#include <QString>

namespace interfacebridgestest {
namespace {

using rdgui::RondelmarkIDText;

// The ID is taken from trailing parentheses when there are any, so the name in front does not
// matter, and its blanks are dropped: "Bo (1 234)" gives "1234". The value form returns a number,
// the string form its digits, and both use -1 for a text without an ID.
TEST(RondelmarkIDText, ReadsTypedIDs)
{
    EXPECT_EQ(RondelmarkIDText::rondelmarkIDValueWithString("123 456 789"), 123456789);
    EXPECT_EQ(RondelmarkIDText::rondelmarkIDValueWithString("Anna Bell (123 456 789)"), 123456789);
    EXPECT_EQ(RondelmarkIDText::rondelmarkIDValueWithString(""), -1);
    // One letter spoils the whole text: neither 12456 nor the clean group 456 is picked out of it.
    EXPECT_EQ(RondelmarkIDText::rondelmarkIDValueWithString("12a 456"), -1);
    EXPECT_EQ(RondelmarkIDText::rondelmarkIDStringWithString("Bo (1 234)"), "1234");
    EXPECT_EQ(RondelmarkIDText::rondelmarkIDStringWithString("Bo"), "-1");
    // Zero passes as valid, so a caller cannot use this check to rule out an ID of 0; the -1 of a
    // failed read does fail it.
    EXPECT_TRUE(RondelmarkIDText::isRondelmarkIDValid("0"));
    EXPECT_FALSE(RondelmarkIDText::isRondelmarkIDValid("-1"));
}

TEST(RDLogging, WritesAtTheLoggersLevelsOnly)
{
    // With the logger at Warning, the info and debug calls must leave no line, while the warning
    // and the error each leave exactly one.
    rdtest::LogCapture log(rdhelper::LogLevel::Warning);
    const auto& logging = rdgui::RDLogging::sharedInstance();
    logging.logWithFormat("info %d", 1);
    logging.logWarningWithFormat("warning %s", "two");
    logging.logErrorWithFormat("error %u", 3u);
    logging.logDebugWithFormat("debug %d", 4);
    const auto lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "info 1"), 0);
    EXPECT_EQ(rdtest::CountContaining(lines, "warning two"), 1);
    // The error is looked up together with its "!!" mark, so losing the mark fails the test as
    // well as losing the text.
    EXPECT_EQ(rdtest::CountContaining(lines, "!! error 3"), 1);

    // Debug text stays out even after the level is opened to All. The count looks for "debug"
    // alone, so it covers both this call and the earlier one.
    rdhelper::CLogging::Instance().SetLogLevel(rdhelper::LogLevel::All);
    logging.logDebugWithFormat("debug %d", 5);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "debug"), 0);
}

TEST(RDLogging, NamesTheLogFolders)
{
    rdtest::LogCapture log;
    const auto& logging = rdgui::RDLogging::sharedInstance();
    EXPECT_EQ(logging.logDirectory().toStdWString(), rdhelper::CLogging::Instance().GetLogDirectory());
    EXPECT_EQ(logging.homeLogDirectory().toStdWString(), rdhelper::CLogging::GetHomeLogDirectory());
    EXPECT_EQ(logging.rootLogDirectoy().toStdWString(), rdhelper::CLogging::GetRootLogDirectory());
}

TEST(UserInfoInterface, AsksTheProcessSettings)
{
    namespace K = rdshared::UserSettingsKeys;
    auto settings = std::make_shared<rdtest::TestUserSettings>();
    settings->SetValue(K::Meeting_UserName, std::wstring(L"Meeting Anna"), true, rdhelper::ChangedByUser);
    settings->SetValue(K::Username, std::wstring(L"Anna"), true, rdhelper::ChangedByUser);
    rdshared::UserSettingsInstance.Set(settings);
    const auto& info = rdgui::UserInfoInterface::sharedInstance();
    EXPECT_EQ(info.firstDefaultMeetingName(), "Meeting Anna");
    // Both meeting names give the Meeting_UserName value; the differing Username shows up only as
    // the remote-control name.
    EXPECT_EQ(info.secondDefaultMeetingName(), "Meeting Anna");
    EXPECT_EQ(info.firstDefaultRemoteControlName(), "Anna");
    // The settings instance is shared by the whole process, so the test's values are taken out
    // again before another test reads them.
    rdshared::UserSettingsInstance.Reset();
}

} // namespace
} // namespace interfacebridgestest
