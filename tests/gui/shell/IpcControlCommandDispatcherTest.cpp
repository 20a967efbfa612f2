// The three control commands the interface's link carries out itself: a setting the service
// pushes, the service's stop and the restart after the service. Only the service gives them.
#include "gui/shell/IpcControlCommandDispatcher.h"

#include "core/BCommand.h"
#include "core/ModuleType.h"
#include "gui/shell/UserSettingsGUI.h"
#include "ipc/HelperArguments.h"
#include "ipc/UserIdentity.h"
#include "platform/SystemdControl.h"
#include "screen/CNameCache.h"
#include "session/ClientSettingsKeys.h"
#include "settings/Settings.h"
#include "settings/UserSettingsKeys.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/RecordingProgram.h"
#include "support/ScratchFolder.h"
#include "support/TestUserSettings.h"
#include "GuiLinkFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

namespace controldispatchertest {
namespace {

using rdgui::IpcControlCommandDispatcher;
using rdhelper::BCommand;
using rdinterprocessbase::InterProcessBase;
using rdtest::MakeCommand;
namespace CK = rdclientbase::ClientSettingsKeys;

constexpr uint8_t kControl = BCommand::ClassIpcControl;
const std::string kStopDesktop = "--user|stop|rondelmark-desktop.service|";
const std::string kStopGui = "--user|stop|com.rondelmark.gui.service|";

class ControlDispatcherTest : public testing::Test {
protected:
    ControlDispatcherTest()
    {
        rdplatform::SystemdControl::SetProgramForTesting(systemctl.Program());
        service.link->SetSystemActions({.launchPrivilegedHelper =
                                            [this](const rdhelper::HelperArguments& arguments) {
                                                launched.push_back(arguments);
                                                return true;
                                            },
                                        .runsAsAgent = [this] { return agent.load(); }});
        service.link->SetQuitHandler([this] { ++quits; });
    }
    ~ControlDispatcherTest() override
    {
        rdplatform::SystemdControl::SetProgramForTesting("");
        rdshared::UserSettingsInstance.Reset();
    }
    int Logged(const std::string& text) { return rdtest::CountContaining(log.Lines(), text); }

    rdtest::LogCapture log{0};
    rdtest::RecordingProgram systemctl;
    rdtest::ScriptedGuiService service;
    std::atomic<bool> agent{false};
    std::atomic<int> quits{0};
    std::vector<rdhelper::HelperArguments> launched;  // on the link's thread, read after it ran
};

// Another process's 3, 110 or 111 relayed by the service (or one of this process) is claimed,
// logged and dropped; no handler sees any of them.
TEST_F(ControlDispatcherTest, OnlyTheServiceMayGiveTheThreeCommands)
{
    auto settings = std::make_shared<rdtest::TestUserSettings>();
    rdshared::UserSettingsInstance.Set(settings);
    const auto handler = rdtest::RecordingGuiHandler::Register(service.link, kControl, {3, 110, 111});
    service.Initialize();
    struct Case {
        std::optional<uint32_t> sender;
        bool obeyed;
    };
    const Case cases[] = {
        {InterProcessBase::ProcessTypeDesktop, false},
        {InterProcessBase::ProcessTypeGUI, false},
        {InterProcessBase::ProcessTypeMonitoringService, false},
        {std::nullopt, true},
        {InterProcessBase::ProcessTypeService, true},
    };
    size_t obeyed = 0;
    for (const Case& c : cases) {
        for (const uint8_t type : {3, 110, 111})
            service.Deliver(MakeCommand(kControl, type, c.sender));
        obeyed += c.obeyed;
        const std::string sender = c.sender ? std::to_string(*c.sender) : "none";
        EXPECT_EQ(settings->received.size(), obeyed) << "sender " << sender;
        EXPECT_EQ(size_t(quits.load()), obeyed) << "sender " << sender;
        EXPECT_EQ(launched.size(), obeyed) << "sender " << sender;
    }
    EXPECT_TRUE(handler->Seen().empty());
    EXPECT_GE(Logged("refused, only the service may send it"), 1);
    EXPECT_TRUE(systemctl.Calls().empty());
}

// Name requests and pushes of any process reach the name cache, and no registered handler.
TEST_F(ControlDispatcherTest, NameRequestsAndPushesGoToTheNameCache)
{
    struct RecordingNameCache : rdshared::CNameCache {
        std::wstring GetComputerName(uint32_t) override { return {}; }
        std::wstring GetContactName(uint32_t) override { return {}; }
        void Received_NameCachePush(const BCommand& command) override { seen.push_back({63, command.GetParamU32(1).value}); }
        void Received_NameCacheRequest(const BCommand& command) override { seen.push_back({62, command.GetParamU32(1).value}); }
        std::vector<std::pair<int, uint32_t>> seen; // on the link's thread, read after it ran
    };
    rdshared::CNameCache::ResetInstanceForTesting();
    const auto cache = std::make_shared<RecordingNameCache>();
    ASSERT_TRUE(rdshared::CNameCache::CreateInstance(cache));
    const auto handler = rdtest::RecordingGuiHandler::Register(service.link, kControl, {62, 63});
    service.Initialize();
    for (const uint8_t type : {62, 63}) {
        BCommand command = MakeCommand(kControl, type, InterProcessBase::ProcessTypeDesktop);
        command.SetParamU32(1, 300000000u + type);
        service.Deliver(command);
    }
    EXPECT_EQ(cache->seen, (std::vector<std::pair<int, uint32_t>>{{62, 300000062}, {63, 300000063}}));
    EXPECT_TRUE(handler->Seen().empty());
    rdshared::CNameCache::ResetInstanceForTesting();
}

TEST_F(ControlDispatcherTest, TheStopOfTheServiceUnloadsAnAgentUnlessItIsSpared)
{
    agent = true;
    service.Initialize();
    struct Case {
        std::optional<uint32_t> spared;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {rdhelper::GetCurrentUserID(), {}},
        {std::nullopt, {kStopDesktop, kStopGui}},
        {rdhelper::GetCurrentUserID() + 1, {kStopDesktop, kStopGui, kStopDesktop, kStopGui}},
    };
    for (const Case& c : cases) {
        BCommand stop = MakeCommand(kControl, IpcControlCommandDispatcher::kControlStopService);
        if (c.spared)
            stop.SetParamU32(1, *c.spared);
        service.Deliver(stop);
        // The GUI agent's stop runs in the background; the desktop agent's is waited for.
        EXPECT_TRUE(rdtest::Eventually([&] { return systemctl.Calls().size() == c.calls.size(); }));
        EXPECT_EQ(systemctl.Calls(), c.calls);
    }
    EXPECT_EQ(quits.load(), 0);
}

TEST_F(ControlDispatcherTest, StandAloneTheStopOfTheServiceQuitsWithoutAsking)
{
    service.Initialize();
    service.Deliver(MakeCommand(kControl, IpcControlCommandDispatcher::kControlStopService));
    EXPECT_EQ(quits.load(), 1);
    EXPECT_TRUE(systemctl.Calls().empty());
}

TEST_F(ControlDispatcherTest, TheRestartAfterTheServiceHasTheHelperWaitAndStartTheApplication)
{
    service.Initialize();
    service.Deliver(MakeCommand(kControl, IpcControlCommandDispatcher::kControlRestartAfterService));
    ASSERT_EQ(launched.size(), 1u);
    rdhelper::HelperArgumentFlags expected;
    expected.startAppAsProcess = true;
    expected.waitForServiceTermination = true;
    expected.host = rdhelper::IsHostModule();
    EXPECT_EQ(launched[0].flags, expected);
}

BCommand Setting(const std::wstring& key, const std::wstring& value)
{
    BCommand command(IpcControlCommandDispatcher::kControlSetting, kControl);
    command.SetParamString(rdhelper::Settings::ParamKey, key);
    command.AddParamAny(rdhelper::Settings::ParamValue, value, rdhelper::Settings::ParamValueType);
    return command;
}

// An ordinary value is taken over silently; an edition password set here stays, and the service
// is told the value in force.
TEST_F(ControlDispatcherTest, ASettingIsAppliedOrItsOwnValueConfirmedBack)
{
    rdtest::ScopedConfigFolders folders;
    auto settings = std::make_shared<rdgui::UserSettingsGUI>();
    settings->SetValue(CK::kCPQPassword, std::wstring(L"mine"), true, rdhelper::ChangedByLogic);
    rdshared::UserSettingsInstance.Set(settings);
    service.Initialize();
    service.TakeSent(kControl, IpcControlCommandDispatcher::kControlSetting);

    service.Deliver(Setting(rdhelper::Settings::kVersion, L"9.9"));
    EXPECT_EQ(settings->GetString(rdhelper::Settings::kVersion), L"9.9");
    EXPECT_TRUE(service.TakeSent(kControl, IpcControlCommandDispatcher::kControlSetting).empty());

    service.Deliver(Setting(CK::kCPQPassword, L"theirs"));
    EXPECT_EQ(settings->GetString(CK::kCPQPassword), L"mine");
    const std::vector<BCommand> confirmed = service.TakeSent(kControl, IpcControlCommandDispatcher::kControlSetting);
    ASSERT_EQ(confirmed.size(), 1u);
    EXPECT_EQ(confirmed[0].GetParamString(rdhelper::Settings::ParamKey).value, CK::kCPQPassword);
    EXPECT_EQ(std::get<std::wstring>(
                  confirmed[0].GetParamAny(rdhelper::Settings::ParamValue, rdhelper::Settings::ParamValueType).value),
              L"mine");
    EXPECT_EQ(confirmed[0].GetParamU32(InterProcessBase::ParamDestination).value, InterProcessBase::ProcessTypeService);
}

// The desktop process's word on the sending state of the screen it presents is taken, as the
// service relays it; no other setting of it, and that one of no other process.
TEST_F(ControlDispatcherTest, OnlyTheSendingStateIsTakenFromTheDesktopProcess)
{
    rdtest::ScopedConfigFolders folders;
    auto settings = std::make_shared<rdgui::UserSettingsGUI>();
    rdshared::UserSettingsInstance.Set(settings);
    service.Initialize();
    namespace K = rdshared::UserSettingsKeys;
    const auto from = [](uint32_t sender, const std::wstring& key, const rdhelper::PropertyValue& value) {
        BCommand command(IpcControlCommandDispatcher::kControlSetting, kControl);
        command.SetParamString(rdhelper::Settings::ParamKey, key);
        command.AddParamAny(rdhelper::Settings::ParamValue, value, rdhelper::Settings::ParamValueType);
        command.SetParamU32(InterProcessBase::ParamSenderType, sender);
        return command;
    };
    service.Deliver(from(InterProcessBase::ProcessTypeDesktop, K::Current_Session_State, int32_t(1)));
    EXPECT_EQ(settings->GetInt(K::Current_Session_State), 1);
    service.Deliver(from(InterProcessBase::ProcessTypeDesktop, K::Current_Session_State, int32_t(2)));
    EXPECT_EQ(settings->GetInt(K::Current_Session_State), 2);

    service.Deliver(from(InterProcessBase::ProcessTypeMonitoringService, K::Current_Session_State, int32_t(3)));
    service.Deliver(from(InterProcessBase::ProcessTypeDesktop, rdhelper::Settings::kVersion, std::wstring(L"9.9")));
    EXPECT_EQ(settings->GetInt(K::Current_Session_State), 2);
    EXPECT_NE(settings->GetString(rdhelper::Settings::kVersion), L"9.9");
    EXPECT_EQ(Logged("refused, only the service may send it"), 2);
}

} // namespace
} // namespace controldispatchertest
