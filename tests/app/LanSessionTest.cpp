// Two built programs as partners on a LAN with no server at all: each runs in a network namespace of
// its own, the two joined by a veth pair. The GUI stand-in of A asks for a session to B's address;
// A dials B's LAN listener, is answered "Success", B's stand-in hears of the incoming session, both
// take the LAN key block, and a partner command of A's stand-in reaches B's and comes back. A caller that identifies with a protocol version below 33 is
// refused and its session ended with reason 24; one that keeps its connection open after that does
// not hold the program's stop.
#include "app/SessionPrograms.h"
#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "core/LittleEndian.h"
#include "support/CommandReading.h"
#include "support/LanNamespaces.h"
#include "support/NetworkNamespace.h"
#include "support/RawLoopback.h"
#include "transport/CommandStreamParser.h"
#include "transport/IdentifyRecord.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#if defined(RD_IPC_PEER_PATH)

namespace lansessiontest {
namespace {

using rdtest::RecordLines;
using rdtest::RecordShows;
using rdtest::SessionProgram;

constexpr const char* kAddressA = "10.9.0.1";
constexpr const char* kAddressB = "10.9.0.2";
constexpr uint16_t kLanPort = 5938;
// The session ID A's GUI asks for, and a partner command that only a GUI takes.
constexpr uint32_t kSessionA = 515151;
constexpr uint8_t kPartnerCommandType = 6;

// A TCP connection to an address of the test's LAN.
rdtest::RawSocket ConnectTo(const char* address, uint16_t port)
{
    // Refused until the listener is up: tried again, on a fresh socket, within the programs' wait limit.
    const auto deadline = std::chrono::steady_clock::now() + rdtest::ProgramProcess::kWaitLimit;
    for (;;) {
        rdtest::RawSocket socket(rdtest::ConnectOnLan(address, port));
        if (socket.Get() >= 0)
            return socket;
        if (std::chrono::steady_clock::now() > deadline)
            return rdtest::RawSocket();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// A caller of protocol version 32 identifies on the socket; the types of the commands it gets
// until the program shuts its sending side.
std::vector<uint16_t> IdentifyAsVersion32(const rdtest::RawSocket& caller)
{
    rdasiolib::IdentifyRecord old;
    rdasiolib::IdentifyRecord::Fill(old);
    old.clientId = 4242;
    old.version = 32;
    const auto identify = old.ToBytes();
    rdtest::SendCommand(caller, rdhelper::CCommand(rdhelper::CMD_IDENTIFY, identify.data(), uint32_t(identify.size())));
    rdasiolib::CommandStreamParser parser;
    std::vector<uint16_t> types;
    const auto deadline = std::chrono::steady_clock::now() + rdtest::ProgramProcess::kWaitLimit;
    while (const std::optional<rdhelper::CCommand> command = rdtest::ReadCommand(caller, parser, deadline))
        types.push_back(command->GetType());
    return types;
}

std::vector<std::string> OfflineArguments()
{
    // Only the LAN: no master or router is asked for anything, and the LAN listener is open.
    return {"-LanOnly", "YES"};
}

void ConnectsTwoProgramsOnTheLan(rdtest::NetworkNamespace& ns)
{
    rdtest::LanNamespaces lan(ns, kAddressA, kAddressB);
    if (!lan.JoinOrEnd())
        return;
    rdtest::InnerNamespace& inner = lan.B();

    SessionProgram a(OfflineArguments());
    std::unique_ptr<SessionProgram> b = inner.Run([] { return std::make_unique<SessionProgram>(OfflineArguments()); });
    ASSERT_TRUE(inner.Run([&] { return b->StartRecordingGui({"--echo", "1"}); })) << b->Log();
    // B's LAN listener takes connections once a probe from A's side gets through.
    ASSERT_GE(ConnectTo(kAddressB, kLanPort).Get(), 0) << b->Log();

    ASSERT_TRUE(a.StartConnectingGui(kAddressB, {"--session", std::to_string(kSessionA), "--partner-command",
                                                 std::to_string(kPartnerCommandType)}))
        << a.Log();
    ASSERT_TRUE(a.WaitForAnswer()) << a.Gui().Output() << a.Log() << "\n----\n" << b->Log();
    EXPECT_EQ(a.Answer(), "Success") << a.Log() << "\n----\n" << b->Log();

    ASSERT_TRUE(RecordShows(b->Record(), " CC=2 CT=1 ")) << a.Log() << "\n----\n" << b->Log();
    const std::vector<std::string> announced = RecordLines(b->Record(), " CC=2 CT=1 ");
    ASSERT_EQ(announced.size(), 1u) << rdtest::FileText(b->Record());
    // With the caller's LAN address (23), as B saw it.
    EXPECT_NE(announced[0].find(" params=1,2,3,4,5,6,7,23,24,252,"), std::string::npos) << announced[0];
    EXPECT_TRUE(b->Program().FindInLog("SessionControl::StartIncomingSession: PartnerIP = " +
                                       std::to_string(uint32_t(10) << 24 | 9 << 16 | 1)))
        << b->Log();
    // Both sides take the LAN key block as the session key.
    for (SessionProgram* side : {&a, b.get()})
        EXPECT_TRUE(side->Program().WaitForLog("::EncryptLANConnection(): Encryption started")) << side->Log();
    // Under that key a partner command goes from A's GUI to B's and B's answer comes back.
    const std::string partnerCommand = " CC=4 CT=" + std::to_string(kPartnerCommandType) + " ";
    EXPECT_TRUE(RecordShows(b->Record(), partnerCommand + "252=" + rdtest::SessionOfRecordLine(announced[0]) + " "))
        << rdtest::FileText(b->Record()) << b->Log();
    EXPECT_TRUE(RecordShows(a.Record(), partnerCommand + "252=" + std::to_string(kSessionA) + " "))
        << rdtest::FileText(a.Record()) << a.Log();
    // Neither asked a server for anything.
    for (SessionProgram* side : {&a, b.get()}) {
        EXPECT_FALSE(side->Program().FindInLog("MasterCommand")) << side->Log();
        EXPECT_FALSE(side->Program().FindInLog("KeepAlive")) << side->Log();
    }

    // A caller of protocol version 32 is refused: B identifies and ends the session at once, before
    // any request, as a failed negotiation (reason 24, which CMD_DISCONNECT does not carry where no
    // session IDs were exchanged). B's GUI hears nothing of it.
    {
        rdtest::RawSocket caller = ConnectTo(kAddressB, kLanPort);
        ASSERT_GE(caller.Get(), 0);
        EXPECT_EQ(IdentifyAsVersion32(caller), (std::vector<uint16_t>{rdhelper::CMD_IDENTIFY, rdhelper::CMD_DISCONNECT}))
            << b->Log();
        EXPECT_TRUE(b->Program().FindInLog("::EncryptLANConnection(): EncryptLANConnection: remote version too low"))
            << b->Log();
        EXPECT_EQ(RecordLines(b->Record(), " CC=2 CT=1 ").size(), 1u) << rdtest::FileText(b->Record());
        // The caller goes, as a refused one does.
    }

    a.StopAndExpectCleanExits();
    b->StopAndExpectCleanExits();
    inner.Run([&] { b.reset(); });
}

TEST(LanSessionTest, TwoProgramsInNamespacesOfTheirOwnMakeALanSessionByAddress)
{
    rdtest::RunInOwnNetworkNamespace(ConnectsTwoProgramsOnTheLan);
}

// A refused caller that keeps its end open after the program's CMD_DISCONNECT and half-close, while
// the program is stopped: the stop does not wait for that caller, and leaves nothing behind.
void StopsWhileARefusedCallerStays(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    SessionProgram b(OfflineArguments());
    const rdtest::RawSocket caller = ConnectTo("127.0.0.1", kLanPort);
    ASSERT_GE(caller.Get(), 0) << b.Log();
    ASSERT_EQ(IdentifyAsVersion32(caller), (std::vector<uint16_t>{rdhelper::CMD_IDENTIFY, rdhelper::CMD_DISCONNECT}))
        << b.Log();
    b.StopAndExpectCleanExits();
    EXPECT_FALSE(b.Program().FindInLog("did not shutdown")) << b.Log();
}

TEST(LanSessionTest, ProgramStopsCleanlyWhileARefusedCallerKeepsItsConnectionOpen)
{
    rdtest::RunInOwnNetworkNamespace(StopsWhileARefusedCallerStays);
}

} // namespace
} // namespace lansessiontest

#endif
