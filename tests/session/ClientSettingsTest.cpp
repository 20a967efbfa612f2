#include "session/ClientSettings.h"

#include "core/Logging.h"
#include "core/ModuleType.h"
#include "settings/Property.h"
#include "settings/SettingsConverterBase.h"
#include "support/LogCapture.h"
#include "support/MemoryStorage.h"

#include <gtest/gtest.h>

#include <set>

using namespace rdhelper;

namespace {

using Texts = std::vector<std::wstring>;

class TableConverter : public SettingsConverterBase {
public:
    TableConverter(const std::string& name, const std::wstring& key) { AddMapping(name, key); }
};

std::set<std::wstring> Keys(const Settings& settings)
{
    std::set<std::wstring> keys;
    settings.ForEachProperty([&](const std::wstring& key, const auto&, const auto&) { keys.insert(key); }, false);
    return keys;
}

// The client keys: those a ClientSettings has beyond a plain Settings of the same domain.
std::set<std::wstring> ClientKeys(const rdclientbase::ClientSettings& settings)
{
    std::set<std::wstring> keys = Keys(settings);
    for (const auto& key : Keys(Settings(MachineDomainFlags, {})))
        keys.erase(key);
    return keys;
}

struct Row {
    PropertyValue defaultValue;
    PropertyFlags flags;
    bool operator==(const Row&) const = default;
};

Row RowOf(const Settings& settings, const std::wstring& key)
{
    return {settings.GetDefaultValue(key), settings.GetPropertyFlags(key)};
}

TEST(ClientSettingsTest, ConvertersAnswerInOrderBaseClientDerived)
{
    rdclientbase::ClientSettings settings(
        UserDomainFlags, {std::make_shared<TableConverter>("EnableLogging", L"Shadowed"),
                          std::make_shared<TableConverter>("UseUDP", L"ShadowedToo"),
                          std::make_shared<TableConverter>("Extra", L"ExtraKey"),
                          std::make_shared<TableConverter>("Extra", L"LaterExtraKey")});
    EXPECT_EQ(settings.Convert(L"EnableLogging", true, false), (ConversionResult{{L"Logging", true, false}}));
    EXPECT_EQ(settings.Convert(L"UseUDP", false, true), (ConversionResult{{L"useUDP", false, true}}));
    EXPECT_EQ(settings.Convert(L"ChangesRequireAdmin", true, true),
              (ConversionResult{{L"Security_Adminrights", true, true}}));
    EXPECT_EQ(settings.Convert(L"Extra", int32_t(3), false), (ConversionResult{{L"ExtraKey", int32_t(3), false}}));
    EXPECT_TRUE(settings.Convert(L"useudp", false, true).empty());
}

TEST(ClientSettingsTest, RegistersRowsWithDefaultFlagsAndTypeCode)
{
    rdclientbase::ClientSettings settings(MachineDomainFlags, {});
    EXPECT_EQ(RowOf(settings, L"ProxyPasswordAES"), (Row{std::wstring(), {0x4000190D, 136}}));
    EXPECT_EQ(RowOf(settings, L"MultiPwdMgmtPwdData"), (Row{std::vector<ByteArrayTuple>(), {0x40000609, 352}}));
    EXPECT_EQ(RowOf(settings, L"VersionInfo"), (Row{std::wstring(L"2.0"), {0x8000066D, 8}}));
    EXPECT_EQ(RowOf(settings, L"AccessControl\\AC_Server_Custom_DisableRemoteImput"),
              (Row{int32_t(0), {0x20000009, 2}}));
    EXPECT_EQ(RowOf(settings, L"AccessControl\\AC_Client_Custom_ChangeDirAllowed"), (Row{int32_t(0), {0x20000002, 2}}));
    EXPECT_EQ(RowOf(settings, L"BlacklistCompanyID"), (Row{std::vector<int32_t>(), {0x20000009, 322}}));
    EXPECT_EQ(RowOf(settings, L"Wol_Neighbors"), (Row{std::vector<int32_t>(), {0x20000609, 66}}));
    EXPECT_EQ(RowOf(settings, L"UpdateCheckInterval"), (Row{int32_t(604800), {0x20000009, 2}}));
    EXPECT_EQ(RowOf(settings, L"Build_Time"), (Row{std::wstring(L"Jun  3 2015 15:38:36"), {0x80000009, 8}}));
    EXPECT_EQ(RowOf(settings, L"Restore_Session_WinSession_Id"), (Row{int32_t(-1), {0x40001109, 2}}));
    EXPECT_EQ(RowOf(settings, L"Security\\Security_Limit_Authentication_Level"), (Row{int32_t(5), {0x40000009, 2}}));
    EXPECT_EQ(RowOf(settings, L"DefaultSettings\\IntroShown"), (Row{false, {0x50000029, 16}}));
    EXPECT_EQ(RowOf(settings, L"IntroShown"), (Row{int32_t(0), {0x40000002, 2}}));
    EXPECT_EQ(RowOf(settings, L"LastServiceCrashLogReported"), (Row{0.0, {0x40000009, 1}}));
    EXPECT_EQ(RowOf(settings, L"MsgBoxDefaultTimeout"), (Row{int32_t(30), {0x80001129, 2}}));
    EXPECT_EQ(RowOf(settings, L"Remote_Settings_Antivirus_Policy"), (Row{std::wstring(), {0x40000005, 264}}));
}

// Each of the 127 client keys is registered once, none replaces a base key, and each default is of
// the kind its type code names (the storage markers 128 and 256 aside).
TEST(ClientSettingsTest, EveryClientKeyOnceWithADefaultOfItsType)
{
    rdclientbase::ClientSettings settings(MachineDomainFlags, {});
    const std::set<std::wstring> keys = ClientKeys(settings);
    EXPECT_EQ(keys.size(), 127u);
    EXPECT_EQ(Keys(settings).size(), Keys(Settings(MachineDomainFlags, {})).size() + 127);

    const std::map<uint32_t, size_t> kindOfType = {{1, 11}, {2, 1}, {8, 2}, {16, 3}, {32, 4}, {66, 5}, {72, 6}, {96, 9}};
    for (const auto& key : keys) {
        const uint32_t type = settings.GetPropertyFlags(key).type & ~(PropertyType::StorageMarker128 |
                                                                      PropertyType::StorageMarker256);
        ASSERT_TRUE(kindOfType.count(type)) << key;
        EXPECT_EQ(settings.GetDefaultValue(key).index(), kindOfType.at(type)) << key;
    }
}

TEST(ClientSettingsTest, EditionDefaultsAreWorkedOutAtConstruction)
{
    struct Case {
        uint32_t module;
        bool applyListsOnMeetings;
        bool discovery;
    };
    const Case cases[] = {{1, false, true},  {2, false, false},  {3, false, false}, {4, true, true},
                          {5, false, true},  {10, false, false}, {11, false, false}, {12, true, true},
                          {20, false, false}, {24, false, true}};
    for (const auto& c : cases) {
        SetModuleType(c.module);
        rdclientbase::ClientSettings settings(UserDomainFlags, {});
        EXPECT_EQ(settings.GetBool(L"Apply_Blacklist_Or_Whitelist_On_Meeting"), c.applyListsOnMeetings) << c.module;
        EXPECT_EQ(settings.GetBool(L"EnableDiscovery"), c.discovery) << c.module;
    }
    SetModuleType(1);

    rdclientbase::ClientSettings settings(UserDomainFlags, {});
    const PropertyValue updateVersion = settings.GetDefaultValue(L"UpdateVersion");
    const auto* version = std::get_if<Texts>(&updateVersion);
    ASSERT_TRUE(version);
    ASSERT_EQ(version->size(), 1u);
    EXPECT_EQ(version->front().rfind(L"10.0.43320 ", 0), 0u);
}

TEST(ClientSettingsTest, MsgBoxDefaultTimeoutIsKeptWithinTenAndThreeHundred)
{
    rdtest::LogCapture log(LogLevel::Error);
    rdclientbase::ClientSettings settings(MachineDomainFlags, {});
    const std::pair<int32_t, int32_t> cases[] = {{5, 10}, {10, 10}, {-7, 10}, {120, 120}, {300, 300}, {301, 300}};
    for (const auto& [proposed, stored] : cases) {
        settings.SetProperty(L"MsgBoxDefaultTimeout", proposed, false, ChangedByUser);
        EXPECT_EQ(settings.GetValue(L"MsgBoxDefaultTimeout"), PropertyValue(stored)) << proposed;
    }

    settings.SetProperty(L"MsgBoxDefaultTimeout", std::wstring(L"60"), false, ChangedByUser);
    EXPECT_EQ(settings.GetValue(L"MsgBoxDefaultTimeout"), PropertyValue(int32_t(300)));
    EXPECT_NE(log.Text().find("ClientSettings::ModifySetFun_MsgBoxDefaultTimeout exception: "), std::string::npos);
}

// The flags decide which domain loads a key and which editions load it at all.
TEST(ClientSettingsTest, DomainAndEditionDecideWhatIsLoaded)
{
    auto storage = std::make_shared<rdtest::MemoryStorage>();
    storage->Put(L"PermanentPassword", ByteArrayTuple::Allocate(4), true);
    storage->Put(L"IntroShown", int32_t(2));
    storage->Put(L"Is_Logged_In", true);
    storage->Put(L"CustomRouter", std::wstring(L"router"));
    storage->Put(L"ForceManualProxy", true);

    struct Loaded {
        bool permanentPassword, introShown, loggedIn, customRouter, forceManualProxy;
        bool operator==(const Loaded&) const = default;
    };
    auto load = [&](uint32_t module, const PropertyFlags& domain) {
        SetModuleType(module);
        rdclientbase::ClientSettings settings(domain, {});
        settings.LoadFromStorage(storage, {});
        return Loaded{settings.GetByteArray(L"PermanentPassword").length == 4, settings.GetInt(L"IntroShown") == 2,
                      settings.GetBool(L"Is_Logged_In"), settings.GetString(L"CustomRouter") == L"router",
                      settings.GetBool(L"ForceManualProxy")};
    };
    EXPECT_EQ(load(1, MachineDomainFlags), (Loaded{true, false, false, true, true}));
    EXPECT_EQ(load(1, UserDomainFlags), (Loaded{false, true, false, false, false}));
    // "ForceManualProxy" carries both edition bits, "CustomRouter" only that of the Orvatine editions.
    EXPECT_EQ(load(2, MachineDomainFlags), (Loaded{false, false, false, true, true}));
    EXPECT_EQ(load(10, MachineDomainFlags), (Loaded{false, false, false, false, true}));
    SetModuleType(1);
}

} // namespace
