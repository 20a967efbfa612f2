// The full edition's main window as its user sees it while the server network comes and goes: the
// computer's ID and password while it is online through the fake master and router, a dash for
// each while both are unplugged, the ID again once they are back on their ports. Digits typed into the partner-ID
// field show grouped as every ID shows; an address typed there stays as it is. With the service
// online in its place, the agent's window follows what the service's network side announces.
#include "app/AgentMachine.h"
#include "app/MainWindowAtDisplay.h"
#include "app/RoutedPrograms.h"
#include "app/ServiceWithAgent.h"
#include "core/TextConversion.h"
#include "session/ClientTextHelpers.h"
#include "support/ScreenSessionRun.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#if defined(RD_FAKE_MASTER_PATH) && defined(RD_FAKE_ROUTER_PATH)

namespace mainwindowstatestest {
namespace {

namespace fs = std::filesystem;
using rdtest::SessionProgram;
using Window = rdtest::MainWindowAtDisplay;

constexpr const char* kPassword = "rondel8642";

// The rows of the own ID and password, and those of the partner-ID field, from the window's top.
constexpr int kOwnRowsEnd = Window::kOwnRowsEnd;
constexpr int kPartnerRowsBegin = Window::kOwnRowsEnd;
constexpr int kPartnerRowsEnd = Window::kPartnerRowsEnd;

struct ServerNetwork {
    void Plug(uint16_t masterPort)
    {
        router.emplace(RD_FAKE_ROUTER_PATH, std::vector<std::string>{"--port", std::to_string(rdtest::kRoutedRouterPort)});
        std::vector<std::string> arguments{"--router", rdtest::kRoutedRouter, "--uploaded-key-checksum"};
        if (masterPort != 0)
            arguments.insert(arguments.end(), {"--port", std::to_string(masterPort)});
        master.emplace(RD_FAKE_MASTER_PATH, arguments);
    }
    void Unplug()
    {
        master.reset();
        router.reset();
    }
    std::optional<rdtest::FakeRouterProcess> router;
    std::optional<rdtest::FakeMasterProcess> master;
};

// A display and the server network on the namespace's loopback, where both cases start.
struct Stage {
    rdtest::XvfbServer x{"800x600x24"};
    rdtest::ScratchFolder pictures{fs::temp_directory_path()};
    ServerNetwork network;
    uint16_t masterPort = 0;

    // False, with the case skipped, where no X server can be started.
    bool Start(rdtest::NetworkNamespace& ns)
    {
        if (!x.Available()) {
            ns.Skip("no X server for the test: " + x.Problem());
            return false;
        }
        network.Plug(0);
        masterPort = network.master->Port();
        return true;
    }
};

void FollowsTheServerNetwork(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    Stage stage;
    if (!stage.Start(ns))
        return;
    auto& [x, pictures, network, masterPort] = stage;

    std::vector<std::string> arguments = rdtest::RoutedOnlineArguments(masterPort, "5940");
    arguments.insert(arguments.end(), {"-Module", "Full"});
    SessionProgram a(
        arguments,
        [](const fs::path& home) {
            rdtest::WriteFixedSessionPassword(home, rdhelper::Utf8ToWString(kPassword), SessionProgram::User());
        },
        x.Name(), true);
    ASSERT_TRUE(rdtest::RoutedOnline(a)) << a.Program().Output() << a.Log();
    // With a gateway of its own the ID names it.
    const std::string shownId =
        rdhelper::WStringToUtf8(rdclientbase::GroupDigits(std::to_wstring(a.Program().ComputerId()))) + "@127.0.0.1";
    const auto online = Window::Reference(pictures.Path() / "online.ppm", true, shownId, kPassword, "");
    // Offline, neither the ID nor the password is offered.
    const auto offline = Window::Reference(pictures.Path() / "offline.ppm", true, "-", "-", "");
    ASSERT_TRUE(online && offline);
    ASSERT_TRUE(Window::Shown(x.Name())) << a.Log();
    std::size_t differing = 0;
    EXPECT_TRUE(Window::BandLooksLikeOneOf(x.Name(), pictures.Path(), {*online}, 0, kOwnRowsEnd, differing))
        << differing << " pixels differ; see " << pictures.Path() << "\n" << a.Log();

    // The person types into the partner-ID field and leaves it with Tab.
    const struct {
        const char* typed;
        const char* shown;
    } typing[] = {{"123456789", "123 456 789"}, {"1234567890", "1 234 567 890"}, {"192.168.1.20", "192.168.1.20"}};
    for (const auto& t : typing) {
        const auto reference =
            Window::Reference(pictures.Path() / "partner.ppm", true, shownId, kPassword, "", 0, t.shown);
        ASSERT_TRUE(reference);
        ASSERT_NO_FATAL_FAILURE(Window::TypePartner(x.Name(), t.typed));
        EXPECT_TRUE(Window::BandLooksLikeOneOf(x.Name(), pictures.Path(), {*reference}, kPartnerRowsBegin,
                                               kPartnerRowsEnd, differing))
            << t.typed << ": " << differing << " pixels differ; see " << pictures.Path();
    }

    // Unplugged, the computer is offline.
    network.Unplug();
    EXPECT_TRUE(Window::BandLooksLikeOneOf(x.Name(), pictures.Path(), {*offline}, 0, kOwnRowsEnd, differing))
        << differing << " pixels differ; see " << pictures.Path() << "\n" << a.Log();
    // Back on the same ports, it logs in again and shows its ID.
    const std::size_t beforePlug = a.Program().LogLines().size();
    network.Plug(masterPort);
    EXPECT_TRUE(a.Program().WaitForLog("KeepAlive-Connection initialized with ID", beforePlug)) << a.Log();
    EXPECT_TRUE(Window::BandLooksLikeOneOf(x.Name(), pictures.Path(), {*online}, 0, kOwnRowsEnd, differing))
        << differing << " pixels differ; see " << pictures.Path() << "\n" << a.Log();

    EXPECT_EQ(a.Program().Stop(), 0) << a.Program().Output();
    EXPECT_EQ(a.Program().SanitizerReport(), "");
}

TEST(MainWindowStatesEndToEndTest, TheIdGoesWithTheServerNetworkAndTypedIdsShowGrouped)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& ns) { FollowsTheServerNetwork(ns); });
}

#if defined(RD_SERVICE_PATH)
// The service online through the master of that port, and the agent of the test's user with its
// full edition's main window on the display.
class ServiceMachine : public rdtest::ServiceWithAgent {
public:
    ServiceMachine(uint16_t masterPort, const std::string& display)
        : ServiceWithAgent(rdtest::ProgramProcess::HomeParent(), [](const fs::path&) {}, Online(masterPort), display,
                           ::geteuid())
    {
        if (Port() != 0)
            StartAgent("Full", nullptr);
    }

    std::string Logs() const
    {
        const rdtest::ProgramProcess* agent = AgentIfStarted();
        return rdtest::FileText(ServiceOfMachine().Process().LogFile()) + "\n---- agent\n" +
               (agent ? rdtest::FileText(agent->LogFile()) + agent->Output() : std::string());
    }

private:
    static rdtest::ServiceProcess::Settings Online(uint16_t masterPort)
    {
        rdtest::ServiceProcess::Settings settings;
        settings.integers.insert({{"MasterPort", masterPort},
                                  {"AllowedConnectionProtocols", 8},
                                  {"LanAcceptServerPort", 5940},
                                  {"Reboot_Autostart_Set", 1}});
        settings.texts.insert({"Gatewayname", "127.0.0.1"});
        settings.flags.insert({"UseTestMasterKeys", true});
        return settings;
    }
};

// The login state is the service's: it reaches the agent as announced settings, and the agent's
// window shows the ID, the dash while the server network is away, and the ID again.
void FollowsTheServiceSettings(rdtest::NetworkNamespace& ns)
{
    ASSERT_TRUE(ns.Ip("link set lo up"));
    Stage stage;
    if (!stage.Start(ns))
        return;
    auto& [x, pictures, network, masterPort] = stage;
    ServiceMachine machine(masterPort, x.Name());
    ASSERT_NE(machine.Port(), 0) << machine.Logs();
    ASSERT_TRUE(rdtest::LinkedAndOnline(machine.Service(), machine.Agent())) << machine.Logs();

    const std::string grouped = rdhelper::WStringToUtf8(rdclientbase::GroupDigits(std::to_wstring(machine.Id())));
    std::vector<rdtest::PpmPicture> online;
    for (const std::string& shown : {grouped, grouped + "@127.0.0.1"}) {
        const auto reference = Window::Reference(pictures.Path() / ("online-" + std::to_string(online.size()) + ".ppm"),
                                                 true, shown, "-", "");
        ASSERT_TRUE(reference);
        online.push_back(*reference);
    }
    const auto offline = Window::Reference(pictures.Path() / "offline.ppm", true, "-", "-", "");
    ASSERT_TRUE(offline);
    ASSERT_TRUE(Window::Shown(x.Name())) << machine.Logs();
    std::size_t differing = 0;
    EXPECT_TRUE(Window::BandLooksLikeOneOf(x.Name(), pictures.Path(), online, 0, Window::kIdRowsEnd, differing))
        << differing << " pixels differ; see " << pictures.Path() << "\n" << machine.Logs();

    network.Unplug();
    EXPECT_TRUE(Window::BandLooksLikeOneOf(x.Name(), pictures.Path(), {*offline}, 0, Window::kIdRowsEnd, differing))
        << differing << " pixels differ; see " << pictures.Path() << "\n" << machine.Logs();
    network.Plug(masterPort);
    EXPECT_TRUE(Window::BandLooksLikeOneOf(x.Name(), pictures.Path(), online, 0, Window::kIdRowsEnd, differing))
        << differing << " pixels differ; see " << pictures.Path() << "\n" << machine.Logs();

    machine.StopAndExpectCleanExits();
}

TEST(MainWindowStatesEndToEndTest, TheAgentsWindowFollowsTheLoginStateTheServiceAnnounces)
{
    rdtest::RunInOwnNetworkNamespace([](rdtest::NetworkNamespace& ns) { FollowsTheServiceSettings(ns); });
}
#endif

} // namespace
} // namespace mainwindowstatestest

#endif
