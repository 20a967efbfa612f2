// Two copies of the built program against the fake master and the fake router, each a process of
// its own: both register, log in and keep a channel to the router; the master routes one to the
// other; both come back when the router is started again; and both go offline and exit cleanly on
// SIGTERM. The router must listen on the keep-alive port, so all of it runs in a network
// namespace of its own.
#include "core/TextConversion.h"
#include "network/CMasterConnectorAsio.h"
#include "support/FakeMasterClient.h"
#include "support/FakeMasterProcess.h"
#include "support/FakeRouterProcess.h"
#include "support/MasterTestSetup.h"
#include "support/NetworkNamespace.h"
#include "support/ProgramProcess.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH)

namespace programonlinetest {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRouter = "127.0.0.1:5938";
constexpr const char* kChannelUp = "KeepAlive-Connection initialized with ID";

bool FileHas(const fs::path& file, const std::string& text)
{
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

bool RouterIdentified(const rdtest::FakeRouterProcess& router, uint32_t id)
{
    return rdtest::Eventually([&] { return FileHas(router.Log(), "client " + std::to_string(id) + " identified on link"); },
                              rdtest::ProgramProcess::kWaitLimit);
}

// A program's home and the program started in it; the home outlives the program.
struct Program {
    explicit Program(uint16_t masterPort, std::vector<std::string> more = {})
        : home(rdtest::ProgramProcess::HomeParent()), process(RD_PROGRAM_PATH, home.Path(), Arguments(masterPort, more))
    {
    }
    static std::vector<std::string> Arguments(uint16_t masterPort, std::vector<std::string> more)
    {
        std::vector<std::string> arguments{"-Gatewayname", "127.0.0.1", "-MasterPort", std::to_string(masterPort),
                                           "-UseTestMasterKeys", "YES", "-AllowedConnectionProtocols", "8",
                                           "-ConnectionProtocol", "8"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return arguments;
    }
    rdtest::ScratchFolder home;
    rdtest::ProgramProcess process;
};

void GoesOnlineAndBackAfterARouterRestart(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    ASSERT_TRUE(rdtest::MoveIOWorkerToThisNamespace());
    rdtest::FakeMasterClient client;
    std::optional<rdtest::FakeRouterProcess> router;
    router.emplace(RD_FAKE_ROUTER_PATH, std::vector<std::string>{"--port", "5938"});
    rdtest::FakeMasterProcess master(RD_FAKE_MASTER_PATH, {"--router", kRouter, "--uploaded-key-checksum",
                                                           "--client-keys", client.KeysArgument()});

    std::array<std::optional<Program>, 2> programs;
    for (auto& program : programs)
        program.emplace(master.Port());
    std::array<uint32_t, 2> ids{};
    for (std::size_t i = 0; i < programs.size(); ++i) {
        rdtest::ProgramProcess& program = programs[i]->process;
        ASSERT_TRUE(program.WaitForLog("Rondelmark is going online!")) << program.Output();
        ASSERT_TRUE(program.WaitForLog(kChannelUp)) << program.Output();
        ids[i] = program.ComputerId();
        // The login named the router that the channel went to.
        EXPECT_TRUE(program.FindInLog(std::string("KeepAliveServer ") + kRouter));
    }
    EXPECT_NE(ids[0], 0u);
    EXPECT_NE(ids[1], 0u);
    EXPECT_NE(ids[0], ids[1]);
    for (const uint32_t id : ids)
        EXPECT_TRUE(RouterIdentified(*router, id)) << id;

    // The master knows where the other one is.
    client.Use(master.Port(), ids[0]);
    rdtest::Answers<rdnetwork::RequestRouteResponse> route;
    rdnetwork::CMasterConnectorAsio::RequestRoute(std::to_wstring(ids[1]), L"", L"", 0, 0, {}, 0, route.Callback());
    ASSERT_TRUE(route.WaitForFirst());
    EXPECT_EQ(route.First().result, rdnetwork::RoutingAnswer::kConnect);
    EXPECT_EQ(rdhelper::WStringToUtf8(route.First().routerAddress), kRouter);

    // A router started again on the port at once gets both channels back.
    std::array<std::size_t, 2> before{};
    for (std::size_t i = 0; i < programs.size(); ++i)
        before[i] = programs[i]->process.LogLines().size();
    router.reset();
    router.emplace(RD_FAKE_ROUTER_PATH, std::vector<std::string>{"--port", "5938"});
    for (std::size_t i = 0; i < programs.size(); ++i) {
        EXPECT_TRUE(programs[i]->process.WaitForLog(kChannelUp, before[i])) << programs[i]->process.Output();
        EXPECT_TRUE(RouterIdentified(*router, ids[i])) << ids[i];
    }

    for (auto& program : programs) {
        rdtest::ProgramProcess& process = program->process;
        const std::size_t running = process.LogLines().size();
        EXPECT_EQ(process.Stop(), 0) << process.Output();
        const auto offline = process.FindInLog("Rondelmark is going offline!", running);
        ASSERT_TRUE(offline) << process.Output();
        EXPECT_TRUE(process.FindInLog("rondelmark: shutting down", *offline + 1));
        EXPECT_EQ(process.SanitizerReport(), "");
    }
}

TEST(ProgramOnlineTest, TwoProgramsGoOnlineFindEachOtherAndSurviveARouterRestart)
{
    const std::string skipped = rdtest::NetworkNamespace::Run(GoesOnlineAndBackAfterARouterRestart);
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
}

#if defined(RD_IPC_PEER_PATH)
// The first program's GUI (the stand-in) asks for a session to the second program's ID: the master
// routes it, the router hands the request to the second, which opens its side, and the GUI is
// answered "Success".
void AGuiConnectRequestIsRoutedToThePartner(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    rdtest::FakeRouterProcess router(RD_FAKE_ROUTER_PATH, {"--port", "5938"});
    rdtest::FakeMasterProcess master(RD_FAKE_MASTER_PATH, {"--router", kRouter, "--uploaded-key-checksum"});
    std::array<std::optional<Program>, 2> programs;
    for (auto& program : programs)
        program.emplace(master.Port(), std::vector<std::string>{"-IPC_Port_Service", "0"});
    for (auto& program : programs)
        ASSERT_TRUE(program->process.WaitForLog(kChannelUp)) << program->process.Output();

    ASSERT_TRUE(programs[0]->process.WaitForLog("local processes connect on 127.0.0.1:")) << programs[0]->process.Output();
    const std::string port = std::to_string(programs[0]->process.IpcPort());
    rdtest::ProgramProcess::Options options;
    options.outputName = "gui";
    rdtest::ProgramProcess gui(RD_IPC_PEER_PATH, programs[0]->home.Path(),
                               {"--port", port, "--connect", std::to_string(programs[1]->process.ComputerId())}, options);
    EXPECT_EQ(gui.WaitForExit(), 0) << gui.Output() << programs[0]->process.Output();
    EXPECT_NE(gui.Output().find("answer=Success"), std::string::npos) << gui.Output();
    EXPECT_TRUE(programs[1]->process.WaitForLog("::CreatePassiveSession(): incoming session via 127.0.0.1"))
        << programs[1]->process.Output();

    for (auto& program : programs) {
        EXPECT_EQ(program->process.Stop(), 0) << program->process.Output();
        EXPECT_EQ(program->process.SanitizerReport(), "");
    }
}

TEST(ProgramOnlineTest, AGuiConnectRequestIsRoutedToThePartner)
{
    const std::string skipped = rdtest::NetworkNamespace::Run(AGuiConnectRequestIsRoutedToThePartner);
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
}
#endif

} // namespace
} // namespace programonlinetest

#endif
