// The start-up's announcement of the GUI's properties: every value under its number, in its
// order, from its source; only the version without settings; and, through the real link, what an
// agent's service receives.
#include "gui/shell/GuiPropertyAnnouncement.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "core/ProcessEnvironment.h"
#include "core/TextConversion.h"
#include "gui/shell/CMain.h"
#include "gui/shell/GuiSingletons.h"
#include "gui/shell/InterProcessGUI.h"
#include "ipc/InterProcessBase.h"
#include "platform/UserDefaults.h"
#include "session/ClientSettingsKeys.h"
#include "settings/UserSettingsKeys.h"
#include "support/Eventually.h"
#include "support/FakeInterProcess.h"
#include "support/FakeService.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/ScratchFolder.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace CK = rdclientbase::ClientSettingsKeys;
namespace UK = rdshared::UserSettingsKeys;
using rdgui::GuiPropertyAnnouncement;
using rdhelper::BCommand;
using rdinterprocessbase::InterProcessBase;
using Lines = std::vector<std::string>;
using Texts = std::vector<std::wstring>;

// Each usage value sent, as "<number>=<value>" or "<number>='<text>'".
Lines Values(rdtest::FakeInterProcess& link)
{
    Lines out;
    for (const auto& sent : link.sent) {
        const BCommand& command = sent.command;
        EXPECT_EQ(command.GetType(), InterProcessBase::ControlSendValueToService);
        EXPECT_EQ(command.GetParamU8(BCommand::ParamCommandClass).value, BCommand::ClassIpcControl);
        EXPECT_EQ(sent.destinationMask, InterProcessBase::ProcessTypeService);
        EXPECT_FALSE(sent.hadCallback);
        const std::string number = std::to_string(command.GetParamU32(InterProcessBase::ParamValueId).value);
        if (const auto value = command.GetParamInt64(InterProcessBase::ParamValue); value.length == 8)
            out.push_back(number + "=" + std::to_string(value.value));
        else
            out.push_back(number + "='" +
                          rdhelper::WStringToUtf8(command.GetParamString(InterProcessBase::ParamText).value) + "'");
    }
    link.sent.clear();
    return out;
}

GuiPropertyAnnouncement::Sources FixedSources(bool administrator)
{
    GuiPropertyAnnouncement::Sources sources;
    sources.moduleType = [] { return 3u; };
    sources.interfaceLanguage = [] { return std::wstring(L"de"); };
    sources.preferredLanguage = [] { return std::wstring(L"DE-AT"); };
    sources.countryCode = [] { return std::wstring(L"at"); };
    sources.isAdministrator = [administrator] { return administrator; };
    sources.monitorCount = [] { return 2u; };
    return sources;
}

class GuiPropertyAnnouncementTest : public testing::Test {
protected:
    void Set(const std::wstring& key, const rdhelper::PropertyValue& value)
    {
        settings->SetProperty(key, value, true, rdhelper::ChangedByUser);
    }

    rdtest::FakeInterProcess link;
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
};

TEST_F(GuiPropertyAnnouncementTest, WithoutSettingsOnlyTheVersionIsSent)
{
    GuiPropertyAnnouncement::Announce(link, nullptr, FixedSources(true));
    EXPECT_EQ(Values(link), (Lines{"2=10", "3=0", "4=43320"}));
}

TEST_F(GuiPropertyAnnouncementTest, EveryValueInItsOrderFromItsSource)
{
    // Number and expected value, with the settings of a machine where all is switched on, and
    // one where all is off or empty.
    Set(CK::kAlways_Online, true);
    Set(CK::kSecurity_PasswordStrength, int32_t(4));
    Set(CK::kBlacklist, Texts{L"111"});
    Set(CK::kWhitelist, Texts{L"222"});
    Set(CK::kWhitelistBuddy, Texts{L"ann"});
    Set(CK::kSecurity_Adminrights, true);
    Set(CK::kAccessControl_AC_Server_AccessControlType, int32_t(-1));
    Set(UK::AccessControl_AC_Client_AccessControlType, int32_t(2));
    Set(UK::Username, std::wstring(L"Ann"));
    Set(UK::AccessControl_AC_Pres_Autostart, true);
    Set(CK::kOptionsPasswordAES, std::wstring(L"c2VjcmV0"));
    Set(UK::PreferredMode, int32_t(3));
    Set(CK::kChatToThisMachine, false);
    GuiPropertyAnnouncement::Announce(link, settings, FixedSources(true));
    EXPECT_EQ(Values(link), (Lines{
                                "2=10", "3=0", "4=43320",
                                "5=3",       // module type
                                "7='de'",    // "IDS_LNG"
                                "8='de-at'", // preferred language, lower case
                                "9='at'",    // country
                                "10=4096",   // platform code
                                "19=1",      // Always_Online
                                "22=4",      // Security_PasswordStrength
                                "25=1",      // Blacklist not empty
                                "26=1",      // Whitelist not empty
                                "85=1",      // WhitelistBuddy not empty
                                "23=1",      // Security_Adminrights
                                "11=1",      // administrator
                                "27=1",      // always
                                "29=-1",     // incoming access control, sign-extended
                                "28=2",      // outgoing access control
                                "30=1",      // Username not empty
                                "12=2",      // monitors
                                "67=0",      // not AC_Pres_Autostart
                                "87=1",      // an options password exists (never its text)
                                "96=3",      // PreferredMode
                                "89=1",      // chat to this machine is off
                            }));

    Set(CK::kAlways_Online, false);
    Set(CK::kSecurity_PasswordStrength, int32_t(0));
    Set(CK::kBlacklist, Texts{});
    Set(CK::kWhitelist, Texts{});
    Set(CK::kWhitelistBuddy, Texts{});
    Set(CK::kSecurity_Adminrights, false);
    Set(CK::kAccessControl_AC_Server_AccessControlType, int32_t(0));
    Set(UK::AccessControl_AC_Client_AccessControlType, int32_t(0));
    Set(UK::Username, std::wstring());
    Set(UK::AccessControl_AC_Pres_Autostart, false);
    Set(CK::kOptionsPasswordAES, std::wstring());
    Set(UK::PreferredMode, int32_t(0));
    Set(CK::kChatToThisMachine, true);
    GuiPropertyAnnouncement::Announce(link, settings, FixedSources(false));
    EXPECT_EQ(Values(link), (Lines{"2=10", "3=0",  "4=43320", "5=3",  "7='de'", "8='de-at'", "9='at'", "10=4096",
                                   "19=0", "22=0", "25=0",    "26=0", "85=0",   "23=0",      "11=0",   "27=1",
                                   "29=0", "28=0", "30=0",    "12=2", "67=1",   "87=0",      "96=0",   "89=0"}));
}

TEST_F(GuiPropertyAnnouncementTest, AccountListsCountWhenEitherHoldsAnEntry)
{
    struct Case {
        Texts white;
        Texts black;
        std::string expected;
    };
    const Case cases[] = {
        {{L"ann"}, {}, "85=1"},
        {{}, {L"bob"}, "85=1"},
        {{L"ann"}, {L"bob"}, "85=1"},
        {{}, {}, "85=0"},
    };
    for (const Case& c : cases) {
        Set(CK::kWhitelistBuddy, c.white);
        Set(CK::kBlacklistBuddy, c.black);
        GuiPropertyAnnouncement::Announce(link, settings, FixedSources(false));
        const Lines values = Values(link);
        ASSERT_EQ(values.size(), 24u);
        EXPECT_EQ(values[12], c.expected);
    }
}

TEST_F(GuiPropertyAnnouncementTest, PreferredLanguageIsTheFirstOfTheUserDefaultInLowerCase)
{
    auto& defaults = rdplatform::UserDefaults::Standard();
    struct Case {
        rdplatform::UserDefaultsValue languages;
        std::string expected;
    };
    const Case cases[] = {
        {rdplatform::UserDefaultsValue::Array{L"PT-br", L"en"}, "8='pt-br'"},
        {rdplatform::UserDefaultsValue::Array{}, "8='en'"},
        {L"FR", "8='fr'"},
    };
    GuiPropertyAnnouncement::Sources sources = FixedSources(false);
    sources.preferredLanguage = nullptr;
    for (const Case& c : cases) {
        defaults.SetObject("AppleLanguages", c.languages);
        GuiPropertyAnnouncement::Announce(link, settings, sources);
        const Lines values = Values(link);
        ASSERT_EQ(values.size(), 24u);
        EXPECT_EQ(values[5], c.expected);
    }
    defaults.RemoveObject("AppleLanguages");
}

TEST_F(GuiPropertyAnnouncementTest, AVersionTextThatIsNoNumberEndsTheVersionValues)
{
    struct Case {
        std::wstring major, minor, build;
        Lines expected;
        int critical;
    };
    const Case cases[] = {
        {L"10", L"0", L"43320", {"2=10", "3=0", "4=43320"}, 0},
        {L"10", L"x", L"43320", {"2=10"}, 1},
        {L"", L"0", L"43320", {}, 1},
        {L"10", L"0", L"43320b", {"2=10", "3=0"}, 1},
        {L"10", L"0", L"99999999999999999999", {"2=10", "3=0"}, 1},
        {L"-1", L"+2", L"9223372036854775807", {"2=-1", "3=2", "4=9223372036854775807"}, 0},
    };
    for (const Case& c : cases) {
        rdtest::LogCapture log(rdhelper::LogLevel::Critical);
        GuiPropertyAnnouncement::SendVersion(link, c.major, c.minor, c.build);
        EXPECT_EQ(Values(link), c.expected);
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Invalid RD_MAJOR_VERSION/RD_MINOR_VERSION/RD_BUILDNUMBER"),
                  c.critical);
    }
}

// An agent's start-up against a service: the service receives the 24 values once, in order.
TEST(GuiPropertyAnnouncementStartUpTest, AnAgentsServiceReceivesTheValuesOnce)
{
    rdtest::ScopedConfigFolders folders;
    rdtest::LogCapture log(rdhelper::LogLevel::Error);
    rdtest::ScratchFolder scratch;
    const std::string record = (scratch.Path() / "service.record").string();
    rdplatform::UserDefaults::Standard().SetObject(rdhelper::kUserDefaultRunAsAgent, true);
    rdtest::FakeServiceOptions options;
    options.recordPath = record;
    rdtest::FakeService service(options);

    const auto usageLines = [&record] {
        Lines lines;
        std::ifstream in(record);
        for (std::string line; std::getline(in, line);)
            // The proxy report's value 88 comes only where the environment names proxies.
            if (line.find("recv CC=1 CT=23 ") != std::string::npos && line.find("=88:") == std::string::npos)
                lines.push_back(line.substr(line.find("CT=23 ") + 6));
        return lines;
    };
    {
        rdgui::CMain::Hooks hooks;
        hooks.servicePort = service.GetPort();
        hooks.launchPrivilegedHelper = [](const rdhelper::HelperArguments&) {};
        hooks.unloadGuiAgent = [] {};
        rdgui::CMain main(hooks);
        ASSERT_TRUE(main.Start());
        EXPECT_TRUE(rdtest::Eventually([&] { return usageLines().size() >= 24; }))
            << testing::PrintToString(usageLines());
    }
    rdplatform::UserDefaults::Standard().RemoveObject(rdhelper::kUserDefaultRunAsAgent);
    rdshared::UserSettingsInstance.Reset();

    const Lines lines = usageLines();
    std::vector<std::string> numbers;
    for (const std::string& line : lines)
        numbers.push_back(line.substr(line.find('=') + 1, line.find(':') - line.find('=') - 1));
    EXPECT_EQ(numbers, (Lines{"2",  "3",  "4",  "5",  "7",  "8",  "9",  "10", "19", "22", "25", "26",
                              "85", "23", "11", "27", "29", "28", "30", "12", "67", "87", "96", "89"}));
    ASSERT_EQ(lines.size(), 24u);
    EXPECT_EQ(lines[0], "value=2:10");
    EXPECT_EQ(lines[2], "value=4:43320");
    EXPECT_EQ(lines[7], "value=10:4096");
    EXPECT_EQ(lines[15], "value=27:1");
    EXPECT_EQ(lines[4].rfind("text=7:", 0), 0u);
}

} // namespace
