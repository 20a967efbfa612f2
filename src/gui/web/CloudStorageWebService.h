// The cloud-storage picker page's five commands, answered in-process: a new connection, the picked
// files, cancel, the stored connections and the page's log messages. The picker window's request
// dispatch hands each request below "/rondelmark_internal/cloudstorage" to Answer with its path
// and body, and gives the page the answer's status, MIME type and body. Runs on the thread that
// dispatches the page's requests; the callbacks run inside Answer.
#pragma once

#include "core/LogRepeatLimiter.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace rdgui::CloudStorage {

namespace webservice {
const wchar_t* const kAuthenticationChangedPath = L"/AuthenticationChanged.cmd";
const wchar_t* const kFilesSelectedPath = L"/FilesSelected.cmd";
const wchar_t* const kCancelPath = L"/Cancel.cmd";
const wchar_t* const kGetAuthenticationsPath = L"/GetAuthentications.cmd";
const wchar_t* const kLoggingPath = L"/Logging.cmd";
// The page's requests are bounded before they reach a command; a log line holds at most this much
// of the page's text.
constexpr std::size_t kMaxBodyBytes = 1024 * 1024;
constexpr std::size_t kMaxLoggedLength = 1024;
} // namespace webservice

struct CloudStorageCommandAnswer {
    int status = 200;
    std::wstring mimeType;
    // UTF-8.
    std::string body;
};

class CloudStorageWebService {
public:
    using TextCallback = std::function<void(const std::wstring&)>;

    // Any callback may be empty: its command is then unknown.
    CloudStorageWebService(TextCallback authenticationChanged, TextCallback filesSelected, std::function<void()> cancel);

    // What "/GetAuthentications.cmd" answers from now on: the stored connections document (JSON,
    // inserted as it stands) or "".
    void SetAuthenticationData(const std::wstring& data) { m_authenticationData = data; }
    const std::wstring& GetAuthenticationData() const { return m_authenticationData; }

    // The answer to the command of the path (compared without regard to case), or none for a path
    // it does not serve. The body is read as UTF-8.
    std::optional<CloudStorageCommandAnswer> Answer(const std::wstring& path, std::string_view body);

    // Writes the page's log message ({"level": ..., "msg": ...}) through the limiter.
    static void LogWebserviceMessage(const std::wstring& body, rdhelper::LogRepeatLimiter& limiter);

private:
    const TextCallback m_authenticationChanged;
    const TextCallback m_filesSelected;
    const std::function<void()> m_cancel;
    std::wstring m_authenticationData;
    // The page decides how often its lines come.
    rdhelper::LogRepeatLimiter m_limiter;
};

} // namespace rdgui::CloudStorage
