#include "session/ClientSettingsConverter.h"

#include "core/TextConversion.h"
#include "session/ClientSettingsAccessControl.h"
#include "session/ClientSettingsKeys.h"
#include "session/RCAccessControl.h"
#include "settings/PolicyJson.h"

#include <optional>
#include <utility>
#include <variant>

namespace rdclientbase {
namespace {

using rdhelper::ConversionResult;
using rdhelper::PropertyValue;
namespace keys = ClientSettingsKeys;

// The policy's top-level object. A text that is no complete JSON document gives nothing (logged):
// applying what a damaged policy seems to say would empty the partner lists or reset wake-on-LAN.
// A document whose top level is no object reads as an object without members.
std::optional<Json::Value> ParsePolicy(const wchar_t* handler, const PropertyValue& value)
{
    auto root = rdhelper::ParsePolicyJson(std::wstring(L"ClientSettingsConverter::") + handler,
                                          std::get<std::wstring>(value));
    if (root && !root->isObject())
        return Json::Value(Json::objectValue);
    return root;
}

// A JSON number the reader took for a signed integer; asInt throws when it exceeds 32 bits.
bool IsJsonInt(const Json::Value& value)
{
    return value.type() == Json::intValue;
}

std::vector<int32_t> ReadJsonIntList(const Json::Value& object, const char* name)
{
    std::vector<int32_t> list;
    const Json::Value& member = object[name];
    if (!member.isArray())
        return list;
    for (const Json::Value& element : member)
        if (IsJsonInt(element))
            list.push_back(element.asInt());
    return list;
}

std::vector<std::wstring> ReadJsonTextList(const Json::Value& object, const char* name)
{
    std::vector<std::wstring> list;
    const Json::Value& member = object[name];
    if (!member.isArray())
        return list;
    for (const Json::Value& element : member)
        if (element.isString())
            list.push_back(rdhelper::Utf8ToWString(element.asString()));
    return list;
}


} // namespace

ClientSettingsConverter::ClientSettingsConverter()
{
    AddMapping("EnableHealthChecks", keys::kRemoteMonitoring_Activated);
    AddMapping("AcceptMessagesFromTrustedAccounts", keys::kChatToThisMachine);
    AddMapping("HideOnlineStatus", keys::kHideOnlineStateOfRD);
    AddMapping("FullAccessThroughWindowsLogon", keys::kACFullAccessOnLoginScreen);
    AddMapping("UseUDP", keys::kUseUDP);
    AddMapping("LogOutgoingConnections", keys::kLogOutgoingConnections);
    AddMapping("LogIncomingConnections", keys::kLogIncomingConnections);
    AddMapping("ChangesRequireAdmin", keys::kSecurity_Adminrights);
}

ConversionResult ClientSettingsConverter::Convert(const std::wstring& name, const PropertyValue& value, bool flag)
{
    using Handler = ConversionResult (*)(const PropertyValue&, bool);
    static const std::pair<const wchar_t*, Handler> handlers[] = {
        {L"PasswordStrength", &ParsePasswordStrength},
        {L"BlackWhitelist", &ParseBlackWhitelist},
        {L"CheckForNewVersion", &ParseCheckForNewVersion},
        {L"AutoInstallNewVersions", &ParseAutoInstallNewVersions},
        {L"WakeOnLan", &ParseWakeOnLan},
        {L"IncomingLanConnections", &ParseIncomingLanConnections},
        {L"AccessControlIncoming", &ParseIncomingRCAccessControls},
    };
    for (const auto& [special, handler] : handlers) {
        if (name != special)
            continue;
        ConversionResult result = handler(value, flag);
        if (!result.empty())
            return result;
        break;
    }
    return SettingsConverterBase::Convert(name, value, flag);
}

int32_t ClientSettingsConverter::GetIntValue(const PropertyValue& value)
{
    return std::get<int32_t>(value);
}

ConversionResult ClientSettingsConverter::ParsePasswordStrength(const PropertyValue& value, bool flag)
{
    static constexpr int32_t strengths[] = {0, 1, 4, 2, 3};
    const int32_t policy = GetIntValue(value);
    if (policy < 0 || policy >= int32_t(std::size(strengths)))
        return {};
    return {{keys::kSecurity_PasswordStrength, strengths[policy], flag}};
}

ConversionResult ClientSettingsConverter::ParseCheckForNewVersion(const PropertyValue& value, bool flag)
{
    static constexpr int32_t week = 604800;
    static constexpr int32_t intervals[] = {week, 2592000, -1};
    const int32_t policy = GetIntValue(value);
    if (policy < 0 || policy >= int32_t(std::size(intervals)))
        return {};
    return {{keys::kUpdateCheckInterval, intervals[policy], flag}};
}

ConversionResult ClientSettingsConverter::ParseAutoInstallNewVersions(const PropertyValue& value, bool flag)
{
    static constexpr int32_t modes[] = {0, 1, 1, 3};
    const int32_t policy = GetIntValue(value);
    if (policy < 0 || policy >= int32_t(std::size(modes)))
        return {};
    return {{keys::kAutoUpdateMode, modes[policy], flag}};
}

ConversionResult ClientSettingsConverter::ParseIncomingLanConnections(const PropertyValue& value, bool flag)
{
    const int32_t policy = GetIntValue(value);
    if (policy < 0 || policy > 2)
        return {};
    return {{keys::kGeneral_DirectLAN, policy != 0, flag}, {keys::kLanOnly, policy == 2, flag}};
}

ConversionResult ClientSettingsConverter::ParseBlackWhitelist(const PropertyValue& value, bool flag)
{
    const auto root = ParsePolicy(L"ParseBlackWhitelist", value);
    if (!root)
        return {};
    ConversionResult result;
    auto texts = [&](const char* member, const wchar_t* key) {
        result.push_back({key, ReadJsonTextList(*root, member), flag});
    };
    auto ints = [&](const char* member, const wchar_t* key) {
        result.push_back({key, ReadJsonIntList(*root, member), flag});
    };
    texts("BlackListHalvornIds", keys::kBlacklist);
    texts("BlackListBuddyAccountNames", keys::kBlacklistBuddy);
    ints("BlackListBuddyAccountIds", keys::kBlacklistBuddyAccountID);
    texts("BlackListBuddyCompanyNames", keys::kBlacklistCompany);
    ints("BlackListBuddyCompanyIds", keys::kBlacklistCompanyID);
    texts("WhiteListHalvornIds", keys::kWhitelist);
    texts("WhiteListBuddyAccountNames", keys::kWhitelistBuddy);
    ints("WhiteListBuddyAccountIds", keys::kWhitelistBuddyAccountID);
    texts("WhiteListBuddyCompanyNames", keys::kWhitelistCompany);
    ints("WhiteListBuddyCompanyIds", keys::kWhitelistCompanyID);

    // An absent member reads as false; one of another kind gives no entry.
    auto boolean = [&](const char* member, const wchar_t* key) {
        const Json::Value v = root->get(member, false);
        if (v.isBool())
            result.push_back({key, v.asBool(), flag});
    };
    boolean("UseWhiteList", keys::kUseWhitelist);
    boolean("ApplyOnMeetings", keys::kApply_Blacklist_Or_Whitelist_On_Meeting);
    return result;
}

ConversionResult ClientSettingsConverter::ParseWakeOnLan(const PropertyValue& value, bool flag)
{
    const auto root = ParsePolicy(L"ParseWakeOnLan", value);
    if (!root)
        return {};
    ConversionResult result;
    // Absent members read as 0, 0, "" and [].
    if (const Json::Value mode = root->get("Mode", 0); IsJsonInt(mode))
        result.push_back({keys::kWol_Mode, mode.asInt(), flag});
    if (const Json::Value port = root->get("Port", 0); IsJsonInt(port))
        result.push_back({keys::kWol_Port, port.asInt(), flag});
    if (const Json::Value ip = root->get("IP", ""); ip.isString())
        result.push_back({keys::kWol_IP, rdhelper::Utf8ToWString(ip.asString()), flag});
    if (const Json::Value neighbors = root->get("Neighbors", Json::Value(Json::arrayValue)); neighbors.isArray()) {
        // Numbers as they are; texts only when they read as a number above 0.
        std::vector<int32_t> list;
        for (const Json::Value& element : neighbors) {
            if (IsJsonInt(element)) {
                list.push_back(element.asInt());
            } else if (element.isString()) {
                const int32_t number = rdhelper::WStringToInt(rdhelper::Utf8ToWString(element.asString()), 0);
                if (number > 0)
                    list.push_back(number);
            }
        }
        result.push_back({keys::kWol_Neighbors, std::move(list), flag});
    }
    return result;
}

ConversionResult ClientSettingsConverter::ParseIncomingRCAccessControls(const PropertyValue& value, bool flag)
{
    // A text without an access type, or one that does not parse (logged by the reader), converts to
    // nothing, so the stored access control stays as it was.
    RCAccessControl record(RCAccessControl::FullAccess);
    if (!ReadRCAccessControlJson(std::get<std::wstring>(value), record))
        return {};
    ConversionResult result{{keys::kAccessControl_AC_Server_AccessControlType, int32_t(record.getType()), flag}};
    if (record.getType() == RCAccessControl::Custom)
        for (const AccessControlSubjectKey& subject : kAccessControlSubjectKeys)
            result.push_back({subject.key, int32_t((record.*subject.get)()), flag});
    const bool allDenied = record.DeniesAllConnections();
    result.push_back({keys::kSecurity_AcceptIncoming, !allDenied, flag});
    return result;
}

} // namespace rdclientbase
