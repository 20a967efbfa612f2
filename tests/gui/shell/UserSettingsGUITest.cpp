/*
 * Checks how the GUI process's settings merge values announced over IPC with the ones they hold,
 * and which of their own values stay off the link. Announce builds the command another process
 * would send; a case hands it to ReceivedSettingsCommand and checks the value held afterwards and
 * the result, which is true when the local value has to be sent back. Other cases write a setting
 * and look at what the recording link received. The fixture publishes that link before each case
 * and withdraws it afterwards. The module type is process-wide and affects defaults, so a case
 * that depends on it sets it before building its settings.
 */
#include "gui/shell/UserSettingsGUI.h"

#include "core/BCommand.h"
#include "core/ModuleType.h"
#include "core/PropertyValueEquality.h"
#include "core/TextConversion.h"
#include "gui/host/CServerGUI.h"
#include "ipc/InterProcessBase.h"
#include "session/ClientBaseHelpers.h"
#include "session/ClientSettingsKeys.h"
#include "settings/SettingsDomainPersistent.h"
#include "settings/UserSettingsKeys.h"
#include "support/FakeInterProcess.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/ScratchFolder.h"
#include "ui/kit/CConnectionHistory.h"

#include <gtest/gtest.h>

using rdgui::UserSettingsGUI;
using rdhelper::BCommand;
using rdhelper::PropertyValue;
using rdinterprocessbase::InterProcessBase;
namespace CK = rdclientbase::ClientSettingsKeys;

namespace {

// The value travels with its type in a parameter of its own, so the receiver can tell the number
// 16 from the text "16" and refuse the wrong one.
BCommand Announce(const std::wstring& key, const PropertyValue& value)
{
    BCommand command(rdshared::UserSettings::SettingsCommandType);
    command.SetParamString(rdhelper::Settings::ParamKey, key);
    command.AddParamAny(rdhelper::Settings::ParamValue, value, rdhelper::Settings::ParamValueType);
    return command;
}

class UserSettingsGUITest : public testing::Test {
protected:
    void SetUp() override { rdshared::InterProcessSharedInstance.Set(link); }
    void TearDown() override { rdshared::InterProcessSharedInstance.Reset(); }

    // Being a member, this lasts for the whole case, so settings objects built one after another
    // in the same case find the same stored values.
    rdtest::ScopedConfigFolders folders;
    std::shared_ptr<rdtest::FakeInterProcess> link = std::make_shared<rdtest::FakeInterProcess>(
        InterProcessBase::ProcessTypeGUI, InterProcessBase::ProcessTypeService | InterProcessBase::ProcessTypeDesktop);
};

} // namespace

TEST_F(UserSettingsGUITest, EditionPasswordsSetHereWinOverAnnouncedOnes)
{
    struct Case {
        const wchar_t* key;
        const wchar_t* local;  // nullptr: left at the default
        const wchar_t* announced;
        bool sendBack;
        const wchar_t* after;
    };
    // A local password that differs from the announced one stays and is sent back. One left at the
    // default gives way to "theirs", and two equal ones need no answer, so the third row expects
    // false although a local value was set.
    const Case cases[] = {
        {CK::kCOVPasswordId, L"mine", L"theirs", true, L"mine"},
        {CK::kCOVPasswordId, nullptr, L"theirs", false, L"theirs"},
        {CK::kCPQPassword, L"same", L"same", false, L"same"},
        {CK::kCPQPassword, L"mine", L"theirs", true, L"mine"},
    };
    for (const Case& c : cases) {
        // A new object for each row; otherwise a password set for one row would count as the local
        // one in the next.
        UserSettingsGUI settings;
        if (c.local)
            settings.SetValue(c.key, std::wstring(c.local), true, rdhelper::ChangedByLogic);
        EXPECT_EQ(settings.ReceivedSettingsCommand(Announce(c.key, std::wstring(c.announced))), c.sendBack);
        EXPECT_EQ(settings.GetString(c.key), c.after);
    }
}

// The service tells of a stored password only by its stand-in: the options password's verifier
// made here stays, and only where none is held does the stand-in say that one is set.
TEST_F(UserSettingsGUITest, AStoredPasswordsStandInLeavesTheValueMadeHere)
{
    const std::wstring standIn = rdclientbase::GetPasswordPlaceholder();
    UserSettingsGUI settings;
    settings.SetValue(CK::kOptionsPasswordAES, std::wstring(L"srp-verifier:AAAA"), true, rdhelper::ChangedByUser);
    EXPECT_FALSE(settings.ReceivedSettingsCommand(Announce(CK::kOptionsPasswordAES, standIn)));
    EXPECT_EQ(settings.GetString(CK::kOptionsPasswordAES), L"srp-verifier:AAAA");
    EXPECT_FALSE(settings.ReceivedSettingsCommand(Announce(CK::kOptionsPasswordAES, std::wstring())));
    EXPECT_EQ(settings.GetString(CK::kOptionsPasswordAES), L"") << "cleared elsewhere";
    EXPECT_FALSE(settings.ReceivedSettingsCommand(Announce(CK::kOptionsPasswordAES, standIn)));
    EXPECT_EQ(settings.GetString(CK::kOptionsPasswordAES), standIn);
}

TEST_F(UserSettingsGUITest, OtherAnnouncedValuesAreTakenOverWhenTheyDiffer)
{
    UserSettingsGUI settings;
    int changes = 0;
    // Counts change signals, because the value alone would not show whether an announcement of the
    // same value had notified the listeners.
    settings.ConnectChanged(L"Remote_Colors",
                            rdhelper::ISettings::ChangedSlot([&](const std::wstring&, const PropertyValue&) { ++changes; }));
    // 8 is the value a new object starts with, so this announcement is a repetition. The 16 that
    // follows is the only real change, hence one signal in all.
    EXPECT_FALSE(settings.ReceivedSettingsCommand(Announce(L"Remote_Colors", int32_t(8))));
    EXPECT_EQ(changes, 0) << "the value it already has changes nothing";
    EXPECT_FALSE(settings.ReceivedSettingsCommand(Announce(L"Remote_Colors", int32_t(16))));
    EXPECT_EQ(settings.GetInt(L"Remote_Colors"), 16);
    EXPECT_EQ(changes, 1);
}

TEST_F(UserSettingsGUITest, InterfaceSettingsStayInTheProcess)
{
    UserSettingsGUI settings;
    // Drops whatever building the settings has sent, so the emptiness checked below concerns the
    // three writes alone.
    link->sent.clear();
    settings.SetValue(UserSettingsGUI::kCtrlLeftMouseMeansRightMouse, true, true, rdhelper::ChangedByUser);
    settings.SetValue(UserSettingsGUI::kBetterChatSplitterPos, int32_t(120), true, rdhelper::ChangedByUser);
    // The fixed session password too: only a verifier made from it may leave.
    settings.SetValue(rdgui::CServerGUI::kFixedPassword, std::wstring(L"fixed-4711"), true, rdhelper::ChangedByUser);
    EXPECT_TRUE(link->sent.empty());
    // An empty link would also result if the writes had been refused; reading two of the values
    // back rules that out.
    EXPECT_EQ(settings.GetString(rdgui::CServerGUI::kFixedPassword), L"fixed-4711");
    EXPECT_EQ(settings.GetInt(UserSettingsGUI::kBetterChatSplitterPos), 120);
}

TEST_F(UserSettingsGUITest, MonochromeIconDefaultsOnInHostEditionsOnly)
{
    rdhelper::SetModuleType(4);
    // The type is switched first and a new settings object is then built for each check, so
    // neither default can come from an object made under another type.
    EXPECT_TRUE(UserSettingsGUI().GetBool(UserSettingsGUI::kMonochromeIcon));
    rdhelper::SetModuleType(2);
    EXPECT_FALSE(UserSettingsGUI().GetBool(UserSettingsGUI::kMonochromeIcon));
}

TEST_F(UserSettingsGUITest, InterfaceSettingsAreRegisteredWithTheirFlagsTypesAndDefaults)
{
    struct Row {
        const wchar_t* key;
        uint32_t flags;
        uint32_t type;
        PropertyValue defaultValue;
    };
    // Fixes the default of the monochrome icon: the table expects false, while module type 4 would
    // make it true.
    rdhelper::SetModuleType(1);
    // Flags and types are compared as exact numbers, so any change to a registration shows up
    // here. Type 16 goes with the bool defaults, 2 with the int32_t and 66 with the list of
    // int32_t.
    const Row rows[] = {
        {UserSettingsGUI::kCtrlLeftMouseMeansRightMouse, 0x20000012, 16, false},
        {UserSettingsGUI::kMonochromeIcon, 0x20000012, 16, false},
        {UserSettingsGUI::kShowMainWindowDuringNextStartup, 0x40000012, 16, false},
        {UserSettingsGUI::kBetterChatWindowRect, 0x40000012, 66, std::vector<int32_t>()},
        {UserSettingsGUI::kBetterChatSplitterPos, 0x40000012, 2, int32_t(0)},
    };
    UserSettingsGUI settings;
    for (const Row& row : rows) {
        SCOPED_TRACE(rdhelper::WStringToUtf8(row.key));
        const rdhelper::PropertyFlags flags = settings.GetPropertyFlags(row.key);
        EXPECT_EQ(flags.flags, row.flags);
        EXPECT_EQ(flags.type, row.type);
        // PropertyValuesDiffer does the comparison, so the row's default must have the C++ type of
        // the setting, hence int32_t(0) and the explicit empty vector.
        EXPECT_FALSE(rdhelper::PropertyValuesDiffer(settings.GetDefaultValue(row.key), row.defaultValue));
    }
}

TEST_F(UserSettingsGUITest, AnnouncementsOfUnknownKeysOrWrongTypesChangeNothingAndSayWhy)
{
    // Made before the settings, so the log holds every line they write during the case.
    const rdtest::LogCapture log;
    UserSettingsGUI settings;
    int changes = 0;
    settings.ConnectChanged(L"Remote_Colors",
                            rdhelper::ISettings::ChangedSlot([&](const std::wstring&, const PropertyValue&) { ++changes; }));
    // This command and the next are built by hand because Announce always fills in both key and
    // value.
    BCommand keyless(rdshared::UserSettings::SettingsCommandType);
    keyless.AddParamAny(rdhelper::Settings::ParamValue, int32_t(3), rdhelper::Settings::ParamValueType);
    BCommand valueless(rdshared::UserSettings::SettingsCommandType);
    valueless.SetParamString(rdhelper::Settings::ParamKey, L"Remote_Colors");

    EXPECT_FALSE(settings.ReceivedSettingsCommand(Announce(L"NoSuchSetting", int32_t(1))));
    // The text "16" is not converted to a number: the setting stays at 8 and the signal stays
    // silent.
    EXPECT_FALSE(settings.ReceivedSettingsCommand(Announce(L"Remote_Colors", std::wstring(L"16"))));
    // A password of the wrong type while the local one is the default: the layer refuses it.
    EXPECT_FALSE(settings.ReceivedSettingsCommand(Announce(CK::kCOVPasswordId, int32_t(5))));
    EXPECT_FALSE(settings.ReceivedSettingsCommand(keyless));
    EXPECT_FALSE(settings.ReceivedSettingsCommand(valueless));

    EXPECT_EQ(changes, 0);
    // An unknown key must not be registered as a side effect of being announced.
    EXPECT_FALSE(settings.HasProperty(L"NoSuchSetting"));
    EXPECT_EQ(settings.GetInt(L"Remote_Colors"), 8);
    EXPECT_EQ(settings.GetString(CK::kCOVPasswordId), L"");
    const auto lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "unknown property 'NoSuchSetting' ignored"), 1);
    // The text and the missing value.
    EXPECT_EQ(rdtest::CountContaining(lines, "for 'Remote_Colors' (type"), 2);
    EXPECT_EQ(rdtest::CountContaining(lines, "for 'COVPasswordId' (type"), 1);
}

TEST_F(UserSettingsGUITest, TheConnectionHistoryIsTheUsersOwnAndOutlivesTheRun)
{
    // An ordinary user, whose machine-wide values the network side would refuse, in the
    // quick-support edition the program runs as.
    rdhelper::SetModuleType(2);
    // These replace the real rights checks, so the outcome does not depend on the account that
    // runs the tests.
    rdhelper::SettingsDomainPersistent::SetRootUserTestForTesting([] { return false; });
    rdshared::UserSettings::SetUserRightsForTesting({[] { return false; }, [] { return false; }, nullptr, nullptr});
    // Stands for one start of the program: new settings, the stored values loaded, then published
    // process-wide, where CConnectionHistory finds them without being handed anything. Each call
    // replaces the previous run's object.
    const auto run = [] {
        auto settings = std::make_shared<UserSettingsGUI>();
        settings->LoadUserSettings();
        rdshared::UserSettingsInstance.Set(settings);
        return settings;
    };
    {
        run();
        // Building and loading the settings may send commands of their own; only what Add causes
        // is of interest.
        link->sent.clear();
        rdgui::CConnectionHistory history;
        history.Add(301234567);
    }
    EXPECT_TRUE(link->sent.empty()) << "written in the user's own settings, sent to no one";
    {
        // This object shares no memory with the first run's, so the partner ID found below can
        // only come from what was stored.
        const auto settings = run();
        // The network side's copy of the key, as it announces its settings at the start, says
        // nothing about this user's partners, whichever way it comes.
        settings->ApplySettingsCommand(Announce(CK::kConnectionHistory, std::vector<int32_t>()));
        EXPECT_FALSE(settings->ReceivedSettingsCommand(Announce(CK::kConnectionHistory, std::vector<int32_t>{1, 2})));
        rdgui::CConnectionHistory next;
        // Exactly the one ID added in the first run: nothing lost, nothing taken from either
        // announcement.
        EXPECT_EQ(next.GetConnectionHistory(), std::vector<int32_t>{301234567});
    }
    // The settings, both rights hooks and the module type are process-wide; left as they are, they
    // would decide the outcome of whatever runs next in this process.
    rdshared::UserSettingsInstance.Reset();
    rdhelper::SettingsDomainPersistent::SetRootUserTestForTesting({});
    rdshared::UserSettings::SetUserRightsForTesting({});
    rdhelper::SetModuleType(1);
}
