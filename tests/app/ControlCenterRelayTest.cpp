// The built program relays a local process's control-centre requests to the master: a stand-in of
// its GUI, linked over loopback IPC, sends a control-centre packet for another ID and asks for a
// reachability test; the master is asked for that ID's public key, and is asked to test this
// computer's local address on both ports. The router must listen on the keep-alive port, so all
// of it runs in a network namespace of its own.
#include "app/RoutedPrograms.h"
#include "support/Eventually.h"
#include "support/ProgramProcess.h"
#include "support/FakeMasterClient.h"
#include "support/NetworkNamespace.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH) && defined(RD_IPC_PEER_PATH)

namespace controlcenterrelaytest {
namespace {

constexpr const char* kLanPort = "5940";
constexpr const char* kRecipient = "777000111";

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

void RelaysTheRequestsToTheMaster(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    ASSERT_TRUE(ns.AddInterface("cc0"));
    ASSERT_TRUE(ns.Ip("addr add 10.9.8.7/24 dev cc0"));
    ASSERT_TRUE(ns.Ip("link set cc0 up"));
    ASSERT_TRUE(rdtest::MoveIOWorkerToThisNamespace());
    const rdtest::ScratchFolder scratch;
    const std::string requests = (scratch.Path() / "requests").string();
    rdtest::RoutedPeers peers({}, {"--request-log", requests});

    rdtest::SessionProgram machine = peers.Machine(kLanPort);
    rdtest::ProgramProcess& program = machine.Program();
    ASSERT_TRUE(program.WaitForLog("KeepAlive-Connection initialized with ID")) << program.Output();
    ASSERT_TRUE(machine.StartGuiProgram(RD_IPC_PEER_PATH, {"--control-center", kRecipient})) << program.Output();
    ASSERT_TRUE(rdtest::RecordShows(machine.Record(), "initialised type=2")) << machine.Gui().Output();

    const auto asked = [&](const std::string& what) {
        return rdtest::Eventually(
            [&] { return Lower(rdtest::FileText(requests)).find(what) != std::string::npos; },
            rdtest::ProgramProcess::kWaitLimit);
    };
    // The log lists each request's pairs in the order of their names.
    EXPECT_TRUE(asked(std::string("clientid=") + kRecipient + " f=getpublickey ")) << rdtest::FileText(requests);
    EXPECT_TRUE(asked("f=pingclient httpin=10.9.8.7:80 ")) << rdtest::FileText(requests);
    EXPECT_TRUE(asked(" tcpin=10.9.8.7:5938 ")) << rdtest::FileText(requests);

    EXPECT_EQ(program.Stop(), 0) << program.Output();
    EXPECT_EQ(machine.Gui().WaitForExit(), 0) << machine.Gui().Output();
    EXPECT_EQ(program.SanitizerReport(), "");
}

TEST(ControlCenterRelayTest, APacketAsksForTheRecipientsKeyAndAPingNamesTheLocalAddress)
{
    rdtest::RunInOwnNetworkNamespace(RelaysTheRequestsToTheMaster);
}

} // namespace
} // namespace controlcenterrelaytest

#endif
