#include "network/CClientMID.h"
#include "network/MIDHandlingHardware.h"
#include "core/Logging.h"
#include "core/PlatformSerialNumber.h"
#include "settings/Property.h"
#include "settings/Settings.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace rdhelper;
using rdnetwork::CClientMID;

namespace {

const char* kRoute = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
                     "eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n";

// The system files are read below the scratch folder that LogCapture makes RONDELMARK_SYSTEM_ROOT.
class CClientMIDTest : public testing::Test {
protected:
    ~CClientMIDTest() override { MID::SetInstance(nullptr); }

    void Write(const std::string& path, const std::string& text)
    {
        const std::filesystem::path file = log.Root() / "machine" / path;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }
    void WriteMachine()
    {
        Write("proc/net/route", kRoute);
        Write("sys/class/net/eth0/address", "0a:1b:2c:3d:4e:5f\n");
        Write("sys/class/dmi/id/product_serial", "A1B2C3D4E5F6\n");
    }
    bool Logged(const std::string& text) const { return log.Text().find(text) != std::string::npos; }

    rdtest::LogCapture log{LogLevel::Info};
    std::shared_ptr<Settings> settings =
        std::make_shared<Settings>(MachineDomainFlags, std::vector<std::shared_ptr<ISettingsConverter>>{});
};

} // namespace

TEST_F(CClientMIDTest, TextFromAddressAndSerial)
{
    WriteMachine();
    EXPECT_EQ(MIDHandlingHardware(nullptr).GetText(), L"0x0a1b2c3d4e5f_A1B2C3D4E5F6_MacVersion");
    EXPECT_EQ(MIDHandlingHardware(nullptr).GetVersion(), 0);
}

TEST_F(CClientMIDTest, NothingReadable)
{
    EXPECT_EQ(GetPlatformSerialNumber(), L"12345678");
    EXPECT_EQ(MIDHandlingHardware(nullptr).GetText(), L"_12345678_MacVersion");
    EXPECT_TRUE(Logged("FindEthernetInterfaces returned 2")) << log.Text();
}

TEST_F(CClientMIDTest, NoDefaultRoute)
{
    Write("proc/net/route", "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n");
    Write("etc/machine-id", "0123456789abcdef0123456789abcdef\n");
    EXPECT_EQ(MIDHandlingHardware(nullptr).GetText(), L"_0123456789abcdef0123456789abcdef_MacVersion");
    EXPECT_TRUE(Logged("GetMACAddress returned 5")) << log.Text();
}

TEST_F(CClientMIDTest, DefaultRouteWithoutAddress)
{
    Write("proc/net/route", kRoute);
    EXPECT_EQ(MIDHandlingHardware::GetPrimaryMACAddressText(), L"");
    EXPECT_TRUE(Logged("GetMACAddress returned 2")) << log.Text();

    Write("sys/class/net/eth0/address", "\n");
    EXPECT_EQ(MIDHandlingHardware::GetPrimaryMACAddressText(), L"0x000000000000");
}

TEST_F(CClientMIDTest, InitInstallsAndComputesWithTheStoredVersion)
{
    WriteMachine();
    settings->SetProperty(CClientMID::kMIDVersion, int32_t(3), false, ChangedByUser);
    settings->SetProperty(CClientMID::kMIDBetaVersion, int32_t(9), false, ChangedByUser);
    rdnetwork::InitClientMID(settings);

    const auto mid = MID::GetInstance();
    ASSERT_NE(mid, nullptr);
    EXPECT_EQ(mid->GetMID(), L"0x0a1b2c3d4e5f_A1B2C3D4E5F6_MacVersion");
    EXPECT_EQ(mid->GetMIDVersion(), 0);
    EXPECT_EQ(settings->GetInt(CClientMID::kMIDVersion), 0); // written back
    EXPECT_EQ(mid->GetBetaVersion(), 9);
}

// Only version 0 has a text here: a version the store or a register answer names without one
// falls back to 0, so that reading the MID never fails.
TEST_F(CClientMIDTest, AVersionWithoutTextFallsBackToZero)
{
    WriteMachine();
    settings->SetProperty(CClientMID::kMIDVersion, int32_t(-1), false, ChangedByUser);
    rdnetwork::InitClientMID(settings);
    const auto mid = MID::GetInstance();
    EXPECT_EQ(mid->GetMIDVersion(), 0);
    EXPECT_EQ(settings->GetInt(CClientMID::kMIDVersion), 0);
    EXPECT_EQ(mid->GetMID(), L"0x0a1b2c3d4e5f_A1B2C3D4E5F6_MacVersion");
    EXPECT_TRUE(Logged("no MID of version -1, using version 0")) << log.Text();

    mid->SetMIDVersion(-7);
    EXPECT_EQ(mid->GetMIDVersion(), 0);
    EXPECT_EQ(settings->GetInt(CClientMID::kMIDVersion), 0);
    EXPECT_NO_THROW(mid->GetMID());
}

TEST_F(CClientMIDTest, AChangedClientICRecomputesAndStores)
{
    WriteMachine();
    rdnetwork::InitClientMID(settings);
    auto mid = MID::GetInstance();

    Write("sys/class/net/eth0/address", "00:00:00:00:00:01\n");
    settings->SetProperty(CClientMID::kMIDVersion, int32_t(5), false, ChangedByUser);
    settings->SetProperty(Settings::kClientIC, int32_t(4711), false, ChangedByUser);
    EXPECT_EQ(mid->GetMID(), L"0x000000000001_A1B2C3D4E5F6_MacVersion");
    EXPECT_EQ(settings->GetInt(CClientMID::kMIDVersion), 0);

    // A MID replaced by a later start-up is released and no longer follows the setting.
    std::weak_ptr<MID> first = mid;
    rdnetwork::InitClientMID(settings);
    ASSERT_NE(MID::GetInstance(), mid);
    mid.reset();
    EXPECT_TRUE(first.expired());
    settings->SetProperty(Settings::kClientIC, int32_t(4712), false, ChangedByUser);
}
