#include "gui/shell/UserSettingsGUI.h"

#include "core/BCommand.h"
#include "core/ModuleType.h"
#include "gui/host/CServerGUI.h"
#include "ipc/InterProcessBase.h"
#include "session/ClientSettingsKeys.h"
#include "support/FakeInterProcess.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

using rdgui::UserSettingsGUI;
using rdhelper::BCommand;
using rdhelper::PropertyValue;
using rdinterprocessbase::InterProcessBase;
namespace CK = rdclientbase::ClientSettingsKeys;

namespace {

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
    const Case cases[] = {
        {CK::kCOVPasswordId, L"mine", L"theirs", true, L"mine"},
        {CK::kCOVPasswordId, nullptr, L"theirs", false, L"theirs"},
        {CK::kCPQPassword, L"same", L"same", false, L"same"},
        {CK::kCPQPassword, L"mine", L"theirs", true, L"mine"},
    };
    for (const Case& c : cases) {
        UserSettingsGUI settings;
        if (c.local)
            settings.SetValue(c.key, std::wstring(c.local), true, rdhelper::ChangedByLogic);
        EXPECT_EQ(settings.ReceivedSettingsCommand(Announce(c.key, std::wstring(c.announced))), c.sendBack);
        EXPECT_EQ(settings.GetString(c.key), c.after);
    }
}

TEST_F(UserSettingsGUITest, OtherAnnouncedValuesAreTakenOverWhenTheyDiffer)
{
    UserSettingsGUI settings;
    int changes = 0;
    settings.ConnectChanged(L"Remote_Colors",
                            rdhelper::ISettings::ChangedSlot([&](const std::wstring&, const PropertyValue&) { ++changes; }));
    EXPECT_FALSE(settings.ReceivedSettingsCommand(Announce(L"Remote_Colors", int32_t(8))));
    EXPECT_EQ(changes, 0) << "the value it already has changes nothing";
    EXPECT_FALSE(settings.ReceivedSettingsCommand(Announce(L"Remote_Colors", int32_t(16))));
    EXPECT_EQ(settings.GetInt(L"Remote_Colors"), 16);
    EXPECT_EQ(changes, 1);
}

TEST_F(UserSettingsGUITest, InterfaceSettingsStayInTheProcess)
{
    UserSettingsGUI settings;
    link->sent.clear();
    settings.SetValue(UserSettingsGUI::kCtrlLeftMouseMeansRightMouse, true, true, rdhelper::ChangedByUser);
    settings.SetValue(UserSettingsGUI::kBetterChatSplitterPos, int32_t(120), true, rdhelper::ChangedByUser);
    // The fixed session password too: only a verifier made from it may leave.
    settings.SetValue(rdgui::CServerGUI::kFixedPassword, std::wstring(L"fixed-4711"), true, rdhelper::ChangedByUser);
    EXPECT_TRUE(link->sent.empty());
    EXPECT_EQ(settings.GetString(rdgui::CServerGUI::kFixedPassword), L"fixed-4711");
    EXPECT_EQ(settings.GetInt(UserSettingsGUI::kBetterChatSplitterPos), 120);
}

TEST_F(UserSettingsGUITest, MonochromeIconDefaultsOnInHostEditionsOnly)
{
    rdhelper::SetModuleType(4);
    EXPECT_TRUE(UserSettingsGUI().GetBool(UserSettingsGUI::kMonochromeIcon));
    rdhelper::SetModuleType(2);
    EXPECT_FALSE(UserSettingsGUI().GetBool(UserSettingsGUI::kMonochromeIcon));
}
