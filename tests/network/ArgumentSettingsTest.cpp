// Machine settings named on the command line: taken in the key's own kind for this run, never
// stored, and not undone by the reactions of other keys named with them.
#include "core/ByteArrayTuple.h"
#include "core/TextConversion.h"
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

namespace {

// A number the key cannot mean is refused like a text of the wrong kind; the others are taken.
TEST_F(ArgumentSettingsTest, NumbersOutsideTheKeysMeaningAreRefused)
{
    struct Case {
        const char* key;
        const wchar_t* text;
        bool taken;
        const char* why;
    };
    const Case cases[] = {
        {"ConnectionProtocol", L"99", false, "is not a connection protocol"},
        {"ConnectionProtocol", L"3", false, "is not a connection protocol"},
        {"ConnectionProtocol", L"4", true, ""},
        {"AllowedConnectionProtocols", L"0", false, "is not a set of connection protocols"},
        {"AllowedConnectionProtocols", L"16", false, "is not a set of connection protocols"},
        {"AllowedConnectionProtocols", L"12", true, ""},
        {"MasterPort", L"65536", false, "is not a port number"},
    };
    for (const Case& c : cases) {
        rdplatform::UserDefaults given;
        given.SetObject(c.key, rdplatform::UserDefaultsValue(std::wstring(c.text)));
        const auto settings = Loaded();
        std::string why;
        const int applied = rdhelper::ApplyArgumentSettings(
            *settings, given, [&](const std::string&, const std::wstring&, const std::string& text) { why = text; });
        EXPECT_EQ(applied, c.taken ? 1 : 0) << c.key << " " << rdhelper::WStringToUtf8(c.text);
        EXPECT_EQ(why.rfind(c.why, 0), 0u) << c.key << ": " << why;
        if (c.taken) {
            EXPECT_EQ(settings->GetInt(rdhelper::Utf8ToWString(c.key)), std::stoi(rdhelper::WStringToUtf8(c.text)));
        }
    }
}

} // namespace
