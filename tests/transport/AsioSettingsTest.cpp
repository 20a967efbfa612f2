#include "transport/AsioSettings.h"

#include "core/PropertyValueEquality.h"
#include "support/LogCapture.h"
#include "support/MemoryStorage.h"
#include "support/NetworkNamespace.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using rdasiolib::AsioSettings;
using rdhelper::ByteArrayTuple;
using rdhelper::PropertyValue;

namespace {

using Addresses = std::vector<std::wstring>;

// Settings whose interface list the test sets; the list is read again on every change.
struct Fixture {
    std::shared_ptr<Addresses> interfaces = std::make_shared<Addresses>();
    std::shared_ptr<AsioSettings> settings;

    explicit Fixture(Addresses initial = {})
    {
        *interfaces = std::move(initial);
        settings = std::make_shared<AsioSettings>([list = interfaces] { return *list; });
    }
    void Configure(const std::wstring& text)
    {
        settings->SetProperty(AsioSettings::kExternalListenIP, text, true, rdhelper::ChangedByUser);
    }
};

// Lines of the search's warning; with a count, only those that name it.
size_t CountWarnings(const rdtest::LogCapture& log, const std::string& count = "")
{
    const std::string text = count.empty() ? "external IPs instead of 1!" : "found " + count + " external IPs instead of 1!";
    size_t n = 0;
    for (const std::string& line : log.Lines())
        n += line.find(text) != std::string::npos;
    return n;
}

ByteArrayTuple SettingsBytes(const std::string& text)
{
    ByteArrayTuple bytes = ByteArrayTuple::Allocate(static_cast<uint32_t>(text.size()));
    std::memcpy(bytes.data.get(), text.data(), text.size());
    return bytes;
}

} // namespace

TEST(AsioSettingsTest, RegistersTheTransportKeysWithTheirDefaultsFlagsAndCodes)
{
    struct Row {
        const wchar_t* key;
        PropertyValue value;
        uint32_t flags;
        uint32_t type;
    };
    const Row rows[] = {
        {L"ExternalListenIP", std::wstring(), 0x40000201, 8},
        {L"InternalListenIP", std::wstring(), 0x40000201, 8},
        {L"DisableNagle", true, 0x40000001, 16},
        {L"MaxConnectionsTcp", int32_t(150000), 0x40000001, 2},
        {L"MaxConnectionsHttp", int32_t(150000), 0x40000001, 2},
        {L"MaxConnections443", int32_t(150000), 0x40000001, 2},
        {L"MaxConnectionsRouterMaster", int32_t(5000), 0x40000001, 2},
        {L"MaxConnectionsRouterMasterSSL", int32_t(5000), 0x40000001, 2},
        {L"MaxConnectionsFlash", int32_t(1000), 0x40000001, 2},
        {L"MaxConnectionsIPC", int32_t(30), 0x40000001, 2},
        {L"DoSPreventionTimeInterval", int32_t(300), 0x40000001, 2},
        {L"DoSPreventionConnectLimit", int32_t(1000), 0x40000001, 2},
        {L"DoSPreventionConnectLimitHttp", int32_t(10000), 0x40000001, 2},
        {L"IPCPassword", std::wstring(), 0x40000001, 136},
        {L"TestServer", false, 0x40000001, 16},
        {L"UDPPingdestination1", std::wstring(), 0x40000000, 8},
        {L"UDPPingdestination2", std::wstring(), 0x40000000, 8},
        {L"MIDGeneratedGUID", std::wstring(), 0x40000601, 8},
        {L"ConsoleGroupID", int32_t(0), 0x40000601, 2},
        {L"ReloadConsoleGroupID", true, 0x40000601, 16},
        {L"CLIENT_CERT", ByteArrayTuple(), 0x40000001, 32},
        {L"CLIENT_CERT_KEY", ByteArrayTuple(), 0x40000001, 288},  // protected like the other secrets
        {L"ReestablishCarrier", false, 0x40000001, 16},
    };
    Fixture f;
    for (const Row& row : rows) {
        ASSERT_TRUE(f.settings->HasProperty(row.key)) << row.key;
        EXPECT_TRUE(rdhelper::PropertyValuesEqual(f.settings->GetValue(row.key), row.value)) << row.key;
        EXPECT_TRUE(rdhelper::PropertyValuesEqual(f.settings->GetDefaultValue(row.key), row.value)) << row.key;
        EXPECT_EQ(f.settings->GetPropertyFlags(row.key), (rdhelper::PropertyFlags{row.flags, row.type})) << row.key;
    }
    EXPECT_EQ(f.settings->GetDomainName(), L"MachineSettings");
    EXPECT_TRUE(f.settings->IsInstalledOperation());
}

TEST(AsioSettingsTest, EffectiveExternalAddressFromTheInterfacesWhenNoneIsConfigured)
{
    struct Case {
        Addresses interfaces;
        uint32_t expected;
        const char* warnedCount;  // nullptr: no warning
    };
    const Case cases[] = {
        {{L"192.168.1.5", L"203.0.113.7"}, 0xCB007107, nullptr},
        {{L"10.0.0.1", L"172.16.0.1", L"172.31.255.1", L"192.168.0.9", L"169.254.1.1", L"127.0.0.2"}, 0, "0"},
        {{}, 0, "0"},
        {{L"172.32.0.1", L"10.1.1.1"}, 0xAC200001, nullptr},
        {{L"203.0.113.7", L"198.51.100.1"}, 0, "2"},
        {{L"1.1.1.1", L"2.2.2.2", L"3.3.3.3"}, 0, "3"},
    };
    for (const Case& c : cases) {
        rdtest::LogCapture log;
        Fixture f(c.interfaces);
        EXPECT_EQ(f.settings->GetExternalIPv4(), c.expected) << ::testing::PrintToString(c.interfaces);
        EXPECT_EQ(f.settings->GetConfiguredExternalListenIP(), L"");
        EXPECT_EQ(CountWarnings(log), c.warnedCount ? 1u : 0u);
        if (c.warnedCount) {
            EXPECT_EQ(CountWarnings(log, c.warnedCount), 1u);
        }
    }
}

TEST(AsioSettingsTest, ConfiguredAddressWinsAndFollowsEveryChange)
{
    rdtest::LogCapture log;
    Fixture f({L"203.0.113.7", L"198.51.100.1"});  // two public interfaces: nothing found
    EXPECT_EQ(f.settings->GetExternalIPv4(), 0u);
    EXPECT_EQ(CountWarnings(log, "2"), 1u);

    const std::pair<std::wstring, uint32_t> configured[] = {
        {L"1.2.3.4", 0x01020304}, {L"1.2.3", 0}, {L"256.1.1.1", 0}, {L"router.example.com", 0}, {L"10.0.0.8", 0x0A000008},
    };
    for (const auto& [text, expected] : configured) {
        f.Configure(text);
        EXPECT_EQ(f.settings->GetConfiguredExternalListenIP(), text);
        EXPECT_EQ(f.settings->GetExternalIPv4(), expected) << text;
    }
    EXPECT_EQ(CountWarnings(log), 1u);  // a configured text never searches the interfaces

    // Back to empty: the interfaces are asked again, and now one public address remains.
    f.interfaces->pop_back();
    f.Configure(L"");
    EXPECT_EQ(f.settings->GetConfiguredExternalListenIP(), L"");
    EXPECT_EQ(f.settings->GetExternalIPv4(), 0xCB007107u);
}

TEST(AsioSettingsTest, StoredValueIsTakenAtLoad)
{
    Fixture f({L"203.0.113.7"});
    auto storage = std::make_shared<rdtest::MemoryStorage>(rdhelper::StorageInterface::ScopeAnyUser);
    storage->Put(AsioSettings::kExternalListenIP, std::wstring(L"5.6.7.8"));
    storage->Put(AsioSettings::kMaxConnectionsTcp, int32_t(12));
    ASSERT_TRUE(f.settings->LoadFromStorage(storage, {}));
    EXPECT_EQ(f.settings->GetExternalIPv4(), 0x05060708u);
    EXPECT_EQ(f.settings->GetInt(AsioSettings::kMaxConnectionsTcp), 12);
}

TEST(AsioSettingsTest, SecretsReachTheStorageOnlyThroughTheEncryptedPath)
{
    Fixture f;
    auto storage = std::make_shared<rdtest::MemoryStorage>(rdhelper::StorageInterface::ScopeAnyUser);
    f.settings->SetStorage(storage);
    const ByteArrayTuple key = SettingsBytes("-----BEGIN PRIVATE KEY-----");
    f.settings->SetProperty(AsioSettings::kClientCertKey, key, false, rdhelper::ChangedByUser);
    f.settings->SetProperty(AsioSettings::kIPCPassword, std::wstring(L"s3cret"), false, rdhelper::ChangedByUser);
    f.settings->SetProperty(AsioSettings::kClientCert, SettingsBytes("certificate"), false, rdhelper::ChangedByUser);

    for (const wchar_t* secret : {AsioSettings::kClientCertKey, AsioSettings::kIPCPassword}) {
        const rdtest::MemoryStorage::Entry* stored = storage->Find(secret);
        ASSERT_TRUE(stored) << secret;
        EXPECT_TRUE(stored->encrypted) << secret;
    }
    const rdtest::MemoryStorage::Entry* certificate = storage->Find(AsioSettings::kClientCert);
    ASSERT_TRUE(certificate);
    EXPECT_FALSE(certificate->encrypted);

    // And a fresh object reads the key back through the same path.
    Fixture reloaded;
    ASSERT_TRUE(reloaded.settings->LoadFromStorage(storage, {}));
    EXPECT_EQ(reloaded.settings->GetByteArray(AsioSettings::kClientCertKey), key);
    EXPECT_EQ(reloaded.settings->GetString(AsioSettings::kIPCPassword), L"s3cret");
}

TEST(AsioSettingsTest, DefaultListerReadsTheMachinesInterfaces)
{
    uint32_t found = 1;
    const std::string reason = rdtest::NetworkNamespace::Run([&](rdtest::NetworkNamespace& ns) {
        ASSERT_TRUE(ns.Ip("link set lo up"));
        if (!ns.AddInterface("rd0"))
            return ns.Skip("the kernel makes neither dummy nor veth interfaces");
        ASSERT_TRUE(ns.Ip("addr add 192.168.7.1/24 dev rd0"));
        ASSERT_TRUE(ns.Ip("addr add 198.51.100.20/24 dev rd0"));
        ASSERT_TRUE(ns.Ip("link set rd0 up"));
        found = AsioSettings().GetExternalIPv4();
    });
    if (!reason.empty())
        GTEST_SKIP() << reason;
    EXPECT_EQ(found, 0xC6336414u);
}
