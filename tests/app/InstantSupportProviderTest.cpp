// The built program as the provider of an instant-support session, against the fake master and
// the fake router (whose registration service speaks the secure channel), with a stand-in of its
// GUI linked over loopback IPC: the GUI registers a support code; the registration reaches the
// service encrypted and the GUI hears it went through; the service announces a caller for the
// code; the program connects to the router it names, answers the GUI with the case's text, and,
// once the caller (played by the test) is spliced with it and identifies, takes the passive role
// and announces the incoming session with the case to the GUI. The router must listen on the
// keep-alive port, so all of it runs in a network namespace of its own.
#include "app/RoutedPrograms.h"
#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "core/LittleEndian.h"
#include "core/TextConversion.h"
#include "support/FakeMasterClient.h"
#include "support/FakeRegistrationService.h"
#include "support/ProgramProcess.h"
#include "support/ScriptedPartner.h"
#include "transport/IdentifyRecord.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include <signal.h>
#include <unistd.h>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH) && defined(RD_IPC_PEER_PATH)

namespace instantsupportprovidertest {
namespace {

namespace fs = std::filesystem;
using rdtest::RecordLines;
using rdtest::RecordShows;
using rdtest::SessionProgram;

constexpr uint16_t kRouterPort = rdtest::kRoutedRouterPort;
constexpr const char* kLanPort = "5940";
constexpr uint32_t kCode = 123456789;

// The calling side's request: no partner, the instant-support kind.
rdhelper::CCommand CallerRequestConnect(uint32_t callerId)
{
    std::array<uint8_t, rdtest::ScriptedPartner::kRequestSize> payload{};
    rdhelper::WriteLittleEndian(payload.data(), callerId);
    payload[43] = 5;
    return rdhelper::CCommand(rdhelper::CMD_REQUESTCONNECT, payload.data(), uint32_t(payload.size()));
}

void ProvidesARegisteredCode(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    ASSERT_TRUE(rdtest::MoveIOWorkerToThisNamespace());
    rdtest::RoutedPeers peers;
    const rdtest::FakeRouterProcess& router = peers.router;

    SessionProgram machine = peers.Machine(kLanPort);
    rdtest::ProgramProcess& program = machine.Program();
    ASSERT_TRUE(program.WaitForLog("KeepAlive-Connection initialized with ID")) << program.Output();
    const uint32_t id = program.ComputerId();
    ASSERT_NE(id, 0u);
    ASSERT_NE(program.IpcPort(), 0);

    ASSERT_TRUE(machine.StartGuiProgram(RD_IPC_PEER_PATH, {"--register-provider", std::to_string(kCode)})) << program.Output();
    rdtest::ProgramProcess& gui = machine.Gui();
    const fs::path record = machine.Record();
    ASSERT_TRUE(RecordShows(record, "initialised type=2")) << gui.Output();

    // The registration went to the service over the secure channel, and through.
    ASSERT_TRUE(RecordShows(record, "registered ")) << rdtest::FileText(program.LogFile()) << rdtest::FileText(router.Log()) << rdtest::FileText(record) << gui.Output();
    EXPECT_EQ(RecordLines(record, "registered "), std::vector<std::string>{"registered result=1"});

    // The service announces a caller; the program connects to the router as the provider.
    ASSERT_TRUE(router.Signal(SIGHUP));
    ASSERT_TRUE(rdtest::Eventually(
        [&] { return rdtest::FileText(router.Log()).find("announced 1 callers") != std::string::npos; },
        rdtest::ProgramProcess::kWaitLimit))
        << rdtest::FileText(router.Log());
    ASSERT_TRUE(RecordShows(record, "answer ")) << rdtest::FileText(program.LogFile()) << rdtest::FileText(router.Log());
    const std::string text = rdhelper::WStringToUtf8(rdtest::FakeRegistrationService::kAnswerText);
    EXPECT_EQ(RecordLines(record, "answer "), std::vector<std::string>{"answer Success text=" + text});

    // The caller meets it at the router: the provider identifies to it, and, once the caller has
    // identified, announces the incoming session with the support code, its side and the case's
    // verifier and salt.
    rdtest::ScriptedPartner caller(kRouterPort, rdtest::FakeRegistrationService::kCallerID);
    caller.Send(CallerRequestConnect(rdtest::FakeRegistrationService::kCallerID));
    const std::optional<rdhelper::CCommand> identify = caller.Next(rdhelper::CMD_IDENTIFY);
    ASSERT_TRUE(identify) << program.Output();
    rdasiolib::IdentifyRecord identified;
    ASSERT_TRUE(rdasiolib::IdentifyRecord::Parse(identify->GetData(), identify->GetLength(), identified));
    EXPECT_EQ(identified.clientId, id);

    ASSERT_TRUE(RecordShows(record, " CC=2 CT=1 ")) << program.Output();
    const std::vector<std::string> announced = RecordLines(record, " CC=2 CT=1 ");
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_NE(announced[0].find(",18,19,20,21,"), std::string::npos) << announced[0];

    caller.Close();
    EXPECT_EQ(program.Stop(), 0) << program.Output();
    EXPECT_EQ(gui.WaitForExit(), 0) << gui.Output();
    EXPECT_EQ(program.SanitizerReport(), "");
}

TEST(InstantSupportProviderTest, ARegisteredCodeGetsAProviderSessionThatTheRoutersCallerMeets)
{
    rdtest::RunInOwnNetworkNamespace(ProvidesARegisteredCode);
}

} // namespace
} // namespace instantsupportprovidertest

#endif
