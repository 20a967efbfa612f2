#include "ipc/AuthorizationPluginHelper.h"

#include "platform/AuthorizationDatabase.h"
#include "platform/SystemLog.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using rdplatform::AuthorizationDatabase;
using rdplatform::PreferenceArray;
using rdplatform::PreferenceDictionary;
using rdplatform::PreferenceValue;
using Helper = AuthorizationPluginHelper;
namespace fs = std::filesystem;

namespace {

const std::string kEntry = "RondelmarkAuthPlugin:start";

PreferenceArray PluginStrings(std::vector<std::string> texts)
{
    return PreferenceArray(texts.begin(), texts.end());
}

// The machine's folders in a scratch folder, with the plug-in installed unless asked otherwise,
// and the system log's messages kept.
class AuthorizationPluginHelperTest : public testing::Test {
protected:
    AuthorizationPluginHelperTest()
    {
        fs::create_directories(Helper::PluginPath().parent_path());
        std::ofstream(Helper::PluginPath()) << "plug-in";
        rdplatform::SystemLog::SetSinkForTesting([this](int, const std::string& text) { m_systemLog.push_back(text); });
    }
    ~AuthorizationPluginHelperTest() override { rdplatform::SystemLog::SetSinkForTesting({}); }

    void SetRight(const PreferenceDictionary& definition)
    {
        ASSERT_EQ(AuthorizationDatabase().RightSet(Helper::kRightName, definition), 0);
    }
    void SetMechanisms(const std::vector<std::string>& mechanisms)
    {
        SetRight({{"class", "evaluate-mechanisms"}, {"mechanisms", PluginStrings(mechanisms)}});
    }
    PreferenceValue Mechanisms() const
    {
        PreferenceDictionary definition;
        AuthorizationDatabase().RightGet(Helper::kRightName, definition);
        return definition["mechanisms"];
    }

    rdtest::LogFolder m_folders;
    std::vector<std::string> m_systemLog;
};

} // namespace

TEST_F(AuthorizationPluginHelperTest, EntryGoesInFrontOfTheFirstLoginMechanism)
{
    using Array = std::optional<PreferenceArray>;
    EXPECT_EQ(Helper::authPluginMechanismEntry(), kEntry);
    EXPECT_EQ(Helper::addMechanismString(kEntry, PluginStrings({"A", "loginwindow:login", "B"}), "loginwindow:login"),
              Array(PluginStrings({"A", kEntry, "loginwindow:login", "B"})));
    EXPECT_EQ(Helper::addMechanismString(kEntry, PluginStrings({"loginwindow:login", "loginwindow:login"}), "loginwindow:login"),
              Array(PluginStrings({kEntry, "loginwindow:login", "loginwindow:login"})));
    EXPECT_EQ(Helper::addMechanismString(kEntry, PluginStrings({"A", "loginwindow:login-x"}), "loginwindow:login"),
              Array(PluginStrings({"A", kEntry, "loginwindow:login-x"}))) << "a prefix";
    EXPECT_EQ(Helper::addMechanismString(kEntry, PluginStrings({"A", "B"}), "loginwindow:login"), std::nullopt);
    EXPECT_EQ(Helper::removeMechanismString(kEntry, PluginStrings({kEntry, "A", kEntry})), Array(PluginStrings({"A"})));
    EXPECT_EQ(Helper::removeMechanismString(kEntry, PluginStrings({"A"})), std::nullopt);
}

TEST_F(AuthorizationPluginHelperTest, ClassAndListChecks)
{
    const PreferenceValue good("evaluate-mechanisms"), rule("rule"), empty(""), number(int64_t(1));
    EXPECT_EQ(Helper::isAuthorizationClassValid(&good), 0);
    EXPECT_EQ(Helper::isAuthorizationClassValid(&rule), -60008);
    EXPECT_EQ(Helper::isAuthorizationClassValid(&empty), -4960);
    EXPECT_EQ(Helper::isAuthorizationClassValid(&number), -4960);
    EXPECT_EQ(Helper::isAuthorizationClassValid(nullptr), -4960);

    SetRight({{"class", "evaluate-mechanisms"}, {"mechanisms", "not a list"}});
    EXPECT_EQ(Helper::rightsWithRightsDictionary(nullptr, nullptr), -4960);
    SetRight({{"class", "rule"}, {"mechanisms", PluginStrings({"loginwindow:login"})}});
    EXPECT_EQ(Helper::rightsWithRightsDictionary(nullptr, nullptr), -60008);
    EXPECT_TRUE(Helper::shouldAuthPluginBeAddedToDatabase());
    EXPECT_FALSE(Helper::shouldAuthPluginBeRemovedFromDisk());
    Helper::addAuthPluginMechanism();
    EXPECT_EQ(Mechanisms(), PreferenceValue(PluginStrings({"loginwindow:login"}))) << "a right of another class is left alone";
}

TEST_F(AuthorizationPluginHelperTest, AddAndRemoveChangeTheDatabaseOnce)
{
    // Without an entry of its own the right is the login screen's built-in one.
    EXPECT_TRUE(Helper::shouldAuthPluginBeAddedToDatabase());
    Helper::addAuthPluginMechanism();
    Helper::addAuthPluginMechanism();
    EXPECT_EQ(Mechanisms(), PreferenceValue(PluginStrings({kEntry, "loginwindow:login"})));
    EXPECT_FALSE(Helper::shouldAuthPluginBeAddedToDatabase());
    EXPECT_FALSE(Helper::shouldAuthPluginBeRemovedFromDisk());

    SetMechanisms({"A", kEntry, "loginwindow:login", kEntry});
    fs::remove(Helper::PluginPath());
    RemoveAuthPluginMechanism();
    EXPECT_EQ(Mechanisms(), PreferenceValue(PluginStrings({"A", "loginwindow:login"}))) << "removing needs no plug-in";
    EXPECT_TRUE(Helper::shouldAuthPluginBeRemovedFromDisk());
    EXPECT_TRUE(m_systemLog.empty());

    Helper::addAuthPluginMechanism();
    EXPECT_EQ(Mechanisms(), PreferenceValue(PluginStrings({"A", "loginwindow:login"})));
    EXPECT_EQ(m_systemLog, (std::vector<std::string>{"RondelmarkAuthPlugin couldn't be located!"}));
}

TEST_F(AuthorizationPluginHelperTest, AFailedWriteGoesToTheSystemLog)
{
    SetMechanisms({"loginwindow:login"});
    // The database's file cannot be replaced when its folder is a file.
    const fs::path file = AuthorizationDatabase().FilePath();
    fs::remove(file);
    fs::create_directory(file);
    fs::create_directory(file / "keep");
    Helper::addAuthPluginMechanism();
    // The store says first what it found in place of the file.
    ASSERT_EQ(m_systemLog.size(), 2u);
    EXPECT_EQ(m_systemLog[0], "PreferenceStore: " + file.string() + " is no regular file; the settings in it are not used");
    EXPECT_EQ(m_systemLog[1].rfind("The rights entry system.login.console couldn't be written back (error:", 0), 0u)
        << m_systemLog[1];
}
