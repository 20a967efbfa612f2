// The screen lock at the end of the last session: sent only to the desktop process of a console
// user who is not root, never to every OS session when the console user is unknown.
#include "network/OSSessionControl.h"

#include "core/BCommand.h"
#include "network/IPCHandler.h"
#include "network/MachineSettings.h"
#include "network/NetworkSingletons.h"
#include "session/ClientSettingsKeys.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/RecordingInterProcessNetwork.h"

#include <gtest/gtest.h>

namespace ossessioncontroltest {
namespace {

using rdnetwork::OSSessionControlLinux;
namespace Keys = rdclientbase::ClientSettingsKeys;

// Publishes a settings object and a recording IPC network as the process-wide instances that the
// code under test looks up. The fixture keeps its own shared pointers to both, so a test can
// change the settings and read the sent commands directly.
class OSSessionControlTest : public ::testing::Test {
protected:
    OSSessionControlTest()
    {
        rdnetwork::MachineSettingsInstance.Set(settings);
        rdnetwork::InterProcessNetworkInstance.Set(ipc);
    }
    // Without the reset a later test in the same process would find this test's settings and
    // commands.
    ~OSSessionControlTest() override
    {
        rdnetwork::InterProcessNetworkInstance.Reset();
        rdnetwork::MachineSettingsInstance.Reset();
    }

    void AutoLock(bool on) { settings->SetProperty(Keys::kAutoLockOnSessionEnd, on, true, rdhelper::ChangedByLogic); }

    rdtest::LogCapture log;
    std::shared_ptr<rdnetwork::MachineSettings> settings = std::make_shared<rdnetwork::MachineSettings>();
    std::shared_ptr<rdtest::RecordingInterProcessNetwork> ipc = std::make_shared<rdtest::RecordingInterProcessNetwork>();
};

TEST_F(OSSessionControlTest, TheLockGoesOnlyToTheDesktopProcessOfANonRootConsoleUser)
{
    struct Case {
        const char* name;
        bool autoLock;
        // 0 is root, and -1 means that the console user is unknown.
        int64_t consoleUser;
        bool sent;
        // Neither of the last two rows sends a lock, but they differ here: root turns the setting
        // off, an unknown user leaves it on.
        bool autoLockAfter;
        const char* line;
    };
    // The log is shared by the rows and searched whole after each one, so a row's line has to be
    // one that no other row writes.
    const Case cases[] = {
        {"setting off", false, 501, false, false, nullptr},
        {"user 501", true, 501, true, true, "OSSessionControlOSX::SendLockScreenToDesktop in session 501"},
        {"root", true, 0, false, false, "OSSessionControlOSX::SendLockScreenToDesktop: Can't lock root session!"},
        {"console user unknown", true, -1, false, true, "console user unknown, no screen locked"},
    };
    for (const Case& c : cases) {
        AutoLock(c.autoLock);
        // Commands pile up over the rows, so only the growth counts: for root it is 1 before and 1
        // after.
        const std::size_t before = ipc->SentCommands().size();
        OSSessionControlLinux control([&] { return c.consoleUser; });
        control.LastRDSessionTerminated();
        const auto sent = ipc->SentCommands();
        ASSERT_EQ(sent.size() - before, c.sent ? 1u : 0u) << c.name;
        if (c.sent) {
            const auto& lock = sent.back();
            EXPECT_EQ(lock.command.GetType(), OSSessionControlLinux::kTypeLockScreen) << c.name;
            EXPECT_EQ(lock.command.GetParamU8(rdhelper::BCommand::ParamCommandClass).value, 1) << c.name;
            EXPECT_EQ(lock.processTypeMask, rdnetwork::IPCHandler::kDesktopProcess) << c.name;
            EXPECT_EQ(lock.session, c.consoleUser) << c.name;
            EXPECT_TRUE(lock.noQueue) << c.name;
        }
        EXPECT_EQ(settings->GetBool(Keys::kAutoLockOnSessionEnd), c.autoLockAfter) << c.name;
        if (c.line) {
            EXPECT_EQ(rdtest::CountContaining(log.Lines(), c.line), 1) << c.name;
        }
    }
    // One line per row, the row with the setting off included: it is written whatever the outcome.
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "OSSessionControlOSX::LastRDSessionTerminated --> SendLockScreenToDesktop"),
              4);
}

TEST_F(OSSessionControlTest, WithoutTheMachineSettingsNothingIsSent)
{
    AutoLock(true);
    // Only the process-wide instance goes. With it in place, user 501 and the setting on would get
    // the lock, as in the table above.
    rdnetwork::MachineSettingsInstance.Reset();
    OSSessionControlLinux([] { return int64_t(501); }).SendLockScreenToDesktop();
    EXPECT_TRUE(ipc->SentCommands().empty());
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Can't lock screen because g_MachineSettings is already destroyed!"), 1);
}

} // namespace

} // namespace ossessioncontroltest
