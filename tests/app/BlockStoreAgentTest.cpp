// A login block that outlives the agent: the service rondelmarkd online through the fake master and
// router with the fixed session password in its user's settings, the agent of that user's session
// (rondelmark -RunAsAgent YES) on an Xvfb, and a second, stand-alone program that logs in to the agent
// machine's ID with a wrong password, one login after another, until the partner blocks it. Each
// login runs in the desktop process that the service starts for the session, and its failures
// count in the service's block record. The agent ends and starts again; the block still holds:
// the record the service keeps shows it to a login process, and the next login is refused.
#include "app/AgentMachine.h"
#include "app/RoutedPrograms.h"
#include "app/SessionPrograms.h"
#include "core/TextConversion.h"
#include "ipc/InterProcessBase.h"
#include "platform/MonotonicClock.h"
#include "login/BlockInformationProxy.h"
#include "support/Eventually.h"
#include "support/IOWorkerInNamespace.h"
#include "support/NetworkNamespace.h"
#include "support/ProgramProcess.h"
#include "support/RecordingLocalProcess.h"
#include "support/ScratchFolder.h"
#include "support/ScreenSessionRun.h"
#include "support/ServiceProcess.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#if defined(RD_SERVICE_PATH) && defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH) && defined(RD_DESKTOP_PATH)

namespace blockstoreagenttest {
namespace {

using rdtest::AgentMachine;
using rdtest::LoginEnd;
using rdtest::ProgramProcess;
using rdtest::ServiceProcess;
using rdtest::SessionProgram;
using rdtest::WaitForServiceLog;

constexpr const char* kPassword = "agent fixed 7";
constexpr const char* kWrongPassword = "not the password";
// The controlling program's ID and installation code, which the master knows.
constexpr uint32_t kIdB = 300000778;
constexpr uint32_t kIcB = 55667789;
// The attempts of a partner that has never been blocked; each login with an unchanged wrong
// password costs one.
constexpr int kFirstAttempts = 5;
// A refusal for a block names the seconds it still lasts, after the words of the status the login
// showed last (the block's, or the general failure's that may follow it).
constexpr const char* kBlockReason = " s) (reason 1)";

// The service online for the session it serves, with the fake master as its master.
ServiceProcess::Settings OnlineServiceSettings(uint16_t masterPort)
{
    ServiceProcess::Settings settings;
    settings.integers = {{"MasterPort", masterPort},
                         {"AllowedConnectionProtocols", 8},
                         {"ConnectionProtocol", 8},
                         {"LanAcceptServerPort", 5940},
                         {"Reboot_Autostart_Set", 1}};
    settings.texts = {{"Gatewayname", "127.0.0.1"}};
    settings.flags = {{"UseTestMasterKeys", true}};
    // As root the user's values are the machine-wide domain's, which is the service's file.
    if (::geteuid() == 0)
        settings.data = {{rdhelper::WStringToUtf8(rdgui::CServerGUI::kFixedPassword),
                          rdtest::FixedSessionPasswordData(rdhelper::Utf8ToWString(kPassword))}};
    return settings;
}

// The agent once the service holds it: a second start is counted past the first.
bool AgentLinked(ServiceProcess& service, ProgramProcess& agent, std::size_t count)
{
    const std::string linked = "of type 2 in OS session " + std::to_string(agent.Uid()) + " connected";
    rdtest::Eventually(
        [&] {
            std::size_t found = 0;
            for (const std::string& line : service.Process().LogLines())
                found += line.find(linked) != std::string::npos;
            return found >= count || !service.Process().Running() || !agent.Running();
        },
        ProgramProcess::kWaitLimit);
    std::size_t found = 0;
    for (const std::string& line : service.Process().LogLines())
        found += line.find(linked) != std::string::npos;
    return found >= count;
}

// The service's record of the controlling program, as a login process reads it: linked to the
// service as a GUI process for the moment of the read. The process-wide I/O worker learns who the
// service is from the kernel of its own network namespace: it joins the test's for the read.
std::shared_ptr<rdshared::BlockInformationProxy> ServiceRecord(uint16_t port)
{
    const rdtest::IOWorkerInNamespace worker;
    if (!worker.Moved())
        return nullptr;
    rdtest::RecordingLocalProcess reader(rdinterprocessbase::InterProcessBase::ProcessTypeGUI);
    if (!reader.Connect(port))
        return nullptr;
    rdshared::InterProcessSharedInstance.Set(reader.GetLink());
    auto record = rdshared::BlockInformationProxy::Create(kIdB);
    rdshared::InterProcessSharedInstance.Reset();
    return record;
}

void BlockHoldsWhenTheAgentRestarts(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    rdtest::XvfbServer xvfb;
    if (!xvfb.Available())
        return ns.Skip("no X server for the test: " + xvfb.Problem());
    rdtest::RoutedPeers peers({}, {"--machine", std::to_string(kIdB) + ":" + std::to_string(kIcB)});
    // The desktop process that the service starts for its own user's session takes the service's
    // folders, and with them this password.
    rdtest::ScratchFolder serviceHome(ProgramProcess::HomeParent());
    rdtest::WriteFixedSessionPassword(serviceHome.Path(), rdhelper::Utf8ToWString(kPassword), ::geteuid());
    ServiceProcess service(RD_SERVICE_PATH, serviceHome.Path(), {"-Module", "Full"}, OnlineServiceSettings(peers.master.Port()));
    const uint16_t port = service.Port();
    ASSERT_NE(port, 0) << service.Process().Output();

    AgentMachine machine(port, xvfb.Name());
    std::unique_ptr<ProgramProcess> agent = machine.StartAgent(true);
    ASSERT_TRUE(AgentLinked(service, *agent, 1)) << service.Process().Output() << agent->Output();
    ASSERT_TRUE(WaitForServiceLog(service.Process(), *agent, "KeepAlive-Connection initialized"))
        << rdtest::FileText(service.Process().LogFile());
    ASSERT_NE(service.ComputerId(), 0u) << rdtest::FileText(service.Process().LogFile());
    const std::string idA = std::to_string(service.ComputerId());

    // The same wrong password, login after login, until the partner refuses the program as blocked.
    const rdtest::SessionPasswordFile wrong(kWrongPassword, SessionProgram::User());
    std::vector<std::string> arguments = rdtest::RoutedOnlineArguments(peers.master.Port(), "5941");
    arguments.insert(arguments.end(), {"-ClientID", std::to_string(kIdB), "-ClientIC", std::to_string(kIcB),
                                       "-ConnectTo", idA, "-SessionPasswordFile", wrong.Path().string()});
    const auto logInOnce = [&] {
        SessionProgram b(arguments);
        const std::string end = LoginEnd(b.Program());
        // A login that fails ends the program that was started for it.
        EXPECT_EQ(b.Program().WaitForExit(), 1) << b.Program().Output();
        EXPECT_EQ(b.Program().SanitizerReport(), "");
        return end;
    };
    const std::string refused = "rondelmark: login to " + idA + " refused: ";
    std::vector<std::string> ends;
    const auto isBlocked = [&](const std::string& end) {
        return end.rfind(refused, 0) == 0 && end.find(kBlockReason) != std::string::npos;
    };
    // The refusal of the last allowed attempt is the one that says the partner is blocked.
    while (ends.size() < std::size_t(kFirstAttempts) && (ends.empty() || !isBlocked(ends.back())))
        ends.push_back(logInOnce());
    ASSERT_EQ(ends.size(), std::size_t(kFirstAttempts)) << testing::PrintToString(ends)
                                                         << rdtest::FileText(service.Process().LogFile());
    for (int i = 0; i + 1 < kFirstAttempts; ++i)
        EXPECT_EQ(ends[i].rfind("rondelmark: login to " + idA + " failed: ", 0), 0u) << ends[i];
    EXPECT_TRUE(isBlocked(ends.back())) << ends.back();
    const uint32_t blockedAt = uint32_t(rdplatform::MonotonicClock::SystemMilliseconds() / 1000);

    // The service's record of the partner. The reader links as a second GUI of the agent's session,
    // which takes the agent's place in the service's table: the agent's restart below gives it back.
    const auto record = ServiceRecord(port);
    ASSERT_TRUE(record) << rdtest::FileText(service.Process().LogFile());
    EXPECT_TRUE(record->IsFromService());
    EXPECT_EQ(record->GetBlockLevel(), 1u) << "one block";
    EXPECT_GE(record->GetBlockedUntil(), blockedAt) << "the block's end is not before the refusal";

    // The agent goes and comes back; the service's record of the partner stays.
    EXPECT_EQ(agent->Stop(), 0) << agent->Output();
    EXPECT_EQ(agent->SanitizerReport(), "");
    agent = machine.StartAgent(true);
    // The reader's link is the second of a GUI in that session, the new agent's the third.
    ASSERT_TRUE(AgentLinked(service, *agent, 3)) << service.Process().Output() << agent->Output();

    // The first block's 30 seconds on the machine's clock: a login within them is refused, one
    // after them finds the partner with only the attempts of a partner blocked before.
    if (uint32_t(rdplatform::MonotonicClock::SystemMilliseconds() / 1000) < record->GetBlockedUntil()) {
        const std::string again = logInOnce();
        EXPECT_TRUE(isBlocked(again)) << again << rdtest::FileText(service.Process().LogFile());
    }

    EXPECT_EQ(agent->Stop(), 0) << agent->Output();
    EXPECT_EQ(agent->SanitizerReport(), "");
    EXPECT_EQ(service.Process().Stop(), 0) << service.Process().Output();
    EXPECT_EQ(service.Process().SanitizerReport(), "");
    // No password in any log or output.
    for (const std::string& text : {rdtest::FileText(service.Process().LogFile()), service.Process().Output(),
                                    rdtest::FileText(agent->LogFile()), agent->Output()})
        for (const char* password : {kPassword, kWrongPassword})
            EXPECT_EQ(text.find(password), std::string::npos) << password;
}

TEST(BlockStoreAgentTest, AWrongPasswordBlockStillHoldsAfterTheAgentRestarts)
{
    rdtest::RunInOwnNetworkNamespace(BlockHoldsWhenTheAgentRestarts);
}

} // namespace
} // namespace blockstoreagenttest

#endif
