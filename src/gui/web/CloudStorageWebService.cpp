#include "gui/web/CloudStorageWebService.h"

#include "core/Logging.h"
#include "core/TextConversion.h"
#include "session/HelperFuncs.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/format.hpp>
#include <json/json.h>

#include <memory>

namespace rdgui::CloudStorage {

namespace ws = webservice;
using rdhelper::LogLevel::Error;

namespace {

std::wstring PageText(const std::wstring& text) { return rdclientbase::HelperFuncs::LogField(text, ws::kMaxLoggedLength); }

CloudStorageCommandAnswer EmptyAnswer() { return {200, L"text/plain", {}}; }

// Null reads as "", a boolean as "true" or "false"; numbers, arrays and objects are no text.
std::optional<std::wstring> LogMember(const Json::Value& root, const char* name)
{
    if (!root.isMember(name))
        return std::nullopt;
    const Json::Value& member = root[name];
    if (member.isNull())
        return std::wstring();
    if (member.isBool())
        return std::wstring(member.asBool() ? L"true" : L"false");
    if (!member.isString())
        return std::nullopt;
    return rdhelper::Utf8ToWString(member.asString());
}

int MappedLevel(const std::wstring& level)
{
    if (level == L"verbose")
        return rdhelper::LogLevel::Verbose;
    if (level == L"info")
        return rdhelper::LogLevel::Info;
    if (level == L"warn")
        return rdhelper::LogLevel::Warning;
    if (level == L"error")
        return rdhelper::LogLevel::Error;
    return 0;
}

} // namespace

CloudStorageWebService::CloudStorageWebService(TextCallback authenticationChanged, TextCallback filesSelected,
                                               std::function<void()> cancel)
    : m_authenticationChanged(std::move(authenticationChanged)),
      m_filesSelected(std::move(filesSelected)),
      m_cancel(std::move(cancel)),
      m_limiter([] { return std::wstring(L"CloudStorageWebservice"); })
{
}

std::optional<CloudStorageCommandAnswer> CloudStorageWebService::Answer(const std::wstring& path, std::string_view body)
{
    if (body.size() > ws::kMaxBodyBytes)
        body = {};
    // Invalid UTF-8 gives "": the callbacks get that, and the log handler reports corrupted data.
    boost::system::error_code invalid;
    std::wstring text = rdhelper::UtfToWString(std::string(body), invalid);
    if (invalid)
        text.clear();
    if (m_authenticationChanged && boost::algorithm::iequals(path, ws::kAuthenticationChangedPath)) {
        m_authenticationChanged(text);
        return EmptyAnswer();
    }
    if (m_filesSelected && boost::algorithm::iequals(path, ws::kFilesSelectedPath)) {
        m_filesSelected(text);
        return EmptyAnswer();
    }
    if (m_cancel && boost::algorithm::iequals(path, ws::kCancelPath)) {
        m_cancel();
        return EmptyAnswer();
    }
    if (boost::algorithm::iequals(path, ws::kGetAuthenticationsPath)) {
        std::wstring json = L"{\"result\":\"Success\"";
        if (!m_authenticationData.empty())
            json += L",\"content\":" + m_authenticationData;
        json += L"}";
        return CloudStorageCommandAnswer{200, L"application/json", rdhelper::WStringToUtf8OrEmpty(json)};
    }
    if (boost::algorithm::iequals(path, ws::kLoggingPath)) {
        LogWebserviceMessage(text, m_limiter);
        return EmptyAnswer();
    }
    RD_LOG_LIMITED(m_limiter, L"unknown path", Error,
                   boost::wformat(L"CloudStorageRequestHandlerFactory: Unknown dispatch path '%1%'") % PageText(path));
    return std::nullopt;
}

void CloudStorageWebService::LogWebserviceMessage(const std::wstring& body, rdhelper::LogRepeatLimiter& limiter)
{
    const std::string utf8 = rdhelper::WStringToUtf8OrEmpty(body);
    Json::CharReaderBuilder builder;
    Json::Value root;
    std::string errors;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(utf8.data(), utf8.data() + utf8.size(), &root, &errors)) {
        RD_LOG_LIMITED(limiter, L"corrupted", Error,
                       boost::wformat(L"CloudStorageWebservice: Corrupted json log data. Data: %1%") % PageText(body));
        return;
    }
    const std::optional<std::wstring> level = root.isObject() ? LogMember(root, "level") : std::nullopt;
    const std::optional<std::wstring> message = root.isObject() ? LogMember(root, "msg") : std::nullopt;
    if (!level || !message) {
        RD_LOG_LIMITED(limiter, L"invalid", Error,
                       boost::wformat(L"CloudStorageWebservice: invalid log data. Data: %1%") % PageText(body));
        return;
    }
    const int mapped = MappedLevel(*level);
    if (mapped == 0) {
        RD_LOG_LIMITED(limiter, L"wrong level", Error,
                       boost::wformat(L"CloudStorageWebservice: Wrong log level. Level: %1%, Msg: %2%") % PageText(*level) %
                           PageText(*message));
        return;
    }
    RD_LOG_LIMITED(limiter, L"message " + std::to_wstring(mapped), mapped,
                   boost::wformat(L"CloudStorageWebservice: %1%") % PageText(*message));
}

} // namespace rdgui::CloudStorage
