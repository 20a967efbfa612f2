#include "ui/browser/InternalRequest.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace rdgui::BrowserUI {

bool PathClimbs(std::wstring_view path)
{
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(L'/', start);
        if (end == std::wstring_view::npos)
            end = path.size();
        const std::wstring_view segment = path.substr(start, end - start);
        if (segment == L"." || segment == L"..")
            return true;
        start = end + 1;
    }
    return false;
}

namespace {

bool IsPost(std::string_view method)
{
    return method.size() == 4 && std::equal(method.begin(), method.end(), "POST", [](char a, char b) {
               return std::toupper(static_cast<unsigned char>(a)) == b;
           });
}

// The last non-empty component ("/" for the root), as the platform's URL object names it.
std::wstring LastComponent(const std::wstring& path)
{
    const std::size_t end = path.find_last_not_of(L'/');
    if (end == std::wstring::npos)
        return path.empty() ? std::wstring() : std::wstring(L"/");
    const std::size_t slash = path.rfind(L'/', end);
    const std::size_t start = slash == std::wstring::npos ? 0 : slash + 1;
    return path.substr(start, end + 1 - start);
}

std::wstring Extension(const std::wstring& fileName)
{
    const std::size_t dot = fileName.rfind(L'.');
    if (dot == std::wstring::npos || dot == 0 || dot + 1 == fileName.size())
        return {};
    return fileName.substr(dot + 1);
}

} // namespace

std::optional<SRequestInfo> MakeRequestInfo(std::string_view method, const std::wstring& path,
                                            const std::wstring& query, const std::wstring& contentType,
                                            std::string_view body)
{
    if (PathClimbs(path) || body.size() > kMaxRequestBodySize)
        return std::nullopt;
    SRequestInfo request;
    request.path = path;
    request.fileName = LastComponent(path);
    request.extension = Extension(request.fileName);
    if (!query.empty())
        request.query = L"?" + query;
    request.isPost = IsPost(method);
    if (request.isPost) {
        request.contentType = contentType;
        if (!body.empty()) {
            request.body = rdhelper::ByteArrayTuple::Allocate(static_cast<uint32_t>(body.size()));
            std::memcpy(request.body.data.get(), body.data(), body.size());
        }
    }
    return request;
}

InternalAnswer ReadAnswer(IHttpRequestHandler* handler)
{
    InternalAnswer answer;
    if (!handler)
        return answer;
    const SResponseInfo info = handler->GetResponseInfo();
    answer.status = info.statusCode;
    answer.mimeType = info.mimeType;
    if (!info.IsOk())
        return answer;
    answer.body.reserve(info.contentLength);
    uint8_t piece[kReadPieceSize];
    while (const uint32_t count = handler->ReadData(piece, kReadPieceSize))
        answer.body.append(reinterpret_cast<const char*>(piece), count);
    return answer;
}

InternalAnswer AnswerRequest(CHttpRequestDispatcher* dispatcher, const SRequestInfo& request)
{
    if (!dispatcher)
        return {};
    const auto handler = dispatcher->Dispatch(request.path.c_str(), request);
    return ReadAnswer(handler.get());
}

} // namespace rdgui::BrowserUI
