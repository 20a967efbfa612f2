/*
 * Checks how machine settings behave at their edges: which property changes go out to other
 * processes and to the network, which incoming commands are accepted, and what a load imports,
 * generates or removes. The fixture surrounds a real settings object with recorders: the network
 * links append to vectors and counters, a storage factory hands out an in-memory store, and a
 * connector keeps what is sent to it. A test changes a property, applies a command or loads, then
 * compares the recorders, the store and the values read back. The module type is shared by the
 * whole process and decides parts of this behaviour, so the fixture sets it before and after each
 * test.
 */
#include "network/MachineSettings.h"

#include "core/BCommand.h"
#include "core/CLogging.h"
#include "core/Logging.h"
#include "core/ModuleType.h"
#include "core/PropertyValueEquality.h"
#include "core/TextConversion.h"
#include "crypto/CEncryption.h"
#include "ipc/CProcessConnector.h"
#include "ipc/HelperArguments.h"
#include "network/CommandHandlerRoutingLan.h"
#include "platform/PreferenceStore.h"
#include "session/CSRPPasswordHelper.h"
#include "session/ClientBaseHelpers.h"
#include "session/ClientSettingsKeys.h"
#include "settings/Property.h"
#include "settings/StoragePlist.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/MemoryStorage.h"

#include <gtest/gtest.h>

#include <optional>

using namespace rdhelper;
using rdnetwork::MachineSettings;
namespace Keys = rdclientbase::ClientSettingsKeys;

namespace {

// A connector that records what it is asked to send, with the peer's user as the kernel gives it.
class RecordingConnector : public CProcessConnector {
public:
    // The defaults describe an authenticated peer whose user ID is 0. Passing std::nullopt instead
    // means that the peer's user could not be verified, which is not the same as user 0.
    explicit RecordingConnector(std::optional<uint32_t> uid = 0, int32_t auth = IPCAuthAuthenticated)
        : CProcessConnector({}), m_uid(uid)
    {
        SetIPCAuthStatus(auth);
    }
    // Keeps a copy of the command and reports success, so the sender goes on as if the peer had
    // received it.
    bool SendBCommand(const BCommand& command) override
    {
        sent.push_back(command);
        return true;
    }
    // Nothing is ever read from this peer. Where a test needs an incoming command, it calls
    // ApplySettingsCommand directly and passes the connector only as the sender's identity.
    std::shared_ptr<BCommand> ReadBCommand() override { return nullptr; }
    void Stop() override {}
    void Close(EventFuncError) override {}
    int GetConnectorType() const override { return ConnectorTypeIntraProcess; }
    std::shared_ptr<CStrand> GetEventStrand() const override { return nullptr; }
    std::optional<uint32_t> GetVerifiedUserID() const override { return m_uid; }

    // Reads the key back out of each recorded command, in sending order and with repeats kept.
    std::vector<std::wstring> SentKeys() const
    {
        std::vector<std::wstring> keys;
        for (const BCommand& command : sent)
            keys.push_back(command.GetParamString(Settings::ParamKey).value);
        return keys;
    }

    std::vector<BCommand> sent;

private:
    std::optional<uint32_t> m_uid;
};

// One call of the sendToProcesses link, taken apart while it happens: the key and value are read
// back from the command's parameters, so a test checks what a receiver would read. The control
// commands of the always-online switch are recorded here too, and are checked by type, mask and
// session alone.
struct Sent {
    uint8_t type;
    std::wstring key;
    PropertyValue value;
    uint32_t mask;
    int32_t session;
};

// Builds the command with which another process asks for a change: the key, the wanted value and
// the value the sender believes to be in force. std::nullopt leaves a parameter out altogether,
// which the receiver must tell apart from a false or empty one. The value's type travels in a
// parameter of its own beside it.
BCommand SettingsCommand(const std::wstring& key, const std::optional<PropertyValue>& value,
                         const std::optional<PropertyValue>& previous)
{
    BCommand command(MachineSettings::kSettingsCommandType, BCommand::ClassIpcControl);
    command.SetParamString(Settings::ParamKey, key);
    if (value)
        command.AddParamAny(Settings::ParamValue, *value, Settings::ParamValueType);
    if (previous)
        command.AddParamAny(Settings::ParamPreviousValue, *previous, Settings::ParamPreviousValueType);
    return command;
}

class MachineSettingsTest : public testing::Test {
protected:
    // Runs anew for each test, because gtest builds a new fixture object every time: the recorders
    // start empty and the settings start at their defaults.
    MachineSettingsTest()
    {
        // Some tests leave another type behind them in the process, for example 5 or 26, so the
        // starting value is set explicitly.
        SetModuleType(1);
        MachineSettings::NetworkLinks links;
        links.sendToProcesses = [this](const BCommand& command, uint32_t mask, int32_t session) {
            sent.push_back({command.GetType(), command.GetParamString(Settings::ParamKey).value,
                            command.GetParamAny(Settings::ParamValue, Settings::ParamValueType).value, mask, session});
            return true;
        };
        links.updateOnlineState = [this] { ++onlineUpdates; };
        links.initMasterEncryption = [this](bool test) { masterKeys.push_back(test); };
        links.reconnectKeepAlive = [this] { ++reconnects; };
        links.runKeepAlive = [this](bool run) { keepAliveRuns.push_back(run); };
        links.lanAcceptServer = [this](bool open) { lanServer.push_back(open); };
        links.setStatistic = [this](uint32_t id, int32_t value) { statistics.emplace_back(id, value); };
        settings->SetNetworkLinks(links);
        // The lambda reads the storage member when it is called, not now. A test can therefore put
        // another store into the member, and the next load uses that one.
        settings->SetStorageFactory([this] { return storage; });
    }
    ~MachineSettingsTest() override { SetModuleType(1); }

    bool Equal(const PropertyValue& a, const PropertyValue& b) const { return PropertyValuesEqual(a, b); }
    // Counts lines rather than just finding one, so a test can require that a message is logged
    // exactly once.
    int Logged(const std::string& text) const { return rdtest::CountContaining(log.Lines(), text); }

    // Stands before the settings object because members are built in the order of their
    // declaration: the capture is already running when the settings are constructed, and is still
    // there when they are destroyed.
    rdtest::LogCapture log{LogLevel::Info};
    std::shared_ptr<rdtest::MemoryStorage> storage = std::make_shared<rdtest::MemoryStorage>(StorageInterface::ScopeAnyUser);
    std::shared_ptr<MachineSettings> settings = std::make_shared<MachineSettings>();
    std::vector<Sent> sent;
    int onlineUpdates = 0;
    int reconnects = 0;
    // Holds the argument of each call in order, so comparing the whole vector checks the number of
    // calls as well as their arguments. The two vectors below work the same way.
    std::vector<bool> masterKeys;
    std::vector<bool> keepAliveRuns;
    std::vector<bool> lanServer;
    std::vector<std::pair<uint32_t, int32_t>> statistics;
};

TEST_F(MachineSettingsTest, RegistersTheMachineKeys)
{
    using Text = std::wstring;
    using TextList = std::vector<std::wstring>;
    using IntList = std::vector<int32_t>;
    // What one key must be registered with. The flags and the type together form its
    // PropertyFlags, and they matter beyond this table: bit 0x8 of the flags decides whether a
    // change is sent to other processes.
    struct Row {
        const wchar_t* key;
        PropertyValue defaultValue;
        uint32_t flags;
        uint32_t type;
    };
    // The defaults are written with their exact types because PropertyValue holds one of several
    // alternatives: int32_t(0) picks the integer, false the boolean and Text() the string.
    const Row rows[] = {
        {L"UsageEnvironment", int32_t(0), 0x40000001, 2},
        {L"UsageEnvironmentBackup", int32_t(0), 0x40000001, 2},
        {L"LastRouterPerformance", Text(), 0x40000001, 8},
        {L"LastKeepalivePerformance", Text(), 0x40000001, 8},
        {L"PK", ByteArrayTuple(), 0x40000001, 0xA0},
        {L"SK", ByteArrayTuple(), 0x40000001, 0xA0},
        {L"Certificate", ByteArrayTuple(), 0x40000001, 0x20},
        {L"CertificateKey", ByteArrayTuple(), 0x40000001, 0x120},
        {L"LastAsyncTimestamp", Text(), 0x40000001, 8},
        {L"MaxPacketSizeWithPriorization", int32_t(2048), 0x40000001, 2},
        {L"MaxHttpPacketSizeWithPriorization", int32_t(16384), 0x40000001, 2},
        {L"LimitForGetInsteadPost", int32_t(300), 0x40000021, 2},
        {L"ForceUseHttp", int32_t(0), 0x40001921, 2},
        // Stored encrypted rather than as plain text.
        {L"Temp\\ProxyPasswordA", Text(), 0x40000621, 0x108},
        {L"Temp\\ProxyPasswordW", Text(), 0x40000621, 0x108},
        {L"Temp\\OptionsPasswordA", Text(), 0x40000621, 0x108},
        {L"Temp\\OptionsPasswordW", Text(), 0x40000621, 0x108},
        {L"AllowedConnectionProtocols", int32_t(15), 0x40001921, 2},
        {L"ConnectionProtocol", int32_t(2), 0x40000661, 2},
        {L"UDPMaxPunches", int32_t(20), 0x40001701, 2},
        {L"LanAcceptServerPort", int32_t(5938), 0x40000001, 2},
        {L"UDPPingVersion", int32_t(2), 0x40001921, 2},
        {L"LastMACUsed", TextList(), 0x40002001, 0x48},
        {L"RemoteMonitoring_LastStates", IntList(), 0x40000001, 0x42},
        {L"RemoteMonitoring_AckAccountIDs", IntList(), 0x40000001, 0xC2},
        {L"RemoteMonitoring_Timestamps", TextList(), 0x40000001, 0x48},
        {L"KestrovarAgentInstalledTimeout", int32_t(120), 0x40000625, 2},
        {L"Temp\\SecurityPasswordExported", Text(), 0x40000621, 0x88},
        {L"Temp\\MultiPwdMgmtPWDsExported", TextList(), 0x40000621, 0x148},
        {L"ProxyAutoList", TextList(), 0x40001905, 0x48},
        // Keys of the base classes that the machine settings act on.
        {L"Gatewayname", Text(), 0x40000009, 8},
        {L"Always_Online", false, 0x20000409, 16},
        {L"LanOnly", false, 0x20000009, 16},
        {L"General_DirectLAN", false, 0x20000009, 16},
        {L"PermanentPassword", ByteArrayTuple(), 0x40000609, 0x120},
    };
    // EXPECT instead of ASSERT lets the loop go on after a mismatch, so one run reports every key
    // that differs.
    for (const Row& row : rows) {
        EXPECT_TRUE(settings->HasProperty(row.key)) << row.key;
        EXPECT_TRUE(Equal(settings->GetDefaultValue(row.key), row.defaultValue)) << row.key;
        EXPECT_EQ(settings->GetPropertyFlags(row.key), (PropertyFlags{row.flags, row.type})) << row.key;
    }
}

TEST_F(MachineSettingsTest, DefaultProtocolIsTheMostPreferredAllowedOne)
{
    // Each pair is the mask of allowed protocols and the protocol chosen from it. The order of
    // preference is 2, 1, 4, 8: mask 13 is 1 + 4 + 8 and gives 1, mask 12 is 4 + 8 and gives 4. A
    // mask with none of these bits, such as 0 or 16, falls back to 2.
    const std::pair<int32_t, int32_t> cases[] = {{15, 2}, {12, 4}, {0, 2}, {1, 1}, {8, 8}, {13, 1}, {9, 1}, {16, 2}};
    for (const auto& [allowed, protocol] : cases) {
        settings->SetProperty(MachineSettings::kAllowedConnectionProtocols, allowed, false, ChangedByUser);
        EXPECT_EQ(settings->GetDefaultConnectionProtocol(), protocol) << allowed;
    }
}

TEST_F(MachineSettingsTest, SetSendsChangedValuesOfSentKeysOnly)
{
    // The store is attached directly, without a load, so it starts empty and finding the key in it
    // later proves that the set wrote it.
    settings->SetStorage(storage);
    int signals = 0;
    // Counts the notifications inside this process, apart from the commands sent to others. Both
    // must follow a real change, and neither may follow a repeat of the value in force.
    settings->ConnectChanged(Keys::kLanOnly, [&](const std::wstring&, bool) { ++signals; });

    settings->SetProperty(Keys::kLanOnly, false, true, ChangedByUser); // the value it has
    EXPECT_EQ(signals, 0);
    EXPECT_TRUE(sent.empty());

    settings->SetProperty(Keys::kLanOnly, true, true, ChangedByUser);
    EXPECT_EQ(signals, 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, MachineSettings::kSettingsCommandType);
    EXPECT_EQ(sent[0].key, L"LanOnly");
    EXPECT_TRUE(Equal(sent[0].value, true));
    EXPECT_EQ(sent[0].mask, 0x206u);
    EXPECT_EQ(sent[0].session, -1);
    // The flag is not passed on: the value is stored.
    EXPECT_NE(storage->Find(Keys::kLanOnly), nullptr);

    // UsageEnvironment is registered with 0x40000001, where bit 0x8 is clear, while LanOnly has
    // 0x20000009, where it is set. The new value therefore applies here, but the number of
    // commands sent stays at 1.
    settings->SetProperty(MachineSettings::kUsageEnvironment, int32_t(3), false, ChangedByUser); // no 0x8
    EXPECT_EQ(settings->GetInt(MachineSettings::kUsageEnvironment), 3);
    EXPECT_EQ(sent.size(), 1u);
}

// A command changes the value only if the previous value it names is the one in force, so a
// process with an outdated view cannot overwrite a newer change. The answer to such a process is
// the current value, sent out again, which brings its view up to date.
TEST_F(MachineSettingsTest, SettingsCommandIsCompareAndSet)
{
    const std::wstring key = L"General_DirectLAN"; // accepted from other processes
    // Here applied means that the stored value was flipped, and echoed that one command went out
    // afterwards. Example: with false stored, a command for true that names true as the previous
    // value is stale, so false stays and false is sent.
    struct Case {
        const char* name;
        bool stored;
        std::optional<PropertyValue> value;
        std::optional<PropertyValue> previous;
        bool applied;
        bool echoed;
    };
    const Case cases[] = {
        {"change on the current value", false, true, false, true, true},
        {"change on a stale value", false, true, true, false, true},
        {"nothing changes", true, true, true, false, false},
        {"already the value, stale previous", true, true, false, false, true},
        {"no previous value", false, true, std::nullopt, false, true},
        {"value of another type", false, int32_t(1), false, false, false},
    };
    // This test sets no machine actions of its own, so user 0 is judged by the administrator check
    // the settings come with.
    RecordingConnector admin(0);
    for (const Case& c : cases) {
        // Setting the starting value can itself send a command, as this key is one that is sent.
        // The record is therefore cleared after this line and not before it.
        settings->SetProperty(key, c.stored, false, ChangedByUser);
        sent.clear();
        settings->ApplySettingsCommand(SettingsCommand(key, c.value, c.previous), admin);
        EXPECT_EQ(settings->GetBool(key), c.applied ? !c.stored : c.stored) << c.name;
        // ASSERT ends the test on a wrong count, because the lines below read the first element.
        ASSERT_EQ(sent.size(), c.echoed ? 1u : 0u) << c.name;
        if (c.echoed) {
            // Every process receives the value that holds now.
            EXPECT_TRUE(Equal(sent[0].value, settings->GetBool(key))) << c.name;
            EXPECT_EQ(sent[0].mask, 0x206u) << c.name;
        }
    }
}

TEST_F(MachineSettingsTest, SettingsCommandsOnlyFromAdministratorsForAcceptedKeys)
{
    MachineSettings::MachineActions actions;
    // Replaces the system's lookup of administrators, so the result does not depend on the
    // accounts of the machine that runs the test.
    actions.isAdministrator = [](uint32_t uid) { return uid == 1000; };
    settings->SetMachineActions(actions);
    const BCommand change = SettingsCommand(Keys::kAlways_Online, true, false);

    // By the kernel's word only: no verified user, or a user who is no administrator.
    for (const std::optional<uint32_t> uid : {std::optional<uint32_t>(), std::optional<uint32_t>(1001)}) {
        settings->ApplySettingsCommand(change, RecordingConnector(uid));
        EXPECT_FALSE(settings->GetBool(Keys::kAlways_Online));
    }
    settings->ApplySettingsCommand(change); // no sender at all
    EXPECT_FALSE(settings->GetBool(Keys::kAlways_Online));
    EXPECT_TRUE(sent.empty());
    // Three commands have been ignored by now, but only two of them may log this line.
    EXPECT_EQ(Logged("who is no administrator, ignored"), 2);

    // Keys refused from other processes (0x4) or not theirs (no 0x8).
    for (const wchar_t* key : {Settings::kClientIC, L"UsageEnvironment"}) {
        // The previous value given, 0, is the one in force, so the compare-and-set rule alone
        // would not stop these commands.
        settings->ApplySettingsCommand(SettingsCommand(key, int32_t(7), int32_t(0)), RecordingConnector(0));
        EXPECT_EQ(settings->GetInt(key), 0) << key;
    }
    EXPECT_TRUE(sent.empty());

    // The counterpart to the refusals: an accepted key, a correct previous value and a user whom
    // the check above names an administrator. It shows that commands do get through when all
    // conditions hold.
    settings->ApplySettingsCommand(SettingsCommand(Keys::kLanOnly, true, false), RecordingConnector(1000));
    EXPECT_TRUE(settings->GetBool(Keys::kLanOnly));
}

TEST_F(MachineSettingsTest, FullSendsGoOnlyToAuthenticatedConnectors)
{
    // This peer has user ID 0 as well, so what holds both full sends back is the unfinished
    // authentication and not the user.
    const auto waiting = std::make_shared<RecordingConnector>(0, CProcessConnector::IPCAuthChallengeSent);
    settings->SendAllMachineSettings(waiting);
    settings->SynchroniseAllInternalMachineSettings(waiting);
    EXPECT_TRUE(waiting->sent.empty());

    // One connector for each kind of send, so that the two selections of keys can be compared.
    const auto all = std::make_shared<RecordingConnector>();
    const auto internal = std::make_shared<RecordingConnector>();
    settings->SendAllMachineSettings(all);
    settings->SynchroniseAllInternalMachineSettings(internal);
    auto has = [](const RecordingConnector& connector, const std::wstring& key) {
        const auto keys = connector.SentKeys();
        return std::find(keys.begin(), keys.end(), key) != keys.end();
    };
    // Logging (0x20005109) is left out of the internal synchronisation; keys without 0x8 go nowhere.
    EXPECT_TRUE(has(*all, L"Logging"));
    EXPECT_FALSE(has(*internal, L"Logging"));
    EXPECT_TRUE(has(*all, L"Gatewayname"));
    EXPECT_TRUE(has(*internal, L"Gatewayname"));
    // Both keys are registered with 0x40000001, so bit 0x8 is clear. For PK, a private key, this
    // is what keeps it out of a full send.
    EXPECT_FALSE(has(*all, L"UsageEnvironment"));
    EXPECT_FALSE(has(*all, L"PK"));
    EXPECT_LT(internal->sent.size(), all->sent.size());
}

TEST_F(MachineSettingsTest, LoadImportsTheInstallerPasswordOnceAndGeneratesKeys)
{
    storage->Put(MachineSettings::kSecurityPasswordExported, std::wstring(L"installer-secret"), true);
    EXPECT_TRUE(settings->LoadMachineSettings(0, 0));

    EXPECT_EQ(Logged("MachineSettings::SetInstallerTempSettings: importing permanent password"), 1);
    const ByteArrayTuple packed = settings->GetByteArray(Keys::kPermanentPassword);
    ASSERT_FALSE(packed.empty());
    // What is kept is a serialized SRP verifier and not the password text, so the check unpacks it
    // and lets the password helper judge it.
    EXPECT_TRUE(rdclientbase::CSRPPasswordHelper::IsVerifierValid(
        rdclientbase::CSRPPasswordHelper::DeserializeVerifier(packed)));
    // Gone from the store and from memory, and never written to the log.
    EXPECT_EQ(storage->Find(MachineSettings::kSecurityPasswordExported), nullptr);
    EXPECT_EQ(settings->GetString(MachineSettings::kSecurityPasswordExported), L"");
    EXPECT_EQ(log.Text().find("installer-secret"), std::string::npos);

    // The load also fills in the version and the ClientIC, which reads as 0 in settings that were
    // never loaded.
    EXPECT_FALSE(settings->GetString(Settings::kVersion).empty());
    EXPECT_NE(settings->GetInt(Settings::kClientIC), 0);
    // Both private keys are new, stored and loadable.
    const ByteArrayTuple pk = settings->GetByteArray(MachineSettings::kPK);
    const ByteArrayTuple sk = settings->GetByteArray(MachineSettings::kSK);
    // The pointers of both arrays are handed on below, so an empty key ends the test here.
    ASSERT_FALSE(pk.empty());
    ASSERT_FALSE(sk.empty());
    EXPECT_FALSE(pk == sk);
    EXPECT_NE(storage->Find(MachineSettings::kPK), nullptr);
    EXPECT_TRUE(CEncryption::SetPrivateKeys(pk.data.get(), pk.length, sk.data.get(), sk.length));

    // A second load finds the keys and keeps them.
    auto again = std::make_shared<MachineSettings>();
    again->SetStorageFactory([this] { return storage; });
    again->LoadMachineSettings(0, 0);
    EXPECT_TRUE(again->GetByteArray(MachineSettings::kPK) == pk);
    EXPECT_TRUE(again->GetByteArray(MachineSettings::kSK) == sk);
    // The first load removed the exported password from the store, so the second has nothing to
    // import and must leave the verifier as it was.
    EXPECT_TRUE(again->GetByteArray(Keys::kPermanentPassword) == packed);
}

// The preference file keeps the password encrypted in its nested "Temp" dictionary.
TEST_F(MachineSettingsTest, ThePasswordLeavesThePreferenceFile)
{
    // The flags come from the key's own registration, so the value is written the way the settings
    // expect to read it.
    const PropertyFlags flags = settings->GetPropertyFlags(MachineSettings::kSecurityPasswordExported);
    CreatePlistStorage(1)->SaveCryptedString(MachineSettings::kSecurityPasswordExported, L"installer-secret", flags);
    // This object gets no storage factory, so its load goes through the default storage and has to
    // find what was just written to the preference file.
    auto machine = std::make_shared<MachineSettings>();
    machine->LoadMachineSettings(0, 0);
    EXPECT_FALSE(machine->GetByteArray(Keys::kPermanentPassword).empty());
    // Opened anew after the load, so the answers do not come from the storage object that wrote
    // the password.
    const auto reread = CreatePlistStorage(1);
    EXPECT_FALSE(reread->HasValue(MachineSettings::kSecurityPasswordExported));
    EXPECT_TRUE(reread->HasValue(Keys::kPermanentPassword));
}

TEST_F(MachineSettingsTest, AnInvalidInstallerPasswordIsRemovedToo)
{
    storage->Put(MachineSettings::kSecurityPasswordExported, std::wstring(), true);
    settings->LoadMachineSettings(0, 0);
    // The rejected entry is logged once, yields no permanent password and is deleted all the same,
    // so a later load does not come across it again.
    EXPECT_EQ(Logged("MachineSettings::SetInstallerTempSettings: permanent password invalid"), 1);
    EXPECT_TRUE(settings->GetByteArray(Keys::kPermanentPassword).empty());
    EXPECT_EQ(storage->Find(MachineSettings::kSecurityPasswordExported), nullptr);
}

// The stored mask of allowed protocols decides the first connection's protocol; one it still
// allows stays.
TEST_F(MachineSettingsTest, TheLoadedMaskChoosesTheProtocolWhenItForbidsTheOneInForce)
{
    // Protocol 2 is in force before each load. The masks 8, 4 | 8 and 1 | 8 lack it, so the
    // preferred protocol among the allowed ones replaces it: 8, 4 and 1. Mask 15 contains 2, so 2
    // stays.
    const struct {
        int32_t allowed;
        int32_t protocol;
    } cases[] = {{8, 8}, {4 | 8, 4}, {1 | 8, 1}, {15, 2}};
    for (const auto& c : cases) {
        // Each row gets an empty store, because a load also writes to it and would otherwise carry
        // values over into the next row.
        storage = std::make_shared<rdtest::MemoryStorage>(StorageInterface::ScopeAnyUser);
        storage->Put(MachineSettings::kAllowedConnectionProtocols, c.allowed, false);
        auto machine = std::make_shared<MachineSettings>();
        machine->SetStorageFactory([this] { return storage; });
        // Makes sure that the protocol in force is still the default, so a different one after the
        // load can only come from the stored mask.
        ASSERT_EQ(machine->GetInt(MachineSettings::kConnectionProtocol), 2);
        machine->LoadMachineSettings(0, 0);
        EXPECT_EQ(machine->GetInt(MachineSettings::kConnectionProtocol), c.protocol) << c.allowed;
    }
    // A protocol set since (the command line's) survives a reload of a mask that allows it.
    settings->SetProperty(MachineSettings::kConnectionProtocol, int32_t(1), true, ChangedByUser);
    settings->LoadMachineSettings(0, 0);
    EXPECT_EQ(settings->GetInt(MachineSettings::kConnectionProtocol), 1);
}

// A master that the stored settings name makes the machine one of a custom server, as naming it
// later does: the ID is shown with it, and the ping goes there.
TEST_F(MachineSettingsTest, AStoredMasterNameCountsAsACustomServer)
{
    // The second pass stores no name. It shows that the flag comes from the name and not from
    // loading as such.
    for (const bool named : {true, false}) {
        storage = std::make_shared<rdtest::MemoryStorage>(StorageInterface::ScopeAnyUser);
        if (named)
            storage->Put(Settings::kGatewayname, std::wstring(L"master.example.test"), false);
        auto machine = std::make_shared<MachineSettings>();
        machine->SetStorageFactory([this] { return storage; });
        machine->LoadMachineSettings(0, 0);
        EXPECT_EQ(machine->GetString(Settings::kGatewayname), named ? L"master.example.test" : L"") << named;
        EXPECT_EQ(machine->GetBool(MachineSettings::kUsesCustomServer), named) << named;
    }
}

TEST_F(MachineSettingsTest, AMissingOrInvalidKeyReplacesBoth)
{
    // Four bytes that are present in the store but do not load as a key.
    const ByteArrayTuple stored(4, std::shared_ptr<uint8_t[]>(new uint8_t[4]{1, 2, 3, 4}));
    // The first pass has an invalid PK and no SK, the second has both but neither is valid.
    for (const bool withSK : {false, true}) {
        storage = std::make_shared<rdtest::MemoryStorage>(StorageInterface::ScopeAnyUser);
        storage->Put(MachineSettings::kPK, stored, true);
        if (withSK)
            storage->Put(MachineSettings::kSK, stored, true);
        auto machine = std::make_shared<MachineSettings>();
        machine->SetStorageFactory([this] { return storage; });
        machine->LoadMachineSettings(0, 0);
        const ByteArrayTuple pk = machine->GetByteArray(MachineSettings::kPK);
        const ByteArrayTuple sk = machine->GetByteArray(MachineSettings::kSK);
        // Longer than the four stored bytes means that the stored entry was not kept. Both are
        // checked, because the two keys are used together and must be replaced together.
        EXPECT_GT(pk.length, stored.length) << withSK;
        EXPECT_GT(sk.length, stored.length) << withSK;
        EXPECT_TRUE(CEncryption::SetPrivateKeys(pk.data.get(), pk.length, sk.data.get(), sk.length)) << withSK;
    }
}

TEST_F(MachineSettingsTest, PortableLoadTurnsLoggingOffAndImportsNothing)
{
    // An edition that does not count as an installed operation. The fixture's destructor sets the
    // type back.
    SetModuleType(5);
    storage->Put(MachineSettings::kSecurityPasswordExported, std::wstring(L"installer-secret"), true);
    settings->LoadMachineSettings(0, 0);
    EXPECT_FALSE(settings->GetBool(Settings::kLogging));
    // Unlike a load in the installed edition, this one leaves the exported password where it is,
    // and no permanent password comes of it.
    EXPECT_NE(storage->Find(MachineSettings::kSecurityPasswordExported), nullptr);
    EXPECT_TRUE(settings->GetByteArray(Keys::kPermanentPassword).empty());
}

TEST_F(MachineSettingsTest, CustomServerHook)
{
    // Setting this key runs ModifySetFun_CustomServer. One change of the name has several effects,
    // checked in turn below: the custom server flag, a command to the other processes, new master
    // encryption and one reconnect.
    settings->SetProperty(Settings::kGatewayname, std::wstring(L"master.example.test"), false, ChangedByUser);
    EXPECT_EQ(settings->GetString(Settings::kGatewayname), L"master.example.test");
    EXPECT_TRUE(settings->GetBool(MachineSettings::kUsesCustomServer));
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].key, L"Gatewayname");
    EXPECT_EQ(sent[0].mask, 6u);
    EXPECT_EQ(masterKeys, (std::vector<bool>{false}));
    EXPECT_EQ(reconnects, 1);

    // A built-in master name is no custom server.
    settings->SetProperty(MachineSettings::kAllowedConnectionProtocols, int32_t(8), false, ChangedByUser);
    // Because of this flag the second entry in masterKeys is true, where the first change of the
    // name recorded false.
    settings->SetProperty(MachineSettings::kUseTestMasterKeys, true, false, ChangedByUser);
    sent.clear();
    settings->SetProperty(Settings::kGatewayname, std::wstring(MachineSettings::kBuiltInTestMasterHostName), false,
                          ChangedByUser);
    // A built-in name is not kept as such: it becomes an empty text, and the other processes
    // receive that empty text too.
    EXPECT_EQ(settings->GetString(Settings::kGatewayname), L"");
    EXPECT_FALSE(settings->GetBool(MachineSettings::kUsesCustomServer));
    EXPECT_EQ(settings->GetInt(MachineSettings::kConnectionProtocol), 8);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].mask, 6u);
    EXPECT_TRUE(Equal(sent[0].value, std::wstring()));
    EXPECT_EQ(masterKeys, (std::vector<bool>{false, true}));
    EXPECT_EQ(reconnects, 2);

    // The current value, or a value that is no text, changes nothing.
    sent.clear();
    // Called directly to see its result: false means that nothing was changed. The name is already
    // empty at this point, and the setter passed in fails the test if it is called at all.
    EXPECT_FALSE(settings->ModifySetFun_CustomServer(Settings::kGatewayname, std::wstring(),
                                                     [](const std::wstring&, const PropertyValue&) { FAIL(); }));
    // An integer is turned down for a text key: the name stays empty, nothing reconnects, and the
    // whole test may log just one line under this function's name.
    settings->SetProperty(Settings::kGatewayname, int32_t(5), false, ChangedByUser);
    EXPECT_EQ(settings->GetString(Settings::kGatewayname), L"");
    EXPECT_EQ(Logged("MachineSettings::ModifySetFun_CustomServer"), 1);
    EXPECT_EQ(reconnects, 2);
}

// Replaces the actions on the machine by recorders that add a text to one common list. Comparing
// that list checks at once which actions ran, how often and in what order, without touching launch
// jobs, preferences or services.
class AlwaysOnlineTest : public MachineSettingsTest {
protected:
    // The two arguments choose the path: as root the settings act themselves, otherwise they ask
    // the privileged helper, and helperStarts tells whether that succeeds.
    void UseActions(bool root, bool helperStarts)
    {
        MachineSettings::MachineActions actions;
        // Captured by value, because the actions run only after this function has returned.
        actions.isRoot = [root] { return root; };
        // The test without root finds this number again as the session to which the command for
        // the agents is addressed.
        actions.consoleUserId = [] { return int64_t(501); };
        actions.writeLaunchJobs = [this](bool disabled, bool) {
            calls.push_back(disabled ? "jobs disabled" : "jobs enabled");
            return true;
        };
        actions.removeAuthPluginMechanism = [this] { calls.push_back("remove auth plug-in"); };
        // Records only the two domain names, target first, since they tell in which direction the
        // preferences are copied. The folders are ignored.
        actions.replaceDefaults = [this](const std::string& source, const std::filesystem::path&,
                                         const std::string& target, const std::filesystem::path&) {
            calls.push_back("replace " + target + " by " + source);
        };
        actions.unloadServiceDaemon = [this] { calls.push_back("unload service"); };
        actions.launchPrivilegedHelper = [this, helperStarts](const HelperArguments& arguments) {
            calls.push_back("helper");
            helper.push_back(arguments.flags);
            return helperStarts;
        };
        settings->SetMachineActions(actions);
    }
    std::vector<std::string> calls;
    std::vector<HelperArgumentFlags> helper;
};

TEST_F(AlwaysOnlineTest, AsRootSwitchingOffUnloadsTheServiceAfterTellingTheGUIs)
{
    UseActions(true, true);
    // Switching on comes first because the setting is off by default, and switching it off
    // straight away would be no change.
    settings->SetProperty(Keys::kAlways_Online, true, false, ChangedByUser);
    EXPECT_EQ(calls, (std::vector<std::string>{"jobs enabled"}));
    calls.clear();
    sent.clear();

    settings->SetProperty(Keys::kAlways_Online, false, false, ChangedByUser);
    // The comparison fixes the order: the launch jobs are disabled first and the service is
    // unloaded last. The preferences are copied into the domain ending in .Machine, the opposite
    // direction to switching on without root.
    EXPECT_EQ(calls, (std::vector<std::string>{"jobs disabled", "remove auth plug-in",
                                               "replace com.rondelmark.Rondelmark10.Machine by "
                                               "com.rondelmark.Rondelmark10",
                                               "unload service"}));
    ASSERT_EQ(sent.size(), 3u); // 111, 110, then the changed value itself
    EXPECT_EQ(sent[0].type, MachineSettings::kControlStartAppAfterService);
    EXPECT_EQ(sent[1].type, MachineSettings::kControlUnloadAgents);
    for (int i : {0, 1}) {
        EXPECT_EQ(sent[i].mask, 2u);
        EXPECT_EQ(sent[i].session, -1);
    }
    // One for switching on and one for switching off. Unlike the two lists, this counter was not
    // cleared in between.
    EXPECT_EQ(onlineUpdates, 2);
}

TEST_F(AlwaysOnlineTest, WithoutRootTheHelperSwitches)
{
    UseActions(false, true);
    settings->SetProperty(Keys::kAlways_Online, true, false, ChangedByUser);
    // The preferences are copied before the helper is asked. No launch job is written from here:
    // that is left to the helper, through the flags checked below.
    EXPECT_EQ(calls, (std::vector<std::string>{"replace com.rondelmark.Rondelmark10 by "
                                               "com.rondelmark.Rondelmark10.Machine",
                                               "helper"}));
    // Compared as a whole, so a flag set beyond these fails the test just as a missing one does.
    HelperArgumentFlags expected;
    expected.deleteOverrides = true;
    expected.updateLaunchPropertyLists = true;
    expected.launchPropertyListValue = false;
    expected.loadDaemon = true;
    expected.addAuthPluginMechanism = true;
    ASSERT_EQ(helper.size(), 1u);
    EXPECT_EQ(helper[0], expected);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].type, MachineSettings::kControlUnloadAgents);
    EXPECT_EQ(sent[0].mask, 2u);
    // Addressed to the console user's ID given in UseActions, where switching off as root sends to
    // session -1.
    EXPECT_EQ(sent[0].session, 501);
}

TEST_F(AlwaysOnlineTest, AHelperThatCannotStartUndoesTheChangeOnce)
{
    UseActions(false, false);
    settings->SetProperty(Keys::kAlways_Online, true, false, ChangedByUser);
    EXPECT_FALSE(settings->GetBool(Keys::kAlways_Online));
    // Undoing the change is itself a change of the same key. It decides the online state a second
    // time, but must not start the helper again, or each failure would lead to the next attempt.
    EXPECT_EQ(helper.size(), 1u);
    EXPECT_EQ(onlineUpdates, 2);

    // Outside the full version only the online state is decided again.
    SetModuleType(4);
    settings->SetProperty(Keys::kAlways_Online, true, false, ChangedByUser);
    // The helper would still fail, but it is not asked for this module type, so there is nothing
    // to undo and the setting stays on.
    EXPECT_TRUE(settings->GetBool(Keys::kAlways_Online));
    EXPECT_EQ(helper.size(), 1u);
}

TEST_F(MachineSettingsTest, ReplacingDefaultsCopiesTheSourceDomain)
{
    // The folder belongs to this test's log capture, so the real action can run here without
    // reaching the preferences of the user who runs the test.
    const std::filesystem::path folder = log.Root() / "prefs";
    rdplatform::PreferenceStore("source", folder).SetValue("A", rdplatform::PreferenceValue(int32_t(1)));
    rdplatform::PreferenceStore("target", folder).SetValue("B", rdplatform::PreferenceValue(int32_t(2)));
    const auto replace = MachineSettings::SystemMachineActions().replaceDefaults;
    // A source domain that is not there leaves the target as it is.
    replace("missing", folder, "target", folder);
    EXPECT_EQ(rdplatform::PreferenceStore("target", folder).CopyKeyList(), (std::vector<std::string>{"B"}));
    replace("source", folder, "target", folder);
    // Only A is left: the target is replaced and not merged, so its own key B is gone.
    EXPECT_EQ(rdplatform::PreferenceStore("target", folder).CopyKeyList(), (std::vector<std::string>{"A"}));
}

TEST_F(MachineSettingsTest, LanOnlyStopsTheKeepAliveAndKeepsTheLanServer)
{
    // Connects changes of the settings to the network links, and so has to come before the changes
    // whose effects are checked.
    settings->ConnectNetworkCallbacks();
    settings->SetProperty(Keys::kLanOnly, true, false, ChangedByUser);
    EXPECT_EQ(keepAliveRuns, (std::vector<bool>{false}));
    EXPECT_EQ(lanServer, (std::vector<bool>{true}));
    EXPECT_EQ(statistics, (std::vector<std::pair<uint32_t, int32_t>>{{15, 1}}));

    settings->SetProperty(Keys::kGeneral_DirectLAN, true, false, ChangedByUser);
    settings->SetProperty(Keys::kLanOnly, false, false, ChangedByUser);
    EXPECT_EQ(keepAliveRuns, (std::vector<bool>{false, true}));
    settings->SetProperty(Keys::kGeneral_DirectLAN, false, false, ChangedByUser);
    // One entry for each of the four changes. The LAN server is wanted while either setting is on:
    // LanOnly on gives true, DirectLAN on gives true, LanOnly off still gives true because of
    // DirectLAN, and DirectLAN off gives false.
    EXPECT_EQ(lanServer, (std::vector<bool>{true, true, true, false}));
}

TEST_F(MachineSettingsTest, AttractionGUIDComesBackFromItsBackup)
{
    const std::wstring a = L"{0a1b2c3d-0000-0000-0000-000000000001}";
    const std::wstring b = L"{0a1b2c3d-0000-0000-0000-000000000002}";
    struct Case {
        std::wstring main, backup, mainAfter, backupAfter;
    };
    // Columns are main and backup before, then both after. A valid main value wins and the backup
    // is emptied even so; an empty or malformed main value is replaced by the backup. An all-zero
    // GUID does not count as a backup, so in the last row both stay as they are.
    const Case cases[] = {
        {L"", b, b, L""},
        {a, b, a, L""},
        {L"not a guid", b, b, L""},
        {a, L"", a, L""},
        {L"", L"{00000000-0000-0000-0000-000000000000}", L"", L"{00000000-0000-0000-0000-000000000000}"},
    };
    for (const Case& c : cases) {
        settings->SetProperty(MachineSettings::kMIDAttractionGUID, c.main, false, ChangedByUser);
        settings->SetProperty(MachineSettings::kMIDAttractionGUIDBackup, c.backup, false, ChangedByUser);
        settings->RestoreAttractionGUIDFromBackup();
        EXPECT_EQ(settings->GetString(MachineSettings::kMIDAttractionGUID), c.mainAfter) << c.main;
        EXPECT_EQ(settings->GetString(MachineSettings::kMIDAttractionGUIDBackup), c.backupAfter) << c.main;
    }
}

TEST(MachineSettings, DrivesTheLoggerFromConstruction)
{
    rdtest::LogCapture log;
    auto settings = std::make_shared<rdnetwork::MachineSettings>();
    EXPECT_EQ(settings->GetDomainName(), L"MachineSettings");
    // No storage was attached and nothing was loaded: a changed property reaches the logger right
    // away.
    settings->SetProperty(L"Log_Level", int32_t(200), false, ChangedByUser);
    EXPECT_EQ(CLogging::Instance().GetLevel(), 200);
    settings->SetProperty(L"MaxLogFileSize", int32_t(3), false, ChangedByUser);
    // The setting counts in megabytes and the logger in bytes: 3 * 1024 * 1024 = 3145728.
    EXPECT_EQ(CLogging::Instance().GetMaxLogFileSize(), 3145728u);
}

// The LAN key block stored in the machine settings is the one the LAN sessions of every edition
// take, not the built-in default.
TEST_F(MachineSettingsTest, AStoredLanKeyBlockIsLoadedInEveryEdition)
{
    using rdnetwork::CommandHandlerRoutingLan;
    // Neighbouring bytes differ, so a shifted or shortened block would not compare equal.
    ByteArrayTuple block = ByteArrayTuple::Allocate(CommandHandlerRoutingLan::kLanKeyBlockSize);
    for (uint32_t i = 0; i < block.length; ++i)
        block.data[i] = uint8_t(i * 3 + 1);
    storage->Put(CommandHandlerRoutingLan::kLanKeyBlockSetting, block, true);
    // Includes type 5, whose load passes over the installer password: the LAN key block must be
    // loaded there all the same.
    for (const uint32_t module : {1u, 2u, 3u, 4u, 5u, 10u, 11u, 20u, 25u, 26u}) {
        SetModuleType(module);
        // A new object for each type, so the value can only come from this load and not from the
        // one before.
        const auto loaded = std::make_shared<MachineSettings>();
        loaded->SetStorageFactory([this] { return storage; });
        loaded->LoadMachineSettings(0, 0);
        const ByteArrayTuple value = loaded->GetByteArray(CommandHandlerRoutingLan::kLanKeyBlockSetting);
        EXPECT_EQ(std::vector<uint8_t>(value.data.get(), value.data.get() + value.length),
                  std::vector<uint8_t>(block.data.get(), block.data.get() + block.length))
            << "module " << module;
    }
}

TEST(MachineSettings, InstalledOperationDependsOnTheModule)
{
    // One object serves all rows, so the module type has to be looked up at each call and not once
    // at construction.
    rdnetwork::MachineSettings settings;
    // The row for type 1 stands last on purpose of order: this test has no fixture to restore the
    // type, and so it leaves 1 behind for the tests that follow.
    const std::pair<uint32_t, bool> cases[] = {{5, false}, {2, false}, {3, false}, {10, false},
                                               {20, false}, {4, true},  {1, true}};
    for (const auto& [module, installed] : cases) {
        SetModuleType(module);
        EXPECT_EQ(settings.IsInstalledOperation(), installed) << module;
    }
}

// The passwords kept as stored bytes can be read back: processes of any user get only whether one
// is set, as the change goes out and as their link starts, and sending that stand-in back as a
// change leaves the password as it was.
TEST_F(MachineSettingsTest, TheProxyPasswordNeverGoesToOtherProcesses)
{
    const std::wstring placeholder = rdclientbase::GetPasswordPlaceholder();
    // The proxy's is never taken from processes; the other two are, from administrators.
    const std::pair<const wchar_t*, bool> keys[] = {
        {Keys::kProxyPasswordAES, false}, {Keys::kOptionsPasswordAES, true}, {Keys::kServerPasswordAES, true}};
    for (const auto& [key, takenFromProcesses] : keys) {
        const std::wstring name = key;
        sent.clear();
        settings->SetProperty(key, std::wstring(L"proxy-secret"), false, ChangedByLogic);
        // Inside this process the real password stays readable; only what goes out is replaced.
        ASSERT_EQ(settings->GetString(key), L"proxy-secret");
        ASSERT_FALSE(sent.empty()) << rdhelper::WStringToUtf8(name);
        for (const Sent& s : sent)
            EXPECT_TRUE(Equal(s.value, placeholder)) << rdhelper::WStringToUtf8(name) << " to mask " << s.mask;

        // Authenticated, as the connector's default status says, but with a user other than 0, so
        // it does receive the full sends.
        const auto foreign = std::make_shared<RecordingConnector>(65534u);
        settings->SendAllMachineSettings(foreign);
        settings->SynchroniseAllInternalMachineSettings(foreign);
        // Needed because a key that is not sent at all would also pass the check for the password.
        // Peers must learn that one is set.
        bool announced = false;
        for (const BCommand& command : foreign->sent) {
            const PropertyValue value = command.GetParamAny(Settings::ParamValue, Settings::ParamValueType).value;
            const std::wstring* text = std::get_if<std::wstring>(&value);
            // Looks at every command and not only at this key's, so the password would also be
            // noticed under another key. Values that are not text give a null pointer and pass.
            EXPECT_FALSE(text && *text == L"proxy-secret")
                << "sent as " << rdhelper::WStringToUtf8(command.GetParamString(Settings::ParamKey).value);
            if (command.GetParamString(Settings::ParamKey).value == name)
                announced = text && *text == placeholder;
        }
        EXPECT_TRUE(announced) << rdhelper::WStringToUtf8(name);

        settings->ApplySettingsCommand(SettingsCommand(key, placeholder, std::wstring()), RecordingConnector(0));
        EXPECT_EQ(settings->GetString(key), L"proxy-secret") << rdhelper::WStringToUtf8(name);
        // A new one from an administrator's process, made on the stand-in it holds, still applies.
        settings->ApplySettingsCommand(SettingsCommand(key, std::wstring(L"new"), placeholder), RecordingConnector(0));
        EXPECT_EQ(settings->GetString(key), takenFromProcesses ? L"new" : L"proxy-secret") << rdhelper::WStringToUtf8(name);
        // With the password cleared, the others must receive an empty text and not the
        // placeholder, or they would go on showing one as set.
        settings->SetProperty(key, std::wstring(), false, ChangedByLogic);
        EXPECT_TRUE(Equal(sent.back().value, std::wstring())) << "none set any more";
    }
}

} // namespace
