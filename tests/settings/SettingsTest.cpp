#include "settings/Settings.h"

#include "core/BCommand.h"
#include "core/CLogging.h"
#include "core/ModuleType.h"
#include "core/SettingsIPCContainer.h"
#include "crypto/StoredBytesKey.h"
#include "settings/Property.h"
#include "settings/SettingsDomainPersistent.h"
#include "settings/StoragePlist.h"
#include "support/LogCapture.h"
#include "support/MemoryStorage.h"
#include "support/ScratchFolder.h"
#include "support/ThreadRuns.h"

#include <gtest/gtest.h>

using namespace rdhelper;

namespace {

std::shared_ptr<Settings> MakeSettings(const PropertyFlags& domain)
{
    return std::make_shared<Settings>(domain, std::vector<std::shared_ptr<ISettingsConverter>>{});
}

class SettingsTest : public testing::Test {
protected:
    void SetUp() override
    {
        SetModuleType(1);
        SettingsDomainPersistent::SetRootUserTestForTesting([] { return false; });
    }
    void TearDown() override { SettingsDomainPersistent::SetRootUserTestForTesting({}); }

    bool Logged(const std::string& text) const { return log.Text().find(text) != std::string::npos; }

    // Records the previous values that the any-type signal of a key reports.
    std::vector<PropertyValue>& Record(const std::wstring& key)
    {
        settings->ConnectChanged(key, [this](const std::wstring&, const PropertyValue& v) { seen.push_back(v); });
        return seen;
    }

    rdtest::LogCapture log;
    std::shared_ptr<Settings> settings = MakeSettings(UserDomainFlags);
    std::vector<PropertyValue> seen;
};

BCommand SettingsCommand(const std::wstring& key, const PropertyValue& value)
{
    BCommand command(3, BCommand::ClassIpcControl);
    command.SetParamString(Settings::ParamKey, key);
    command.AddParamAny(Settings::ParamValue, value, Settings::ParamValueType);
    return command;
}

TEST_F(SettingsTest, FreshObjectHasTheBaseDefaultsAndEmptyCaches)
{
    EXPECT_EQ(settings->GetClientID(), 0);
    EXPECT_EQ(settings->GetVersion(), L"");
    EXPECT_EQ(settings->GetInt(L"Log_Level"), 100);
    EXPECT_EQ(settings->GetInt(L"MaxLogFileSize"), 1);
    EXPECT_EQ(settings->GetInt(L"IPC_Port_Service"), 5939);
    EXPECT_EQ(settings->GetInt(L"Proxy_Type"), 1);
    EXPECT_TRUE(settings->GetBool(L"Logging"));
    EXPECT_EQ(settings->GetString(L"Log_Directory"), CLogging::Instance().GetLogDirectory());
    EXPECT_EQ(settings->GetPropertyFlags(L"Version"), (PropertyFlags{0x8000064d, 8}));
    EXPECT_EQ(settings->GetPropertyFlags(L"SharedMemoryIPCFallback"), (PropertyFlags{0x10005109, 16}));
    EXPECT_FALSE(settings->IsLoaded());
}

TEST_F(SettingsTest, DomainNameFollowsTheDomainFlags)
{
    EXPECT_EQ(MakeSettings(MachineDomainFlags)->GetDomainName(), L"MachineSettings");
    EXPECT_EQ(MakeSettings(UserDomainFlags)->GetDomainName(), L"UserSettings");
    EXPECT_EQ(MakeSettings(PropertyFlags{3, 0})->GetDomainName(), L"UnknownSettings");
}

TEST_F(SettingsTest, CachesFollowClientIdAndVersion)
{
    settings->SetProperty(L"Version", std::wstring(L"1.2"), false, ChangedByUser);
    settings->SetProperty(L"ClientID", int32_t(123456789), false, ChangedByLogic);
    EXPECT_EQ(settings->GetVersion(), L"1.2");
    EXPECT_EQ(settings->GetClientID(), 123456789);

    // A load raises the signals too; the cache then reads what was loaded.
    auto storage = std::make_shared<rdtest::MemoryStorage>();
    storage->Put(L"ClientID", int32_t(42));
    auto machine = MakeSettings(MachineDomainFlags);
    EXPECT_TRUE(machine->LoadFromStorage(storage, {}));
    EXPECT_TRUE(machine->IsLoaded());
    EXPECT_EQ(machine->GetClientID(), 42);
}

TEST_F(SettingsTest, ApplySettingsCommandSetsTheValueAndRaisesTheSignals)
{
    Record(L"Proxy_Type");
    settings->ApplySettingsCommand(SettingsCommand(L"Proxy_Type", int32_t(3)));
    EXPECT_EQ(settings->GetInt(L"Proxy_Type"), 3);
    EXPECT_EQ(seen, (std::vector<PropertyValue>{int32_t(1)}));

    settings->ApplySettingsCommand(SettingsCommand(L"Proxy_IP", std::wstring(L"10.1.2.3")));
    EXPECT_EQ(settings->GetString(L"Proxy_IP"), L"10.1.2.3");
}

TEST_F(SettingsTest, ApplySettingsCommandDropsWhatItCannotApply)
{
    Record(L"Proxy_Type");
    // No key: ignored without a log line.
    BCommand keyless(3, BCommand::ClassIpcControl);
    keyless.AddParamAny(Settings::ParamValue, int32_t(7), Settings::ParamValueType);
    settings->ApplySettingsCommand(keyless);
    settings->ApplySettingsCommand(SettingsCommand(L"", int32_t(7)));

    // Another type than the property's.
    settings->ApplySettingsCommand(SettingsCommand(L"Proxy_Type", std::wstring(L"7")));
    EXPECT_TRUE(Logged("ApplySettingsCommand: value of type 2 for 'Proxy_Type' (type 1) ignored"));

    // A vector whose elements run past the parameter: the reader throws, nothing escapes.
    BCommand malformed(3, BCommand::ClassIpcControl);
    malformed.SetParamString(Settings::ParamKey, L"Proxy_Type");
    const uint8_t badList[] = {0xff, 0, 0, 0, 1};
    malformed.SetParam(Settings::ParamValue, badList, sizeof(badList));
    malformed.SetParamUInt64(Settings::ParamValueType, uint64_t(PropertyType::Vector | PropertyType::Integer) << 32);
    EXPECT_NO_THROW(settings->ApplySettingsCommand(malformed));
    EXPECT_TRUE(Logged("Settings::ApplySettingsCommand: 'Proxy_Type' exception:"));

    // A key that no property has is not kept.
    settings->ApplySettingsCommand(SettingsCommand(L"NoSuchKey", int32_t(1)));
    EXPECT_TRUE(Logged("ApplySettingsCommand: unknown property 'NoSuchKey' ignored"));
    EXPECT_EQ(settings->GetValue(L"NoSuchKey"), PropertyValue());

    // Key material is never taken from another process.
    ByteArrayTuple key = ByteArrayTuple::Allocate(16);
    settings->ApplySettingsCommand(SettingsCommand(Settings::kStoredBytesKey, key));
    EXPECT_TRUE(Logged("ApplySettingsCommand: 'StoredBytesKey' is not taken from other processes"));
    EXPECT_EQ(StoredBytesKey::Current().Key(), StoredBytesKey().Key());

    EXPECT_EQ(settings->GetInt(L"Proxy_Type"), 1);
    EXPECT_TRUE(seen.empty());
}

TEST_F(SettingsTest, ReceivedContainerWritesOnlyValuesThatDiffer)
{
    settings->SetProperty(L"Proxy_Type", int32_t(4), false, ChangedByUser);
    Record(L"Proxy_Type");
    Record(L"Gatewayname");
    Record(L"Logging");

    SettingsIPCContainer container;
    container.Set(L"Proxy_Type", int32_t(4));                       // equal: no write, no signal
    container.Set(L"Gatewayname", std::wstring(L"master.example")); // differs
    container.Set(L"Logging", int32_t(0));                          // wrong type
    container.Set(L"Unknown", int32_t(0));
    settings->ReceivedSetPropertyContainer(container);

    EXPECT_EQ(settings->GetString(L"Gatewayname"), L"master.example");
    EXPECT_TRUE(settings->GetBool(L"Logging"));
    EXPECT_EQ(seen, (std::vector<PropertyValue>{std::wstring()}));
}

TEST_F(SettingsTest, ConvertAsksTheBaseConverterFirst)
{
    EXPECT_EQ(settings->Convert(L"EnableLogging", false, true),
              (ConversionResult{ConvertedSetting{L"Logging", false, true}}));
    EXPECT_TRUE(settings->Convert(L"enablelogging", false, true).empty());
    EXPECT_TRUE(settings->Convert(L"Unknown", int32_t(1), false).empty());
}

TEST_F(SettingsTest, AConverterThatThrowsConvertsNothing)
{
    struct Throwing : ISettingsConverter {
        ConversionResult Convert(const std::wstring&, const PropertyValue& value, bool) override
        {
            return {ConvertedSetting{L"Logging", std::get<bool>(value), false}};
        }
    };
    auto withConverter =
        std::make_shared<Settings>(UserDomainFlags, std::vector<std::shared_ptr<ISettingsConverter>>{std::make_shared<Throwing>()});
    EXPECT_EQ(withConverter->Convert(L"Policy", true, false).size(), 1u);
    EXPECT_TRUE(withConverter->Convert(L"Policy", std::wstring(L"not a bool"), false).empty());
}

// Records the sets that reach the virtual SetProperty.
class RecordingSettings : public Settings {
public:
    RecordingSettings() : Settings(MachineDomainFlags, {}) {}
    void SetProperty(const std::wstring& key, const PropertyValue& value, bool doNotStore,
                     PropertyChangedBy changedBy) override
    {
        sets.push_back(key);
        Settings::SetProperty(key, value, doNotStore, changedBy);
    }
    std::vector<std::wstring> sets;
};

TEST_F(SettingsTest, StoredBytesKeySettingsReplaceTheShippedKey)
{
    const StoredBytesKey shipped;
    const ByteArrayTuple byDefault = settings->GetByteArray(Settings::kStoredBytesKey);
    EXPECT_EQ(std::vector<uint8_t>(byDefault.begin(), byDefault.end()),
              std::vector<uint8_t>(shipped.Key().begin(), shipped.Key().end()))
        << "the default is the shipped key";
    auto bytes = [](uint8_t fill, uint32_t n) {
        ByteArrayTuple t = ByteArrayTuple::Allocate(n);
        std::fill_n(t.data.get(), n, fill);
        return t;
    };
    settings->SetProperty(Settings::kStoredBytesKey, bytes(0x11, 16), true, ChangedByLogic);
    settings->SetProperty(Settings::kStoredBytesKeyNamePepper, std::wstring(L"site"), true, ChangedByLogic);
    StoredBytesKey::Block elevens;
    elevens.fill(0x11);
    EXPECT_EQ(StoredBytesKey::Current().Key(), elevens);
    EXPECT_EQ(StoredBytesKey::Current().Iv(), shipped.Iv());
    EXPECT_EQ(StoredBytesKey::Current().KeyNamePepper(), "site");

    settings->SetProperty(Settings::kStoredBytesIV, bytes(0x22, 15), true, ChangedByLogic);
    EXPECT_EQ(StoredBytesKey::Current().Iv(), shipped.Iv()) << "a wrong length keeps the key material";
    EXPECT_TRUE(Logged("key and IV must be 16 bytes each"));

    StoredBytesKey::SetCurrent(shipped);
}

TEST_F(SettingsTest, EnsureClientICMakesOneNonZeroValue)
{
    RecordingSettings machine;
    machine.EnsureClientIC();
    const int32_t first = machine.GetInt(L"ClientIC");
    EXPECT_NE(first, 0);
    machine.EnsureClientIC();
    EXPECT_EQ(machine.GetInt(L"ClientIC"), first);
    EXPECT_EQ(machine.sets, (std::vector<std::wstring>{L"ClientIC"}));
}

// Two threads that set settings of their own at once, one of them encrypted, each hold only its
// key's lock: the preference storage beneath must take both, and keep the last value of each.
TEST_F(SettingsTest, SetsFromTwoThreadsToDifferentKeysAllReachThePreferenceFile)
{
    rdtest::ScopedConfigFolders folders;
    const std::wstring keys[2] = {L"TestPlainBytes", L"TestCryptedBytes"};
    auto open = [&] {
        auto machine = MakeSettings(MachineDomainFlags);
        machine->AddProperty(keys[0], ByteArrayTuple(), 0x40000011, PropertyType::ByteArray);
        machine->AddProperty(keys[1], ByteArrayTuple(), 0x40000011,
                             PropertyType::ByteArray | PropertyType::StorageMarker256);
        machine->LoadFromStorage(CreatePlistStorage(1), {});
        return machine;
    };
    auto bytes = [](int fill) {
        ByteArrayTuple t = ByteArrayTuple::Allocate(32);
        std::fill_n(t.data.get(), 32, uint8_t(fill));
        return t;
    };
    constexpr int kSets = 40;
    auto machine = open();
    const std::vector<std::string> errors = rdtest::RunOnThreads(2, [&](int t) {
        for (int i = 1; i <= kSets; ++i)
            machine->SetProperty(keys[t], bytes(i), false, ChangedByLogic);
        return std::string();
    });
    EXPECT_EQ(errors, std::vector<std::string>(2));
    auto reread = open();
    for (int k = 0; k < 2; ++k)
        EXPECT_EQ(reread->GetByteArray(keys[k]), bytes(kSets)) << "key " << k;
}

class SettingsLoggingTest : public SettingsTest {
protected:
    CLogging& logger = CLogging::Instance();
};

TEST_F(SettingsLoggingTest, LoggingSettingsReachTheLoggerOnlyOnceConnected)
{
    settings->SetProperty(L"Log_Level", int32_t(300), false, ChangedByUser);
    EXPECT_EQ(logger.GetLevel(), 0);

    settings->LoadAll();
    settings->ConnectLogging(); // connects once
    EXPECT_EQ(logger.GetLevel(), 0) << "connecting pushes nothing";

    settings->SetProperty(L"Log_Level", int32_t(200), false, ChangedByUser);
    EXPECT_EQ(logger.GetLevel(), 200);
    settings->SetProperty(L"Logging_Is_Paused", true, false, ChangedByUser);
    EXPECT_TRUE(logger.IsPaused());
    settings->SetProperty(L"Logging_Is_Paused", false, false, ChangedByUser);
    EXPECT_FALSE(logger.IsPaused());
    settings->SetProperty(L"Log_Directory", std::wstring(L"/var/tmp/somewhere/"), false, ChangedByUser);
    EXPECT_EQ(logger.GetLogDirectorySetting(), L"/var/tmp/somewhere/");
    settings->SetProperty(L"Logging", false, false, ChangedByUser);
    EXPECT_EQ(logger.GetState(), CLogging::StateOff);
    settings->SetProperty(L"Logging", true, false, ChangedByUser);
    EXPECT_EQ(logger.GetState(), CLogging::StateWriting);
}

TEST_F(SettingsLoggingTest, MaxLogFileSizeReachesTheLoggerInBytes)
{
    settings->ConnectLogging();
    const std::pair<int32_t, uint64_t> cases[] = {
        {3, 3145728},
        {4096, uint64_t(4096) << 20}, // 0 in 32 bits
        {5000, uint64_t(4096) << 20}, // 904 MiB in 32 bits; clamped
        {0, uint64_t(4096) << 20},    // ignored
        {1, 1048576},
    };
    for (const auto& [mebibytes, bytes] : cases) {
        settings->SetProperty(L"MaxLogFileSize", mebibytes, false, ChangedByUser);
        EXPECT_EQ(logger.GetMaxLogFileSize(), bytes) << mebibytes << " MiB";
    }
}

TEST_F(SettingsLoggingTest, ALoadPushesTheLoadedValues)
{
    auto storage = std::make_shared<rdtest::MemoryStorage>();
    storage->Put(L"Log_Level", int32_t(400));
    storage->Put(L"MaxLogFileSize", int32_t(7));
    auto machine = MakeSettings(MachineDomainFlags);
    machine->ConnectLogging();
    machine->LoadFromStorage(storage, {});
    EXPECT_EQ(logger.GetLevel(), 400);
    EXPECT_EQ(logger.GetMaxLogFileSize(), uint64_t(7) << 20);
}

TEST_F(SettingsLoggingTest, ConnectionsDoNotOutliveTheObject)
{
    settings->ConnectLogging();
    auto property = settings->FindProperty(L"Log_Level");
    settings.reset();
    property->changed(L"Log_Level", int32_t(100));
    EXPECT_EQ(logger.GetLevel(), 0);
}

class IPCPortServiceTest : public SettingsTest {
protected:
    void StorePort(int32_t port)
    {
        auto storage = CreatePlistStorage(1);
        storage->WriteInt(L"IPC_Port_Service", port);
        storage->Synchronize();
    }

    rdtest::ScopedConfigFolders folders;
    std::shared_ptr<Settings> holder = MakeSettings(MachineDomainFlags);
};

TEST_F(IPCPortServiceTest, HolderAnswersWhenTheMachineFileHasNoPort)
{
    EXPECT_EQ(GetIPCPortService(holder), 5939);
    holder->SetProperty(L"IPC_Port_Service", int32_t(6000), false, ChangedByUser);
    EXPECT_EQ(GetIPCPortService(holder), 6000);
    holder->SetProperty(L"IPC_Port_Service", int32_t(-1), false, ChangedByUser);
    EXPECT_EQ(GetIPCPortService(holder), 5939);
    EXPECT_EQ(GetIPCPortService(std::weak_ptr<ISettings>()), 0);
}

TEST_F(IPCPortServiceTest, MachineFileWinsWhenItHoldsAPort)
{
    holder->SetProperty(L"IPC_Port_Service", int32_t(6000), false, ChangedByUser);
    StorePort(7000);
    EXPECT_EQ(GetIPCPortService(holder), 7000);
    EXPECT_EQ(GetIPCPortService(std::weak_ptr<ISettings>()), 7000);

    // 70000 would be 4464 in 16 bits.
    StorePort(70000);
    EXPECT_EQ(GetIPCPortService(holder), 6000);
    EXPECT_TRUE(Logged("GetIPCPortService: stored port 70000 ignored"));
}

// Whatever the edition keeps of the key, the file names the port in use, the default one too:
// stored through the settings, a port equal to the default would be removed from the file.
TEST_F(IPCPortServiceTest, ThePortInUseIsNamedInTheMachineFile)
{
    const struct {
        uint32_t module;
        uint16_t port;
    } cases[] = {{1, 6001}, {1, 5939}, {2, 6001}, {2, 5939}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "module " << c.module << " port " << c.port);
        SetModuleType(c.module);
        StorePort(7000);
        holder->LoadFromStorage(CreatePlistStorage(1), PropertyFlags{});
        StoreIPCPortService(holder, c.port);
        EXPECT_EQ(CreatePlistStorage(1)->ReadInt(L"IPC_Port_Service"), std::optional<int32_t>(c.port));
        EXPECT_EQ(holder->GetInt(L"IPC_Port_Service"), c.port);
        EXPECT_EQ(GetIPCPortService(std::weak_ptr<ISettings>()), c.port);
    }
}

} // namespace
