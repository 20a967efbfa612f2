#include "session/ClientSettingsConverter.h"

#include "core/Logging.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <json/json.h>

#include <gtest/gtest.h>

#include <variant>

using namespace rdhelper;

namespace {

using Ints = std::vector<int32_t>;
using Texts = std::vector<std::wstring>;

ConversionResult Convert(const std::wstring& name, const PropertyValue& value, bool flag = false)
{
    rdclientbase::ClientSettingsConverter converter;
    return converter.Convert(name, value, flag);
}

ConversionResult ConvertJson(const std::wstring& name, const std::wstring& json, bool flag = false)
{
    return Convert(name, json, flag);
}

// The value the result gives for a key; undefined when the key is missing.
PropertyValue ValueOf(const ConversionResult& result, const std::wstring& key)
{
    for (const auto& entry : result)
        if (entry.key == key)
            return entry.value;
    return VariantUndefined;
}

std::vector<std::wstring> KeysOf(const ConversionResult& result)
{
    std::vector<std::wstring> keys;
    for (const auto& entry : result)
        keys.push_back(entry.key);
    return keys;
}

TEST(ClientSettingsConverterTest, NumberValuedPolicies)
{
    struct Case {
        const wchar_t* name;
        int32_t value;
        ConversionResult expected;
    };
    const Case cases[] = {
        {L"PasswordStrength", 0, {{L"Security_PasswordStrength", int32_t(0), true}}},
        {L"PasswordStrength", 1, {{L"Security_PasswordStrength", int32_t(1), true}}},
        {L"PasswordStrength", 2, {{L"Security_PasswordStrength", int32_t(4), true}}},
        {L"PasswordStrength", 3, {{L"Security_PasswordStrength", int32_t(2), true}}},
        {L"PasswordStrength", 4, {{L"Security_PasswordStrength", int32_t(3), true}}},
        {L"PasswordStrength", 5, {}},
        {L"PasswordStrength", -1, {}},
        {L"CheckForNewVersion", 0, {{L"UpdateCheckInterval", int32_t(604800), true}}},
        {L"CheckForNewVersion", 1, {{L"UpdateCheckInterval", int32_t(2592000), true}}},
        {L"CheckForNewVersion", 2, {{L"UpdateCheckInterval", int32_t(-1), true}}},
        {L"CheckForNewVersion", 3, {}},
        {L"AutoInstallNewVersions", 0, {{L"AutoUpdateMode", int32_t(0), true}}},
        {L"AutoInstallNewVersions", 1, {{L"AutoUpdateMode", int32_t(1), true}}},
        {L"AutoInstallNewVersions", 2, {{L"AutoUpdateMode", int32_t(1), true}}},
        {L"AutoInstallNewVersions", 3, {{L"AutoUpdateMode", int32_t(3), true}}},
        {L"AutoInstallNewVersions", 4, {}},
        {L"IncomingLanConnections", 0, {{L"General_DirectLAN", false, true}, {L"LanOnly", false, true}}},
        {L"IncomingLanConnections", 1, {{L"General_DirectLAN", true, true}, {L"LanOnly", false, true}}},
        {L"IncomingLanConnections", 2, {{L"General_DirectLAN", true, true}, {L"LanOnly", true, true}}},
        {L"IncomingLanConnections", 3, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Convert(c.name, c.value, true), c.expected) << c.name << " " << c.value;

    EXPECT_THROW(Convert(L"PasswordStrength", std::wstring(L"2")), std::bad_variant_access);
    EXPECT_THROW(Convert(L"IncomingLanConnections", true), std::bad_variant_access);
}

TEST(ClientSettingsConverterTest, OneToOneNamesKeepValueAndFlag)
{
    EXPECT_EQ(Convert(L"UseUDP", false, true), (ConversionResult{{L"useUDP", false, true}}));
    EXPECT_EQ(Convert(L"EnableHealthChecks", true), (ConversionResult{{L"RemoteMonitoring_Activated", true, false}}));
    EXPECT_EQ(Convert(L"AcceptMessagesFromTrustedAccounts", false),
              (ConversionResult{{L"ChatToThisMachine", false, false}}));
    EXPECT_EQ(Convert(L"HideOnlineStatus", true), (ConversionResult{{L"HideOnlineStateOfRD", true, false}}));
    EXPECT_EQ(Convert(L"FullAccessThroughWindowsLogon", true),
              (ConversionResult{{L"ACFullAccessOnLoginScreen", true, false}}));
    EXPECT_EQ(Convert(L"LogOutgoingConnections", true), (ConversionResult{{L"LogOutgoingConnections", true, false}}));
    EXPECT_EQ(Convert(L"LogIncomingConnections", true), (ConversionResult{{L"LogIncomingConnections", true, false}}));
    EXPECT_EQ(Convert(L"ChangesRequireAdmin", true), (ConversionResult{{L"Security_Adminrights", true, false}}));
    EXPECT_TRUE(Convert(L"EnableLogging", true).empty());
    EXPECT_TRUE(Convert(L"passwordstrength", int32_t(1)).empty());
    EXPECT_TRUE(Convert(L"Unknown", int32_t(1)).empty());
}

TEST(ClientSettingsConverterTest, BlackWhitelistGivesAllTenListsThenTheSwitches)
{
    const std::vector<std::wstring> order = {
        L"Blacklist",          L"BlacklistBuddy",  L"BlacklistBuddyAccountID", L"BlacklistCompany",
        L"BlacklistCompanyID", L"Whitelist",       L"WhitelistBuddy",          L"WhitelistBuddyAccountID",
        L"WhitelistCompany",   L"WhitelistCompanyID", L"UseWhitelist",         L"Apply_Blacklist_Or_Whitelist_On_Meeting"};

    const ConversionResult empty = ConvertJson(L"BlackWhitelist", L"{}", true);
    EXPECT_EQ(KeysOf(empty), order);
    for (const auto& entry : empty)
        EXPECT_TRUE(entry.flag) << entry.key;
    EXPECT_EQ(ValueOf(empty, L"Blacklist"), PropertyValue(Texts{}));
    EXPECT_EQ(ValueOf(empty, L"WhitelistCompanyID"), PropertyValue(Ints{}));
    EXPECT_EQ(ValueOf(empty, L"UseWhitelist"), PropertyValue(false));

    const ConversionResult full = ConvertJson(L"BlackWhitelist", LR"({
        // comments are allowed
        "BlackListHalvornIds": ["123", 456, "789"],
        "BlackListBuddyAccountNames": ["M\u00fcller"],
        "BlackListBuddyAccountIds": [5, "6", 7.5, -8],
        "BlackListBuddyCompanyNames": "not a list",
        "WhiteListBuddyCompanyIds": [1, 2],
        "UseWhiteList": true,
        "ApplyOnMeetings": 1
    })");
    EXPECT_EQ(ValueOf(full, L"Blacklist"), PropertyValue(Texts{L"123", L"789"}));
    EXPECT_EQ(ValueOf(full, L"BlacklistBuddy"), PropertyValue(Texts{L"M\u00fcller"}));
    EXPECT_EQ(ValueOf(full, L"BlacklistBuddyAccountID"), PropertyValue(Ints{5, -8}));
    EXPECT_EQ(ValueOf(full, L"BlacklistCompany"), PropertyValue(Texts{}));
    EXPECT_EQ(ValueOf(full, L"WhitelistCompanyID"), PropertyValue(Ints{1, 2}));
    EXPECT_EQ(ValueOf(full, L"UseWhitelist"), PropertyValue(true));
    // A switch of another kind than a boolean gives no entry.
    EXPECT_EQ(full.size(), 11u);
    EXPECT_EQ(ValueOf(full, L"Apply_Blacklist_Or_Whitelist_On_Meeting"), PropertyValue(VariantUndefined));

    EXPECT_EQ(ConvertJson(L"BlackWhitelist", LR"({"UseWhiteList": 1})").size(), 11u);
    // A document whose top level is no object has no members.
    EXPECT_EQ(KeysOf(ConvertJson(L"BlackWhitelist", L"[1, 2]")), order);
}

TEST(ClientSettingsConverterTest, WakeOnLan)
{
    EXPECT_EQ(ConvertJson(L"WakeOnLan", LR"({"Mode": 2, "Port": 9, "IP": "10.0.0.255", "Neighbors": ["12", 0, "x", -3, "-4", true]})",
                          true),
              (ConversionResult{{L"Wol_Mode", int32_t(2), true},
                                {L"Wol_Port", int32_t(9), true},
                                {L"Wol_IP", std::wstring(L"10.0.0.255"), true},
                                {L"Wol_Neighbors", Ints{12, 0, -3}, true}}));
    EXPECT_EQ(ConvertJson(L"WakeOnLan", L"{}"),
              (ConversionResult{{L"Wol_Mode", int32_t(0), false},
                                {L"Wol_Port", int32_t(0), false},
                                {L"Wol_IP", std::wstring(), false},
                                {L"Wol_Neighbors", Ints{}, false}}));
    // Members of another kind give no entry of their own.
    EXPECT_EQ(KeysOf(ConvertJson(L"WakeOnLan", LR"({"Mode": "1", "Port": 9.5, "IP": 3, "Neighbors": {}})")),
              std::vector<std::wstring>{});
}

TEST(ClientSettingsConverterTest, PolicyThatDoesNotParseChangesNothing)
{
    rdtest::LogCapture log(LogLevel::Error);
    for (const wchar_t* name : {L"BlackWhitelist", L"WakeOnLan"}) {
        for (const wchar_t* json : {L"", L"{\"UseWhiteList\": true", L"not json", L"{} {}", L"{\"Mode\": }"})
            EXPECT_TRUE(ConvertJson(name, json).empty()) << name << " " << json;
    }
    const std::string text = log.Text();
    EXPECT_NE(text.find("ClientSettingsConverter::ParseBlackWhitelist: policy is no valid JSON, ignored"),
              std::string::npos);
    EXPECT_NE(text.find("ClientSettingsConverter::ParseWakeOnLan: policy is no valid JSON, ignored"), std::string::npos);
}

TEST(ClientSettingsConverterTest, JsonPolicyOfAnotherKindOrOutOfRangeThrows)
{
    EXPECT_THROW(Convert(L"BlackWhitelist", int32_t(1)), std::bad_variant_access);
    EXPECT_THROW(Convert(L"WakeOnLan", true), std::bad_variant_access);
    EXPECT_THROW(ConvertJson(L"BlackWhitelist", LR"({"WhiteListBuddyAccountIds": [2147483648]})"), Json::LogicError);
    EXPECT_THROW(ConvertJson(L"WakeOnLan", LR"({"Port": -2147483649})"), Json::LogicError);
    EXPECT_EQ(ValueOf(ConvertJson(L"WakeOnLan", LR"({"Port": -2147483648})"), L"Wol_Port"),
              PropertyValue(int32_t(-2147483648LL)));
}

TEST(ClientSettingsConverterTest, IncomingAccessControl)
{
    const wchar_t* type = L"AccessControl\\AC_Server_AccessControlType";
    const wchar_t* accept = L"Security_AcceptIncoming";
    struct Case {
        const wchar_t* json;
        ConversionResult expected;
    };
    const Case cases[] = {
        // A preset: its type, then whether incoming connections stay accepted.
        {LR"({"AccessType": 1})", {{type, int32_t(1), true}, {accept, true, true}}},
        {LR"({"AccessType": 2, "AllowTransferFiles": 0})", {{type, int32_t(2), true}, {accept, true, true}}},
        // Any other number denies everything.
        {LR"({"AccessType": 7})", {{type, int32_t(10), true}, {accept, false, true}}},
        // A type that is no integer keeps the full-access record it started from.
        {LR"({"AccessType": "3"})", {{type, int32_t(0), true}, {accept, true, true}}},
        {LR"({"AccessType": 3, "AllowTransferFiles": 2, "AllowViewDesktop": 2, "AllowVPNConnections": 2,
              "AllowRemoteControl": 1, "DisableRemoteInput": 3, "AllowDirectionChange": 2,
              "AllowTransferFilesWithFilebox": 0, "AllowPrintOnMyPrinter": 1})",
         {{type, int32_t(3), true},
          {L"AccessControl\\AC_Server_Custom_FileTransferAccess", int32_t(2), true},
          {L"AccessControl\\AC_Server_Custom_RemoteControlAccess", int32_t(1), true},
          {L"AccessControl\\AC_Server_Custom_DisableRemoteImput", int32_t(0), true},
          {L"AccessControl\\AC_Client_Custom_ChangeDirAllowed", int32_t(2), true},
          {L"AccessControl\\AC_Server_Custom_ControlRemoteRD", int32_t(0), true},
          {L"AccessControl\\AC_Server_Custom_AllowVPN", int32_t(2), true},
          {L"AccessControl\\AC_Server_Custom_AllowPartnerViewDesktop", int32_t(2), true},
          {L"AccessControl\\AC_Server_Custom_AllowMeToUploadToFileBox", int32_t(0), true},
          {L"AccessControl\\AC_Server_Custom_AllowMeToDownloadFromFileBox", int32_t(0), true},
          {L"AccessControl\\AC_Server_Custom_AllowToPrintOnMyPrinters", int32_t(1), true},
          {L"AccessControl\\AC_Server_Custom_AllowToPrintOnRemotePrinters", int32_t(0), true},
          {accept, false, true}}},
        // Without an access type nothing, so the stored access control stays.
        {LR"({})", {}},
        {LR"({"AllowTransferFiles": 2})", {}},
        {LR"([3])", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConvertJson(L"AccessControlIncoming", c.json, true), c.expected) << c.json;

    // One subject of the three not denied keeps incoming connections accepted.
    const ConversionResult custom = ConvertJson(
        L"AccessControlIncoming", LR"({"AccessType": 3, "AllowTransferFiles": 2, "AllowVPNConnections": 2})");
    ASSERT_EQ(custom.size(), 13u);
    EXPECT_EQ(custom.back(), (ConvertedSetting{accept, true, false}));

    EXPECT_THROW(Convert(L"AccessControlIncoming", int32_t(1)), std::bad_variant_access);
}

TEST(ClientSettingsConverterTest, IncomingAccessControlThatDoesNotParseChangesNothing)
{
    rdtest::LogCapture log(LogLevel::Error);
    for (const wchar_t* json : {L"", LR"({"AccessType": 7)", LR"({"AccessType": 7} x)"})
        EXPECT_TRUE(ConvertJson(L"AccessControlIncoming", json).empty()) << json;
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "!! ReadRCAccessControlJson: policy is no valid JSON, ignored"), 3);
}

} // namespace
