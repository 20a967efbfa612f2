#include "gui/customizable/CustomConfigurationJson.h"

#include "core/ConfigurationText.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "gui/customizable/ConfigurationSigning.h"
#include "gui/customizable/CustomConfigurationFormat.h"
#include "gui/customizable/CustomConfigurationJsonSignature.h"
#include "ipc/Base64.h"

#include <boost/format.hpp>
#include <json/reader.h>
#include <json/value.h>

#include <algorithm>
#include <limits>
#include <sstream>

namespace rdcustomizable {

namespace {

struct ConfigStringDefinition {
    int32_t id;
    const wchar_t* keyPath;
};
struct ConfigIntDefinition {
    int32_t id;
    const wchar_t* keyPath;
    int32_t defaultValue;
};
struct ConfigBoolDefinition {
    int32_t id;
    const wchar_t* keyPath;
    bool defaultValue;
};

constexpr ConfigStringDefinition kConfigurationStringDefinitions[] = {
    {1, L"module"},
    {2, L"id"},
    {3, L"connection/gateway"},
    {4, L"appearance/title"},
    {5, L"appearance/explanation"},
    {6, L"appearance/textcolor"},
    {7, L"appearance/backgroundcolor"},
    {8, L"appearance/language"},
    {9, L"partnerlist/group"},
    {10, L"partnerlist/token"},
    {12, L"signature/checksum"},
    {13, L"signature/logochecksum"},
    {14, L"signature/disclaimerchecksum"},
    {15, L"meeting/meetingid"},
    {16, L"meeting/meetingpassword"},
    {17, L"partnerlist/pw"},
    {18, L"partnerlist/pwsalt"},
    {19, L"partnerlist/pwsrpid"},
    {20, L"partnerlist/sessionCodeGroup"},
};

constexpr ConfigIntDefinition kConfigurationIntDefinitions[] = {
    {1, L"revision", 0},
    {2, L"partnerlist/account", 0},
    {3, L"partnerlist/tokenid", 0},
    {4, L"partnerlist/passwordsecurity", 4},
    {5, L"logging/writeconnectionlog", -1},
};

constexpr ConfigBoolDefinition kConfigurationBoolDefinitions[] = {
    {1, L"partnerlist/allowinitchat", false},
    {2, L"partnerlist/showstatusicon", true},
    {3, L"logging/nosave", false},
    {4, L"logging/logincomingconnections", false},
    {5, L"logging/logoutgoingconnections", false},
    {6, L"logging/importsettings", false},
    {8, L"partnerlist/enableproblemdesc", false},
    {9, L"partnerlist/groupisservicequeue", true},
};

// Integers, unsigned integers and booleans as 32-bit values; other kinds (and integers beyond 32
// bits) give nothing.
std::optional<int32_t> ConfigurationIntegerOf(const Json::Value& value)
{
    switch (value.type()) {
    case Json::intValue: {
        const Json::LargestInt v = value.asLargestInt();
        if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
            return std::nullopt;
        return static_cast<int32_t>(v);
    }
    case Json::uintValue: {
        const Json::LargestUInt v = value.asLargestUInt();
        if (v > static_cast<Json::LargestUInt>(std::numeric_limits<int32_t>::max()))
            return std::nullopt;
        return static_cast<int32_t>(v);
    }
    case Json::booleanValue:
        return value.asBool() ? 1 : 0;
    default:
        return std::nullopt;
    }
}

template <typename Map, typename T>
const T* FindConfigurationValue(const Map& map, const std::wstring& key)
{
    const auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

} // namespace

CustomConfigurationJson::CustomConfigurationJson(std::wstring folder) : CustomConfigurationBase(std::move(folder)) {}

void CustomConfigurationJson::RegisterPropertyDefinitions()
{
    // The definitions are immutable, so every configuration shares one set.
    struct Definitions {
        std::map<int32_t, CustomPropertyDefinitionPtr<std::wstring>> strings;
        std::map<int32_t, CustomPropertyDefinitionPtr<int32_t>> ints;
        std::map<int32_t, CustomPropertyDefinitionPtr<bool>> bools;
    };
    static const Definitions shared = [] {
        Definitions d;
        for (const auto& s : kConfigurationStringDefinitions)
            d.strings[s.id] = std::make_shared<const CustomPropertyDefinition<std::wstring>>(s.keyPath, L"");
        for (const auto& i : kConfigurationIntDefinitions)
            d.ints[i.id] = std::make_shared<const CustomPropertyDefinition<int32_t>>(i.keyPath, i.defaultValue);
        for (const auto& b : kConfigurationBoolDefinitions)
            d.bools[b.id] = std::make_shared<const CustomPropertyDefinition<bool>>(b.keyPath, b.defaultValue);
        return d;
    }();
    for (const auto& [id, definition] : shared.strings)
        m_stringDefinitions[id] = definition;
    for (const auto& [id, definition] : shared.ints)
        m_intDefinitions[id] = definition;
    for (const auto& [id, definition] : shared.bools)
        m_boolDefinitions[id] = definition;
}

bool CustomConfigurationJson::Load(const std::vector<std::wstring>& moduleNames, bool withoutSignature)
{
    RegisterPropertyDefinitions();
    // A folder without the document holds no configuration; that is no fault worth a log line.
    const std::optional<std::string> document = ReadJsonFile(true);
    bool result = document && ParseJsonText(*document);
    if (result) {
        std::wstring module;
        result = CheckModule(moduleNames, module);
    }
    // A configuration counts only once its signature verified: it presets the access password.
    if (result && !withoutSignature)
        result = VerifySignature(*document);
    m_loaded = result;
    return result;
}

bool CustomConfigurationJson::ReadSignature()
{
    const std::optional<std::string> document = ReadJsonFile(false);
    return document && VerifySignature(*document);
}

bool CustomConfigurationJson::VerifySignature(const std::string& document)
{
    CustomConfigurationJsonSignature signature;
    if (!signature.ReadFromFile(PathOf(kSignatureFileName)))
        return false;
    const auto it = signature.GetTable().find(CustomConfigurationJsonSignature::kSignatureKey);
    if (it == signature.GetTable().end()) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"CustomConfigurationJson::ReadSignature: No signature in %1%") % PathOf(kSignatureFileName));
        return false;
    }
    const std::optional<std::string> content = SignedConfigurationContent(GetFolder(), document);
    if (!content || !VerifySignedContent(*content, rdhelper::Base64Decode(rdhelper::WStringToUtf8(it->second)))) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"CustomConfigurationJson::ReadSignature: Signature of configuration in %1% is not valid") %
                   GetFolder());
        return false;
    }
    return true;
}

std::wstring CustomConfigurationJson::GetJsonFilePath() const
{
    return PathOf(kJsonFileName);
}

std::vector<std::wstring> CustomConfigurationJson::GetFileNames() const
{
    return ConfigurationFileNames();
}

bool CustomConfigurationJson::ParseJsonFile()
{
    const std::optional<std::string> document = ReadJsonFile(false);
    return document && ParseJsonText(*document);
}

std::optional<std::string> CustomConfigurationJson::ReadJsonFile(bool quietWhenAbsent) const
{
    const std::wstring path = GetJsonFilePath();
    ConfigurationFileRead read = ReadConfigurationFile(path, kMaxJsonFileSize);
    if (quietWhenAbsent && read.status == ConfigurationFileRead::Status::Absent)
        return std::nullopt;
    if (read.status == ConfigurationFileRead::Status::TooLarge) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"CustomConfigurationJson::ParseJsonFile: File %1% is larger than %2% bytes") % path %
                   kMaxJsonFileSize);
        return std::nullopt;
    }
    if (read.status != ConfigurationFileRead::Status::Read) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"CustomConfigurationJson::ParseJsonFile: Failed to open stream onto %1%") % path);
        return std::nullopt;
    }
    return std::move(read.content);
}

bool CustomConfigurationJson::ParseJsonText(const std::string& text)
{
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"CustomConfigurationJson::ParseJsonFile: Failed to parse json file: %1%") %
                   rdhelper::Utf8ToWString(errors));
        return false;
    }
    // Members are visited in ascending byte order of their names; a later one wins a key path.
    auto walk = [this](auto& self, const Json::Value& object, const std::wstring& prefix) -> void {
        if (!object.isObject())
            return;
        for (auto it = object.begin(); it != object.end(); ++it) {
            const std::wstring name = rdhelper::Utf8ToWString(it.name());
            const std::wstring keyPath = prefix.empty() ? name : prefix + L"/" + name;
            const Json::Value& value = *it;
            if (value.isObject())
                self(self, value, keyPath);
            else if (value.isString())
                m_stringValues[keyPath] = rdhelper::Utf8ToWString(value.asString());
            else if (const std::optional<int32_t> integer = ConfigurationIntegerOf(value))
                m_intValues[keyPath] = *integer;
        }
    };
    walk(walk, root, std::wstring());
    return true;
}

bool CustomConfigurationJson::CheckModule(const std::vector<std::wstring>& moduleNames, std::wstring& module) const
{
    const auto definition = m_stringDefinitions.find(StringProperty::Module);
    if (definition == m_stringDefinitions.end())
        return false;
    const std::wstring* value = FindConfigurationValue<decltype(m_stringValues), std::wstring>(m_stringValues, definition->second->GetKeyPath());
    if (!value) {
        RD_LOG(rdhelper::LogLevel::Error, L"CustomConfigurationJson::CheckModule: Module entry missing!");
        return false;
    }
    module = *value;
    if (std::find(moduleNames.begin(), moduleNames.end(), module) != moduleNames.end())
        return true;
    RD_LOG(rdhelper::LogLevel::Error,
           boost::wformat(L"CustomConfigurationJson::CheckModule: Configuration can't be used for module: %1%") % module);
    return false;
}

bool CustomConfigurationJson::GetBool(int32_t id) const
{
    const auto definition = m_boolDefinitions.find(id);
    if (definition == m_boolDefinitions.end())
        return false;
    if (m_loaded)
        if (const int32_t* value = FindConfigurationValue<decltype(m_intValues), int32_t>(m_intValues, definition->second->GetKeyPath()))
            return *value != 0;
    return definition->second->GetDefault();
}

int32_t CustomConfigurationJson::GetInt(int32_t id) const
{
    const auto definition = m_intDefinitions.find(id);
    if (definition == m_intDefinitions.end())
        return 0;
    if (m_loaded)
        if (const int32_t* value = FindConfigurationValue<decltype(m_intValues), int32_t>(m_intValues, definition->second->GetKeyPath()))
            return *value;
    return definition->second->GetDefault();
}

std::wstring CustomConfigurationJson::GetString(int32_t id) const
{
    const auto definition = m_stringDefinitions.find(id);
    if (definition == m_stringDefinitions.end())
        return {};
    if (m_loaded)
        if (const std::wstring* value =
                FindConfigurationValue<decltype(m_stringValues), std::wstring>(m_stringValues, definition->second->GetKeyPath()))
            return *value;
    return definition->second->GetDefault();
}

std::wstring CustomConfigurationJson::GetEncryptedString(int32_t id) const
{
    const auto definition = m_stringDefinitions.find(id);
    if (definition == m_stringDefinitions.end())
        return {};
    if (m_loaded)
        if (const std::wstring* value =
                FindConfigurationValue<decltype(m_stringValues), std::wstring>(m_stringValues, definition->second->GetKeyPath()))
            return rdhelper::DecryptConfigurationText(*value);
    return definition->second->GetDefault();
}

} // namespace rdcustomizable
