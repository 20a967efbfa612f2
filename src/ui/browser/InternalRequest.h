// The platform-neutral half of the web view's URL layer: the request record made from what the
// page sent, and the answer read from the handler that the controller's tree picks for it.
#pragma once

#include "ui/browser/HttpRequestDispatcher.h"
#include "ui/browser/RequestInfo.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rdgui::BrowserUI {

constexpr uint32_t kMaxRequestBodySize = 1024 * 1024;
constexpr uint32_t kReadPieceSize = 4096;
// Status of a request whose body is larger than allowed; nothing dispatches it.
constexpr int kStatusBodyTooLarge = 413;

// True when a segment of the path is "." or "..": such a path is never dispatched.
bool PathClimbs(std::wstring_view path);

// The record of a request (path already decoded, query without its "?"); empty for a path that
// climbs or a body larger than allowed. Body and content type are kept for a POST only.
std::optional<SRequestInfo> MakeRequestInfo(std::string_view method, const std::wstring& path,
                                            const std::wstring& query, const std::wstring& contentType,
                                            std::string_view body);

struct InternalAnswer {
    // 0 when nothing serves the request.
    int status = 0;
    std::wstring mimeType;
    // Only for status 200.
    std::string body;
};

// Dispatches the request's path and reads the handler's answer in pieces of kReadPieceSize.
InternalAnswer AnswerRequest(CHttpRequestDispatcher* dispatcher, const SRequestInfo& request);
// Reads a handler's answer as the URL layer does; no handler answers status 0.
InternalAnswer ReadAnswer(IHttpRequestHandler* handler);

} // namespace rdgui::BrowserUI
