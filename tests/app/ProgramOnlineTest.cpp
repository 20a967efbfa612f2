// Two copies of the built program against the fake master and the fake router, each a process of
// its own: both register, log in and keep a channel to the router; the master routes one to the
// other; both come back when the router is started again; and both go offline and exit cleanly on
// SIGTERM. The router must listen on the keep-alive port, so all of it runs in a network
// namespace of its own.
#include "core/MID.h"
#include "core/TextConversion.h"
#include "crypto/CEncryption.h"
#include "ipc/CIOService.h"
#include "network/CMasterConnectorAsio.h"
#include "network/MachineSettings.h"
#include "settings/Property.h"
#include "support/FakeMasterProcess.h"
#include "support/FakeRouterProcess.h"
#include "support/MasterTestSetup.h"
#include "support/NetworkNamespace.h"
#include "support/ProgramProcess.h"
#include "support/ScratchFolder.h"
#include "transport/AsioSettings.h"
#include "transport/CProcessCommandHandlerMasterConnect.h"
#include "transport/MasterEncryption.h"
#include "transport/TransportSettings.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH)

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

// The ID the program was given at its first start; 0 before that.
uint32_t IdOf(const rdtest::ProgramProcess& program)
{
    const std::string marker = "rondelmark: this computer's ID is ";
    const auto at = program.FindInLog(marker);
    if (!at)
        return 0;
    const std::string line = program.LogLines()[*at];
    return uint32_t(std::stoul(line.substr(line.find(marker) + marker.size())));
}

// The I/O worker of this process makes the test's master requests; it lives on from an earlier
// test (in an earlier namespace, say), so it joins this thread's namespace first.
bool MoveWorkerHere()
{
    const int here = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (here < 0)
        return false;
    std::promise<bool> joined;
    boost::asio::post(*rdhelper::CIOService::GetIOService(), [&] { joined.set_value(::setns(here, CLONE_NEWNET) == 0); });
    auto answer = joined.get_future();
    const bool moved = answer.wait_for(std::chrono::seconds(20)) == std::future_status::ready && answer.get();
    ::close(here);
    return moved;
}

// This process as a client of the fake master, under the first program's ID, with key pairs of
// its own that the master is told about.
class MasterClient {
public:
    MasterClient()
    {
        EXPECT_TRUE(rdhelper::CEncryption::SetPrivateKeys(
            rdtest::ProductionExchangePrivateKey, sizeof rdtest::ProductionExchangePrivateKey,
            rdtest::ProductionSignaturePrivateKey, sizeof rdtest::ProductionSignaturePrivateKey));
        for (const auto& [file, kind] : {std::pair{&m_exchange, 0}, {&m_signature, int(rdhelper::CEncryption::KeyKindSignature)}}) {
            *file = m_folder.Path() / std::to_string(kind);
            const std::vector<uint8_t> blob = rdtest::MasterTestSetup::OwnBlob(kind);
            std::ofstream(*file, std::ios::binary)
                .write(reinterpret_cast<const char*>(blob.data()), std::streamsize(blob.size()));
        }
    }
    ~MasterClient()
    {
        rdasiolib::SetMasterEncryption(nullptr);
        rdhelper::MID::SetInstance(nullptr);
        rdasiolib::SetTransportSettings(nullptr);
    }

    // The fake master's argument that makes it check and seal for this client.
    std::string KeysArgument() const { return m_exchange.string() + ":" + m_signature.string(); }

    void Use(uint16_t masterPort, uint32_t clientId)
    {
        using rdhelper::ChangedByLogic;
        rdasiolib::CProcessCommandHandlerMasterConnect::RegisterProperties(*m_settings);
        m_settings->AddProperty(rdnetwork::MachineSettings::kConnectionProtocol, int32_t(8), 0x40000009,
                                rdhelper::PropertyType::Integer);
        m_settings->SetProperty(L"Gatewayname", std::wstring(L"127.0.0.1"), false, ChangedByLogic);
        m_settings->SetProperty(rdasiolib::CProcessCommandHandlerMasterConnect::kMasterPort, int32_t(masterPort), false,
                                ChangedByLogic);
        m_settings->SetProperty(L"ClientID", int32_t(clientId), false, ChangedByLogic);
        m_settings->SetProperty(L"UseTestMasterKeys", true, false, ChangedByLogic);
        rdasiolib::SetTransportSettings(m_settings);
        rdhelper::MID::SetInstance(m_mid);
        rdasiolib::InitMasterEncryption();
    }

private:
    rdtest::ScratchFolder m_folder;
    fs::path m_exchange;
    fs::path m_signature;
    std::shared_ptr<rdasiolib::AsioSettings> m_settings =
        std::make_shared<rdasiolib::AsioSettings>([] { return std::vector<std::wstring>{}; });
    std::shared_ptr<rdtest::TestMID> m_mid = std::make_shared<rdtest::TestMID>();
};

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

void ExpectNoSanitizerReport(const rdtest::ProgramProcess& program)
{
    const std::string output = program.Output();
    for (const char* report : {"ERROR: AddressSanitizer", "LeakSanitizer", "runtime error:", "WARNING: ThreadSanitizer"})
        EXPECT_EQ(output.find(report), std::string::npos) << output;
}

void GoesOnlineAndBackAfterARouterRestart(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    ASSERT_TRUE(MoveWorkerHere());
    MasterClient client;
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
        ids[i] = IdOf(program);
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
    EXPECT_EQ(route.First().code, rdnetwork::RouteAnswerBase::kConnect);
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
        ExpectNoSanitizerReport(process);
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

    const std::string listening = "local processes connect on 127.0.0.1:";
    const auto at = programs[0]->process.FindInLog(listening);
    ASSERT_TRUE(at) << programs[0]->process.Output();
    const std::string line = programs[0]->process.LogLines()[*at];
    const std::string port = std::to_string(std::stoul(line.substr(line.find(listening) + listening.size())));
    rdtest::ProgramProcess::Options options;
    options.outputName = "gui";
    rdtest::ProgramProcess gui(RD_IPC_PEER_PATH, programs[0]->home.Path(),
                               {"--port", port, "--connect", std::to_string(IdOf(programs[1]->process))}, options);
    EXPECT_EQ(gui.WaitForExit(), 0) << gui.Output() << programs[0]->process.Output();
    EXPECT_NE(gui.Output().find("answer=Success"), std::string::npos) << gui.Output();
    EXPECT_TRUE(programs[1]->process.WaitForLog("::CreatePassiveSession(): incoming session via 127.0.0.1"))
        << programs[1]->process.Output();

    for (auto& program : programs) {
        EXPECT_EQ(program->process.Stop(), 0) << program->process.Output();
        ExpectNoSanitizerReport(program->process);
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

#endif
