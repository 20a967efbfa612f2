#include "settings/ArgumentSettings.h"

#include "core/Logging.h"
#include "core/TextConversion.h"
#include "platform/UserDefaults.h"
#include "settings/ISettings.h"
#include "settings/Settings.h"

#include <boost/format.hpp>

#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace rdhelper {

namespace {

// Keys that hold a TCP or UDP port number.
bool IsPortKey(const std::string& key)
{
    for (const char* port : {"MasterPort", "IPC_Port_Service", "UDPExternalPort", "Wol_Port"})
        if (key == port)
            return true;
    return false;
}

// The connection protocols: one of them for the protocol in use, any set of them for those allowed.
constexpr int64_t kAllProtocols = 1 | 2 | 4 | 8;

// Why a number is no value of the key; empty when it is one. Keys of other meanings take any.
std::string NumberProblem(const std::string& key, int64_t number)
{
    if (IsPortKey(key) && (number < 0 || number > 65535))
        return "is not a port number (0 to 65535)";
    if (key == "ConnectionProtocol" && number != 1 && number != 2 && number != 4 && number != 8)
        return "is not a connection protocol (1 HTTP, 2 fast HTTP, 4 port 443, 8 TCP)";
    if (key == "AllowedConnectionProtocols" && (number < 1 || number > kAllProtocols))
        return "is not a set of connection protocols (1 to 15, the sum of 1 HTTP, 2 fast HTTP, 4 port 443, 8 TCP)";
    return {};
}

// A decimal integer, all of the text; nothing otherwise.
std::optional<int64_t> DecimalNumber(const std::wstring& text)
{
    std::size_t i = text.size() > 1 && (text[0] == L'-' || text[0] == L'+') ? 1 : 0;
    if (i == text.size() || text.size() - i > 18)
        return std::nullopt;
    int64_t number = 0;
    for (std::size_t k = i; k < text.size(); ++k) {
        if (text[k] < L'0' || text[k] > L'9')
            return std::nullopt;
        number = number * 10 + (text[k] - L'0');
    }
    return text[0] == L'-' ? -number : number;
}

std::optional<bool> Switch(const std::wstring& text)
{
    std::wstring lower;
    for (const wchar_t c : text)
        lower.push_back(c >= L'A' && c <= L'Z' ? wchar_t(c - L'A' + L'a') : c);
    if (lower == L"yes" || lower == L"true")
        return true;
    if (lower == L"no" || lower == L"false")
        return false;
    if (const auto number = DecimalNumber(text))
        return *number != 0;
    return std::nullopt;
}

// The command line's text in the key's own kind; nothing for kinds a text cannot give, and (told
// to `rejected`) for a text that is no value of the kind.
std::optional<PropertyValue> ArgumentValue(const PropertyValue& current, const rdplatform::UserDefaults& arguments,
                                           const std::string& key, const RejectedArgument& rejected)
{
    if (arguments.ObjectForKey(key).IsNil())
        return std::nullopt;
    const std::wstring text = arguments.StringForKey(key).value_or(std::wstring());
    const auto refuse = [&](const std::string& why) -> std::optional<PropertyValue> {
        RD_LOG(LogLevel::Error, boost::wformat(L"ApplyArgumentSettings: %1% %2% for %3%, ignored") % text %
                                    Utf82WString(why) % Utf82WString(key));
        if (rejected)
            rejected(key, text, why);
        return std::nullopt;
    };
    if (std::holds_alternative<int32_t>(current)) {
        const auto number = DecimalNumber(text);
        if (!number)
            return refuse("is not a decimal number");
        if (!IsPortKey(key) &&
            (*number < std::numeric_limits<int32_t>::min() || *number > std::numeric_limits<int32_t>::max()))
            return refuse("is out of range");
        if (const std::string problem = NumberProblem(key, *number); !problem.empty())
            return refuse(problem);
        return PropertyValue(static_cast<int32_t>(*number));
    }
    if (std::holds_alternative<bool>(current)) {
        const auto on = Switch(text);
        if (!on)
            return refuse("is neither YES nor NO");
        return PropertyValue(*on);
    }
    if (std::holds_alternative<std::wstring>(current))
        return PropertyValue(text);
    return std::nullopt;
}

// Through the settings' own store path with its do-not-store flag: a subclass may store whatever
// it is given (the machine settings do), and these values are for this run only.
void Set(ISettings& settings, const std::wstring& key, const PropertyValue& value)
{
    if (auto* base = dynamic_cast<Settings*>(&settings))
        base->Settings::SetProperty(key, value, true, ChangedByUser);
    else
        settings.SetProperty(key, value, true, ChangedByUser);
}

} // namespace

int ApplyArgumentSettings(ISettings& settings, const rdplatform::UserDefaults& arguments,
                          const RejectedArgument& rejected)
{
    std::vector<std::pair<std::wstring, PropertyValue>> named;
    settings.ForEachProperty(
        [&](const std::wstring& key, const std::shared_ptr<Property>&, const PropertyValue& value) {
            if (auto given = ArgumentValue(value, arguments, WStringToUtf8(key), rejected))
                named.emplace_back(key, std::move(*given));
        },
        false);
    // Twice: a key whose change resets another (a custom master server resets the protocol) must
    // not undo what the command line gives that other key.
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& [key, value] : named)
            if (settings.GetValue(key) != value)
                Set(settings, key, value);
    return static_cast<int>(named.size());
}

} // namespace rdhelper
