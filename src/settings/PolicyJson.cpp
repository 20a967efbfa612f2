#include "settings/PolicyJson.h"

#include "core/Logging.h"
#include "core/TextConversion.h"

#include <json/reader.h>

#include <boost/format.hpp>

#include <algorithm>
#include <memory>

namespace rdhelper {
namespace {

const Json::Value* Member(const Json::Value& root, const char* name)
{
    if (!root.isObject())
        return nullptr;
    return root.find(name, name + std::char_traits<char>::length(name));
}

// A reader's settings are a JSON object of their own, built anew for each reader; the reader keeps
// nothing from one document to the next, so each thread makes one and reuses it.
Json::CharReader& Reader()
{
    thread_local const std::unique_ptr<Json::CharReader> reader = [] {
        Json::CharReaderBuilder builder;
        builder["allowComments"] = true;
        builder["collectComments"] = false;
        builder["failIfExtra"] = true;
        return std::unique_ptr<Json::CharReader>(builder.newCharReader());
    }();
    return *reader;
}

} // namespace

std::optional<Json::Value> ParsePolicyJson(const std::wstring& context, const std::wstring& json)
{
    const std::string text = WStringToUtf8OrEmpty(json);
    // The reader's error text is made only for the log.
    const bool logging = GetLogLevel() <= LogLevel::Error;
    Json::Value root;
    std::string errors;
    bool parsed = false;
    try {
        parsed = !text.empty() &&
                 Reader().parse(text.data(), text.data() + text.size(), &root, logging ? &errors : nullptr);
    } catch (const Json::Exception& e) {
        // Nesting past the reader's depth limit is reported by an exception.
        errors = e.what();
    }
    if (parsed)
        return root;
    if (logging) {
        if (text.empty())
            errors = json.empty() ? "empty text" : "text is no valid Unicode";
        std::replace(errors.begin(), errors.end(), '\n', ' ');
        Log(boost::wformat(L"%1%: policy is no valid JSON, ignored: %2%") % context % Utf8ToWString(errors),
            LogLevel::Error);
    }
    return std::nullopt;
}

bool HasPolicyMember(const Json::Value& root, const char* name)
{
    return Member(root, name) != nullptr;
}

std::optional<int32_t> PolicyInt(const Json::Value& root, const char* name)
{
    const Json::Value* member = Member(root, name);
    if (!member || (member->type() != Json::intValue && member->type() != Json::uintValue) || !member->isInt())
        return std::nullopt;
    return member->asInt();
}

std::optional<bool> PolicyBool(const Json::Value& root, const char* name)
{
    const Json::Value* member = Member(root, name);
    if (!member || !member->isBool())
        return std::nullopt;
    return member->asBool();
}

std::optional<std::wstring> PolicyText(const Json::Value& root, const char* name)
{
    const Json::Value* member = Member(root, name);
    if (!member || !member->isString())
        return std::nullopt;
    return Utf82WString(member->asString());
}

} // namespace rdhelper
