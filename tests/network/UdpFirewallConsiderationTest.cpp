#include "network/UdpFirewallConsiderationAndroid.h"

#include "ipc/CIOService.h"
#include "network/MachineSettings.h"
#include "network/NetworkOnlineState.h"
#include "network/NetworkSingletons.h"
#include "platform/MonotonicClock.h"
#include "session/ClientSettingsKeys.h"
#include "support/DueTimers.h"
#include "support/LogCapture.h"
#include "support/MemoryStorage.h"
#include "support/TestUdpCarrierProduction.h"
#include "transport/EmergingUdpConnection.h"

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

namespace {

using rdnetwork::MachineSettings;
using rdnetwork::UdpFirewallConsiderationAndroid;
namespace Keys = rdclientbase::ClientSettingsKeys;

// The gateway 192.168.1.1 (with a WatchGuard address) and 10.0.0.1 (unreadable address), between
// lines that must be skipped: a route that is not a default route, a gateway wider than 32 bits,
// a line of too few fields, and the ARP entry of a host that is no gateway.
const char* const kRouteTable =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
    "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0                                \n"
    "eth0\t0000A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
    "eth1\t00000000\t1FFFFFFFF\t0003\t0\t0\t200\t00000000\t0\t0\t0\n"
    "eth2\t00000000\t0100000A\t0003\t0\t0\t300\t00000000\t0\t0\t0\n"
    "short\n";
const char* const kArpCache =
    "IP address       HW type     Flags       HW address            Mask     Device\n"
    "192.168.1.7      0x1         0x2         00:90:7f:aa:bb:cc     *        eth0\n"
    "192.168.1.1   \t   0x1  0x2      00:90:7f:12:34:56     *        eth0\n"
    "10.0.0.1         0x1         0x2         not-an-address        *        eth2\n";

class UdpFirewallConsiderationTest : public ::testing::Test {
protected:
    UdpFirewallConsiderationTest()
    {
        rdnetwork::MachineSettingsInstance.Set(settings);
        rdnetwork::SetOnlineState(rdnetwork::EOnlineState::Online);
    }
    ~UdpFirewallConsiderationTest() override
    {
        consideration.reset();
        Drain();
        rdnetwork::SetOnlineState(rdnetwork::EOnlineState::NotStarted);
        rdnetwork::MachineSettingsInstance.Reset();
    }

    static void Drain() { rdtest::DrainService(*rdhelper::CIOService::GetIOService()); }

    // Every entry point runs on the I/O worker.
    template <class Work>
    static void OnWorker(Work work)
    {
        std::promise<void> done;
        boost::asio::post(*rdhelper::CIOService::GetIOService(), [&] {
            work();
            done.set_value();
        });
        ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    }

    void WriteTables(const char* route, const char* arp)
    {
        const std::filesystem::path folder = log.Root() / "machine" / "proc" / "net";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "route") << route;
        std::ofstream(folder / "arp") << arp;
    }

    void SetPunches(int32_t value)
    {
        OnWorker([&] {
            settings->SetProperty(MachineSettings::kUDPMaxPunches, value, true, rdhelper::ChangedByLogic);
        });
    }
    int32_t Punches() const { return settings->GetInt(MachineSettings::kUDPMaxPunches); }
    void SetLoggedIn(bool value)
    {
        OnWorker([&] { settings->SetProperty(Keys::kIs_Logged_In, value, true, rdhelper::ChangedByLogic); });
    }
    void Start()
    {
        OnWorker([&] { consideration->Start(); });
    }
    void Advance(uint64_t seconds)
    {
        clock.Advance(seconds * 1000);
        rdtest::RunDueTimers(*rdhelper::CIOService::GetIOService());
    }
    size_t Count(const std::string& text) const
    {
        const std::string all = log.Text();
        size_t count = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size()))
            ++count;
        return count;
    }

    rdtest::LogCapture log{0};
    rdplatform::ScopedManualClock clock;
    std::shared_ptr<MachineSettings> settings = std::make_shared<MachineSettings>();
    std::shared_ptr<UdpFirewallConsiderationAndroid> consideration =
        std::make_shared<UdpFirewallConsiderationAndroid>();
};

TEST_F(UdpFirewallConsiderationTest, KernelTablesGiveTheDefaultGatewaysAndTheirAddresses)
{
    WriteTables(kRouteTable, kArpCache);
    UdpFirewallConsiderationAndroid::GatewaySet gateways;
    std::vector<MACaddress> addresses;
    OnWorker([&] {
        gateways = consideration->GetDefaultGateways();
        addresses = consideration->GetGatewayMacAddresses(gateways);
    });
    EXPECT_EQ(gateways, (UdpFirewallConsiderationAndroid::GatewaySet{"10.0.0.1", "192.168.1.1"}));
    ASSERT_EQ(addresses.size(), 1u);
    EXPECT_EQ(addresses[0].Format(MACaddress::Colon, true), L"00:90:7F:12:34:56");
    EXPECT_EQ(Count("FirewallConsideration: Added gateway mac 00:90:7F:12:34:56"), 1u);
    EXPECT_EQ(Count("FirewallConsideration: Invalid input for gw."), 1u);
    EXPECT_EQ(Count("FirewallConsideration: Failed to read address."), 1u);
}

TEST_F(UdpFirewallConsiderationTest, HexFieldsOfTheRouteTable)
{
    EXPECT_EQ(UdpFirewallConsiderationAndroid::ParseHexValue("0101A8C0"), 0x0101A8C0u);
    EXPECT_EQ(UdpFirewallConsiderationAndroid::ParseHexValue("ffffffff"), 0xFFFFFFFFu);
    EXPECT_THROW(UdpFirewallConsiderationAndroid::ParseHexValue("100000000"), std::out_of_range);
    EXPECT_THROW(UdpFirewallConsiderationAndroid::ParseHexValue(""), std::invalid_argument);
    EXPECT_THROW(UdpFirewallConsiderationAndroid::ParseHexValue("zz"), std::invalid_argument);
}

TEST_F(UdpFirewallConsiderationTest, MissingTablesAreLoggedAndChangeNothing)
{
    Start();
    EXPECT_EQ(Punches(), 20);
    EXPECT_EQ(Count("FirewallConsideration: Unable to open routing information."), 1u);
    EXPECT_EQ(Count("FirewallConsideration: Unable to open cache file."), 1u);
}

TEST_F(UdpFirewallConsiderationTest, AListedGatewayLowersThePunchesButNeverRaisesThem)
{
    WriteTables(kRouteTable, kArpCache);
    struct Case {
        int32_t before;
        int32_t after;
        bool reduced;
    };
    for (const Case& c : {Case{20, 4, true}, Case{5, 4, true}, Case{4, 4, false}, Case{2, 2, false},
                          Case{-1, 4, true}}) {
        SCOPED_TRACE(c.before);
        consideration = std::make_shared<UdpFirewallConsiderationAndroid>();
        SetPunches(c.before);
        const size_t reducedBefore = Count("Found WatchGuard gateway, reducing max udp punches to 4");
        Start();
        EXPECT_EQ(Punches(), c.after);
        const size_t reduced = Count("Found WatchGuard gateway, reducing max udp punches to 4") - reducedBefore;
        EXPECT_EQ(reduced, c.reduced ? 1u : 0u);
    }
}

TEST_F(UdpFirewallConsiderationTest, OneCheckPerWatchAndTheNextWatchChecksAgain)
{
    WriteTables(kRouteTable, kArpCache);
    Start();
    Start();
    EXPECT_EQ(Punches(), 4);
    EXPECT_EQ(Count("Found WatchGuard gateway"), 1u);

    Advance(60);
    EXPECT_FALSE(consideration->IsActive());
    Start();
    EXPECT_EQ(Count("Found WatchGuard gateway, reducing"), 1u);
    EXPECT_EQ(Count("Found WatchGuard gateway"), 2u);
}

TEST_F(UdpFirewallConsiderationTest, EveryMatchingGatewayIsTried)
{
    WriteTables("Iface\tDestination\tGateway\n"
                "eth0\t00000000\t0101A8C0\n"
                "eth1\t00000000\t0100000A\n",
                "IP address HW type Flags HW address Mask Device\n"
                "192.168.1.1 0x1 0x2 00:90:7F:12:34:56 * eth0\n"
                "10.0.0.1 0x1 0x2 00:01:21:00:00:01 * eth1\n");
    Start();
    EXPECT_EQ(Punches(), 4);
    EXPECT_EQ(Count("Found WatchGuard gateway, reducing max udp punches to 4"), 1u);
    EXPECT_EQ(Count("Found WatchGuard gateway"), 2u);
}

TEST_F(UdpFirewallConsiderationTest, ALoginLostWithinAMinuteOfPunchingCapsThePunches)
{
    struct Case {
        const char* what;
        int32_t before;
        uint64_t lostAfterSeconds;
        bool shuttingDown;
        int32_t after;
    };
    for (const Case& c : {Case{"within", 20, 30, false, 3}, Case{"negative", -7, 59, false, 3},
                          Case{"already low", 2, 1, false, 2}, Case{"after the minute", 20, 61, false, 20},
                          Case{"at shut-down", 20, 30, true, 20}}) {
        SCOPED_TRACE(c.what);
        consideration = std::make_shared<UdpFirewallConsiderationAndroid>();
        SetPunches(c.before);
        SetLoggedIn(true);
        Start();
        Advance(c.lostAfterSeconds);
        if (c.shuttingDown)
            rdnetwork::SetOnlineState(rdnetwork::EOnlineState::ShutDown);
        SetLoggedIn(false);
        rdnetwork::SetOnlineState(rdnetwork::EOnlineState::Online);
        EXPECT_EQ(Punches(), c.after);
        EXPECT_LE(Punches(), c.before < 0 ? 3 : c.before);
        Advance(60);
    }
    EXPECT_EQ(Count("Decrease max UDP punches to 3"), 2u);
    EXPECT_EQ(Count("Decrease max UDP punches to 2"), 1u);
}

TEST_F(UdpFirewallConsiderationTest, OnlyALossOfALoginHeldAtTheStartCounts)
{
    SetLoggedIn(false);
    Start();
    SetLoggedIn(true);
    SetLoggedIn(false);
    EXPECT_EQ(Punches(), 20);

    // A stopped watch ignores the loss; the next one sees it.
    Advance(60);
    Start();
    OnWorker([&] { consideration->Stop(); });
    SetLoggedIn(false);
    EXPECT_EQ(Punches(), 20);
    SetLoggedIn(true);
    Start();
    SetLoggedIn(false);
    EXPECT_EQ(Punches(), 3);
    EXPECT_FALSE(consideration->IsActive());
}

TEST_F(UdpFirewallConsiderationTest, AConsiderationGoneWhileWatchingLeavesNothingBehind)
{
    SetLoggedIn(true);
    Start();
    consideration.reset();
    SetLoggedIn(false);
    Advance(60);
    EXPECT_EQ(Punches(), 20);
}

TEST_F(UdpFirewallConsiderationTest, TheLoweredBoundHoldsForTheRunOnly)
{
    auto storage = std::make_shared<rdtest::MemoryStorage>(rdhelper::StorageInterface::ScopeAnyUser);
    settings->SetStorage(storage);
    WriteTables(kRouteTable, kArpCache);
    SetLoggedIn(true);
    Start();
    SetLoggedIn(false);
    ASSERT_EQ(Punches(), 3);
    EXPECT_EQ(storage->Find(MachineSettings::kUDPMaxPunches), nullptr);
    // A value set by other means is stored.
    SetPunches(7);
    EXPECT_NE(storage->Find(MachineSettings::kUDPMaxPunches), nullptr);
}

TEST_F(UdpFirewallConsiderationTest, TheEmergingConnectionStartsTheConsiderationPutInItsPlace)
{
    WriteTables(kRouteTable, kArpCache);
    auto setup = std::make_shared<rdtest::FakeUdpConnectionSetup>();
    auto emerging = std::make_shared<rdasiolib::EmergingUdpConnection>(setup, nullptr);
    OnWorker([&] { emerging->StartFirewallConsideration(); });
    EXPECT_EQ(Punches(), 20);

    emerging->SetFirewallConsideration(consideration);
    EXPECT_EQ(setup->GetFirewallConsideration(), consideration);
    OnWorker([&] { emerging->StartFirewallConsideration(); });
    EXPECT_EQ(Punches(), 4);
}

} // namespace
