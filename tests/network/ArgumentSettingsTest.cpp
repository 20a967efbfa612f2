// Machine settings named on the command line: taken in the key's own kind for this run, never
// stored, and not undone by the reactions of other keys named with them.
#include "core/ByteArrayTuple.h"
#include "network/MachineSettings.h"
#include "platform/UserDefaults.h"
#include "settings/ArgumentSettings.h"
#include "settings/Settings.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using rdnetwork::MachineSettings;

class ArgumentSettingsTest : public ::testing::Test {
protected:
    void Give(const std::string& key, const std::wstring& text)
    {
        arguments.SetObject(key, rdplatform::UserDefaultsValue(text));
    }
    std::shared_ptr<MachineSettings> Loaded() const
    {
        auto settings = std::make_shared<MachineSettings>();
        settings->LoadMachineSettings(0, 0);
        return settings;
    }

    rdtest::ScopedConfigFolders folders;
    rdtest::LogCapture log{0};
    rdplatform::UserDefaults arguments;
};

TEST_F(ArgumentSettingsTest, ValuesTakeTheKeysKindForThisRunOnly)
{
    const auto settings = Loaded();
    const uint32_t keyLength = settings->GetByteArray(MachineSettings::kPK).length;
    Give("UDPMaxPunches", L"77");
    Give("UseTestMasterKeys", L"YES");
    Give("Gatewayname", L"127.0.0.1");
    Give("MasterPort", L"4711");
    // The custom server resets the protocol; the command line's own value wins.
    Give("ConnectionProtocol", L"8");
    Give("AllowedConnectionProtocols", L"99999999999");
    Give("PK", L"not a byte array");
    Give("NoSuchKey", L"1");

    EXPECT_EQ(rdhelper::ApplyArgumentSettings(*settings, arguments), 5);
    EXPECT_EQ(settings->GetInt(MachineSettings::kUDPMaxPunches), 77);
    EXPECT_TRUE(settings->GetBool(MachineSettings::kUseTestMasterKeys));
    EXPECT_EQ(settings->GetString(L"Gatewayname"), L"127.0.0.1");
    EXPECT_EQ(settings->GetInt(L"MasterPort"), 4711);
    EXPECT_EQ(settings->GetInt(MachineSettings::kConnectionProtocol), 8);
    EXPECT_EQ(settings->GetInt(MachineSettings::kAllowedConnectionProtocols), 15) << "out of range: left alone";
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "99999999999 is out of range for AllowedConnectionProtocols"), 1);
    EXPECT_EQ(settings->GetByteArray(MachineSettings::kPK).length, keyLength) << "a byte array cannot be given";

    // The next run, without the arguments, has the stored values.
    const auto next = Loaded();
    EXPECT_NE(next->GetInt(MachineSettings::kUDPMaxPunches), 77);
    EXPECT_EQ(next->GetString(L"Gatewayname"), L"");
    EXPECT_FALSE(next->GetBool(MachineSettings::kUseTestMasterKeys));
    EXPECT_EQ(next->GetInt(L"MasterPort"), 0);
}

} // namespace
