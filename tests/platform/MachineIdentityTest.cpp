#include "platform/MachineIdentity.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

using namespace rdplatform;

namespace {

const char* kRouteTitles = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

class MachineIdentityTest : public testing::Test {
protected:
    void Write(const std::string& path, const std::string& text)
    {
        const std::filesystem::path file = root() / path;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }
    std::filesystem::path root() const { return m_folder.Path(); }

    std::string Primary(int expectedCode = 0)
    {
        std::string name = "stale";
        EXPECT_EQ(PrimaryInterface(name, root()), expectedCode);
        return name;
    }

private:
    rdtest::ScratchFolder m_folder;
};

} // namespace

TEST_F(MachineIdentityTest, SerialFromTheFirmwareElseTheMachineId)
{
    EXPECT_EQ(PlatformSerialNumber(root()), std::nullopt);
    Write("etc/machine-id", "0123456789abcdef0123456789abcdef\n");
    EXPECT_EQ(PlatformSerialNumber(root()), "0123456789abcdef0123456789abcdef");
    Write("sys/class/dmi/id/product_serial", "  \n");
    EXPECT_EQ(PlatformSerialNumber(root()), "0123456789abcdef0123456789abcdef");
    Write("sys/class/dmi/id/product_serial", "C02XK1ABCDEF\n");
    EXPECT_EQ(PlatformSerialNumber(root()), "C02XK1ABCDEF");
}

TEST_F(MachineIdentityTest, PrimaryInterfaceIsTheDefaultRouteWithTheLowestMetric)
{
    EXPECT_EQ(Primary(ENOENT), "");
    Write("proc/net/route", kRouteTitles);
    EXPECT_EQ(Primary(), "");
    Write("proc/net/route", std::string(kRouteTitles) +
                                "eth0\t0002A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"   // no default
                                "wlan0\t00000000\t0102A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"  // default
                                "eth1\t00000000\t0102A8C0\t0002\t0\t0\t10\t00000000\t0\t0\t0\n"    // down
                                "eth2\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"   // best
                                "eth3\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"   // tie
                                "../x\t00000000\t0102A8C0\t0003\t0\t0\t1\t00000000\t0\t0\t0\n"     // no name
                                "broken line\n");
    EXPECT_EQ(Primary(), "eth2");
}

TEST_F(MachineIdentityTest, HardwareAddressOfAnInterface)
{
    std::optional<HardwareAddress> address;
    EXPECT_EQ(InterfaceHardwareAddress("eth0", address, root()), ENOENT);
    EXPECT_EQ(address, std::nullopt);

    Write("sys/class/net/eth0/address", "0a:1B:2c:3d:4e:5f\n");
    EXPECT_EQ(InterfaceHardwareAddress("eth0", address, root()), 0);
    EXPECT_EQ(address, (HardwareAddress{0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}));

    // A tunnel has no hardware address; a longer one is no Ethernet address.
    for (const char* text : {"\n", "80:00:02:08:fe:80:00:00:00:00:00:00:00:00:00:00:00:00:00:01\n",
                             "0a-1b-2c-3d-4e-5f\n", "0a:1b:2c:3d:4e:5g\n"}) {
        Write("sys/class/net/tun0/address", text);
        EXPECT_EQ(InterfaceHardwareAddress("tun0", address, root()), 0) << text;
        EXPECT_EQ(address, std::nullopt) << text;
    }
    EXPECT_EQ(InterfaceHardwareAddress("../../etc", address, root()), ENOENT);
}

// Only the variable for the system's files moves them; the one for the program's own folders
// leaves this machine's identity alone.
TEST(MachineIdentity, TheRootFollowsItsOwnVariable)
{
    rdtest::ScopedConfigFolders folders;
    const char* saved = std::getenv("RONDELMARK_SYSTEM_ROOT");
    const std::optional<std::string> old = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::unsetenv("RONDELMARK_SYSTEM_ROOT");
    EXPECT_EQ(SystemFilesRoot(), std::filesystem::path());
    ::setenv("RONDELMARK_SYSTEM_ROOT", "/scratch/system", 1);
    EXPECT_EQ(SystemFilesRoot(), std::filesystem::path("/scratch/system"));
    old ? ::setenv("RONDELMARK_SYSTEM_ROOT", old->c_str(), 1) : ::unsetenv("RONDELMARK_SYSTEM_ROOT");
}
