// The settings observer over real user settings and a recording IPC link: each observed setting's
// change reaches its target once, a change that changed nothing reaches none, and nothing happens
// once the observer or the settings are gone.
#include "gui/shell/SettingsObserver.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "gui/host/CServerGUI.h"
#include "gui/buddy/CBuddyClientSend.h"
#include "gui/shell/GuiSingletons.h"
#include "ipc/InterProcessBase.h"
#include "session/ClientFeatureFlags.h"
#include "session/ClientSettingsKeys.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "support/FakeInterProcess.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/TestUserSettings.h"
#include "ui/kit/CMainThreadCall.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace CK = rdclientbase::ClientSettingsKeys;
namespace UK = rdshared::UserSettingsKeys;
using rdhelper::BCommand;
using rdinterprocessbase::InterProcessBase;
using Send = rdgui::CBuddyClientSend;

// The expected strings in the cases spell this number out ("online id=123456789"), so a change
// here has to be made there too.
constexpr int32_t kOwnId = 123456789;

class SettingsObserverTest : public testing::Test {
protected:
    // Link and settings are member initialisers, so both exist before this body runs. The link is
    // published first because the settings report changes of their own over it. The writes then
    // give each observed key a known value, which lets a case tell a real change from a repeated
    // one.
    SettingsObserverTest()
    {
        rdshared::InterProcessSharedInstance.Set(link);
        rdshared::UserSettingsInstance.Set(settings);
        // Where every case starts, whatever the defaults.
        Set(CK::kClientIdOfSession, kOwnId);
        Set(CK::kHideOnlineStateOfRD, false);
        Set(CK::kChatToThisMachine, true);
        Set(CK::kSecurity_PasswordStrength, int32_t(0));
        Set(UK::ClientTabs, false);
        Set(UK::AccessControl_AC_Pres_Autostart, false);
        Set(CK::kSecurity_Adminrights, true);
        // The writes above may have left records of the settings' own reports; without this the
        // first Sent() of a case would have to sort through them.
        link->sent.clear();
    }
    // All four are process-wide and would carry over into the next case. The server GUI and the
    // main-thread loop are set by some cases only, but are dropped here for every case. The server
    // GUI goes before the settings it was built on.
    ~SettingsObserverTest() override
    {
        rdgui::ServerGUIInstance.Reset();
        rdgui::CMainThreadCall::SetLoop(nullptr);
        rdshared::UserSettingsInstance.Reset();
        rdshared::InterProcessSharedInstance.Reset();
    }

    // Goes through the settings rather than calling the observer, so a case also proves that the
    // observer is connected to the key's change signal.
    void Set(const std::wstring& key, const rdhelper::PropertyValue& value)
    {
        settings->SetProperty(key, value, true, rdhelper::ChangedByUser);
    }

    // What reached the service besides the settings' own mirroring: usage values as
    // "value <number>=<value>", the online state as "online id=<id>[ hide=<flag>]".
    std::vector<std::string> Sent()
    {
        // Reads the link's records in the order sent and turns the relevant ones into text.
        // Commands of another class or type add no line, so an empty result means "nothing of
        // interest", not "nothing sent".
        std::vector<std::string> out;
        for (const auto& sent : link->sent) {
            const BCommand& command = sent.command;
            const uint8_t commandClass = command.GetParamU8(BCommand::ParamCommandClass).value;
            // Checked before the filter below, so it holds for the settings' own reports as well:
            // each command must be addressed to the service and to no other process.
            EXPECT_EQ(sent.destinationMask, InterProcessBase::ProcessTypeService);
            const uint8_t type = command.GetType();
            if (commandClass == BCommand::ClassIpcControl && type == InterProcessBase::ControlSendValueToService) {
                const uint32_t number = command.GetParamU32(InterProcessBase::ParamValueId).value;
                // The user settings report every change of ClientTabs themselves.
                if (number != rdshared::UserSettings::ValueIdClientTabs)
                    out.push_back("value " + std::to_string(number) + "=" +
                                  std::to_string(command.GetParamInt64(InterProcessBase::ParamValue).value));
            } else if (commandClass == BCommand::ClassAccount && type == Send::kOnlineState) {
                std::string line = "online id=" + std::to_string(command.GetParamU32(Send::kParamOwnId).value);
                // A parameter that is absent has length 0. This keeps "no flag sent" apart from
                // "flag sent as false": the first gives "online id=123456789", the second adds "
                // hide=0".
                if (const auto hide = command.GetParamBool(Send::kParamHideOnlineState); hide.length)
                    line += " hide=" + std::to_string(hide.value);
                // The mask is computed from the settings as they are now, not as they were at
                // sending. Call Sent() after each change that may send an online state, before the
                // settings move on.
                EXPECT_EQ(command.GetParamU32(Send::kParamFeatures).value,
                          rdclientbase::GetClientFeatureFlags(*settings));
                // The request ID is only checked for being set and is left out of the line, so the
                // expected strings need not predict it.
                EXPECT_NE(command.GetParamU32(BCommand::ParamRequestId).value, 0u);
                out.push_back(line);
            }
        }
        // Emptying the link makes each call report just what came since the last one. It has to
        // stay behind the loop, which holds references into these records.
        link->sent.clear();
        return out;
    }

    std::shared_ptr<rdtest::FakeInterProcess> link = std::make_shared<rdtest::FakeInterProcess>();
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
};

using Lines = std::vector<std::string>;

TEST_F(SettingsObserverTest, EachObservedChangeReachesItsTarget)
{
    // The observer has to be held in a variable for the whole case; once the last reference goes,
    // changes reach nobody.
    const auto observer = rdgui::SettingsObserver::Create(settings);
    struct Case {
        const wchar_t* key;
        rdhelper::PropertyValue value;
        Lines expected;
    };
    // The order of the rows matters: each starts from the value the previous one left. Hide goes
    // false, true, false and chat true, false, true, so every row is a real change. Value 89
    // carries the opposite of its setting (chat false sends 1), while 114 and 23 carry the setting
    // as it is (admin rights false sends 0).
    const Case cases[] = {
        // Only the online state, which carries the new hide flag.
        {CK::kHideOnlineStateOfRD, true, {"online id=123456789 hide=1"}},
        {CK::kHideOnlineStateOfRD, false, {"online id=123456789 hide=0"}},
        // Chat off: the service hears "disabled", then the online state goes without the flag.
        {CK::kChatToThisMachine, false, {"value 89=1", "online id=123456789"}},
        {CK::kChatToThisMachine, true, {"value 89=0", "online id=123456789"}},
        {UK::AccessControl_AC_Pres_Autostart, true, {"value 114=1"}},
        {UK::AccessControl_AC_Pres_Autostart, false, {"value 114=0"}},
        {CK::kSecurity_Adminrights, false, {"value 23=0"}},
        {CK::kSecurity_Adminrights, true, {"value 23=1"}},
        // No server GUI object yet: the strength changes nothing here.
        {CK::kSecurity_PasswordStrength, int32_t(2), {}},
    };
    for (const Case& c : cases) {
        Set(c.key, c.value);
        EXPECT_EQ(Sent(), c.expected) << rdhelper::WStringToUtf8(c.key);
    }
}

// Looks at the raw command, because Sent() compares the feature mask with a computed one and would
// not notice if the hide bit were missing from both.
TEST_F(SettingsObserverTest, HiddenOnlineStateIsInTheFeatureMask)
{
    const auto observer = rdgui::SettingsObserver::Create(settings);
    Set(CK::kHideOnlineStateOfRD, true);
    // The link may also hold the settings' own reports, so the online state is searched for by
    // type instead of taken from a fixed position. Calling Sent() before the checks below would
    // empty the vector this iterator points into.
    const auto sent = std::find_if(link->sent.begin(), link->sent.end(), [](const auto& entry) {
        return entry.command.GetType() == Send::kOnlineState;
    });
    // Has to be an ASSERT: the next line dereferences the iterator, which must not happen at the
    // end position.
    ASSERT_NE(sent, link->sent.end());
    const BCommand& online = sent->command;
    EXPECT_NE(online.GetParamU32(Send::kParamFeatures).value & rdclientbase::kFeatureHideOnlineState, 0u);
    // Only the presence of a four-byte value is required here; what it contains is left open.
    EXPECT_EQ(online.GetParamU32(Send::kParamExtendedFeatures).length, 4u);
}

TEST_F(SettingsObserverTest, PasswordStrengthRenewsTheSessionPasswordThroughTheServerGUI)
{
    // The observer is made before the server GUI exists, so the case also shows that it looks the
    // server GUI up when the change arrives and not when it is created.
    const auto observer = rdgui::SettingsObserver::Create(settings);
    rdgui::ServerGUIInstance.Set(std::make_shared<rdgui::CServerGUI>(settings));
    // A known text of four characters, so the six-character password expected below cannot be this
    // one left in place.
    Set(rdgui::CServerGUI::kSessionPasswordText, std::wstring(L"4711"));
    // Called for its side effect: it drops whatever the set-up above has sent.
    Sent();

    Set(CK::kSecurity_PasswordStrength, int32_t(1));
    EXPECT_EQ(Sent(), (Lines{"value 22=1"}));
    const std::wstring password = settings->GetString(rdgui::CServerGUI::kSessionPasswordText);
    EXPECT_EQ(password.size(), 6u) << "a new password of strength 1";
    EXPECT_FALSE(settings->GetByteArray(rdgui::CServerGUI::kSessionPasswordData).empty());
}

TEST_F(SettingsObserverTest, ClientTabsRearrangeTheWindowsOnTheMainThread)
{
    // The test owns the loop and runs it by hand, which separates "queued" from "carried out".
    const auto loop = std::make_shared<rdgui::MainThreadLoop>();
    rdgui::CMainThreadCall::SetLoop(loop);
    const auto observer = rdgui::SettingsObserver::Create(settings);
    rdtest::LogCapture log(rdhelper::LogLevel::Verbose);
    const std::string applied = "ApplyClientTabsSetting: tabs 1";

    // A change that arrives on another thread (from the service) is handed to the main thread.
    std::thread([&] { Set(UK::ClientTabs, true); }).join();
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), applied), 0);
    // The result is the number of calls run: exactly one was queued for the one change.
    EXPECT_EQ(loop->RunPending(), 1u);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), applied), 1) << log.Text();
    EXPECT_EQ(Sent(), Lines{});
}

// The handlers take the previous value and compare it with the current one. Each value passed
// below equals what the constructor set, such as strength 0 or admin rights true, so none of them
// counts as a change.
TEST_F(SettingsObserverTest, AChangeThatChangedNothingReachesNoTarget)
{
    const auto loop = std::make_shared<rdgui::MainThreadLoop>();
    rdgui::CMainThreadCall::SetLoop(loop);
    rdgui::ServerGUIInstance.Set(std::make_shared<rdgui::CServerGUI>(settings));
    const auto observer = rdgui::SettingsObserver::Create(settings);
    const std::wstring password = settings->GetString(rdgui::CServerGUI::kSessionPasswordText);

    // The signal's previous value is the current one: a write of the same value.
    observer->OnOnlineStateSettingChanged(CK::kHideOnlineStateOfRD, false);
    observer->OnOnlineStateSettingChanged(CK::kChatToThisMachine, true);
    observer->OnPasswordStrengthChanged(CK::kSecurity_PasswordStrength, 0);
    observer->OnClientTabsChanged(UK::ClientTabs, false);
    observer->OnPresentationAutostartChanged(UK::AccessControl_AC_Pres_Autostart, false);
    observer->OnAdminRightsChanged(CK::kSecurity_Adminrights, true);
    // The last two writes take the normal way through the settings, with the value already held,
    // to cover the signal path as well as the direct calls.
    Set(CK::kSecurity_Adminrights, true);
    Set(CK::kChatToThisMachine, true);

    // One check for each way out: commands on the link, calls queued for the main thread, and the
    // session password that a change of strength would renew.
    EXPECT_EQ(Sent(), Lines{});
    EXPECT_EQ(loop->RunPending(), 0u);
    EXPECT_EQ(settings->GetString(rdgui::CServerGUI::kSessionPasswordText), password);
}

TEST_F(SettingsObserverTest, NothingHappensOnceTheObserverOrTheSettingsAreGone)
{
    auto observer = rdgui::SettingsObserver::Create(settings);
    observer.reset();
    // Both writes differ from the starting values, so a connection that outlived the observer
    // would show up as a line.
    Set(CK::kSecurity_Adminrights, false);
    Set(CK::kHideOnlineStateOfRD, true);
    EXPECT_EQ(Sent(), Lines{});

    // The observer does not keep the settings: once they are gone, a late call does nothing.
    auto other = std::make_shared<rdtest::TestUserSettings>();
    const auto orphan = rdgui::SettingsObserver::Create(other);
    other->SetProperty(CK::kSecurity_Adminrights, true, true, rdhelper::ChangedByUser);
    // By now the fixture's settings hold admin rights false. The 1 therefore comes from the object
    // passed to Create, not from the process-wide settings.
    EXPECT_EQ(Sent(), (Lines{"value 23=1"}));
    other.reset();
    // The previous value false differs from the true written last, so the unchanged-value check is
    // not what holds this call back; the missing settings are.
    orphan->OnAdminRightsChanged(CK::kSecurity_Adminrights, false);
    orphan->OnOnlineStateSettingChanged(CK::kChatToThisMachine, true);
    EXPECT_EQ(Sent(), Lines{});

    // Without settings there is nothing to observe.
    EXPECT_NE(rdgui::SettingsObserver::Create(nullptr), nullptr);
}

} // namespace
