#include "ui/browser/JSONResponse.h"

#include "core/Logging.h"

#include <boost/format.hpp>

#include <sstream>

namespace rdgui {

namespace {

constexpr int kStatusOk = 200;
constexpr const wchar_t* kJsonMimeType = L"application/json";

// Filled once and never changed.
constexpr const wchar_t* kResultNames[] = {L"Success", L"TryLater", L"Error"};

} // namespace

const wchar_t* ModuleConnectorOperationResultName(ModuleConnectorOperationResult result)
{
    const auto index = static_cast<unsigned>(result);
    return index < std::size(kResultNames) ? kResultNames[index] : nullptr;
}

void ToJSON(std::wostream& stream, const JSONResponse& response)
{
    const wchar_t* name = ModuleConnectorOperationResultName(response.result);
    if (!name) {
        RD_LOG(rdhelper::LogLevel::Warning,
               boost::wformat(L"JSONResponse::ToJSON: ModuleConnectorOperationResult %1% not known.") %
                   static_cast<int>(response.result));
        name = L"null";
    }
    stream << L"{\"result\":\"" << name << L'"';
    if (!response.content.empty())
        stream << L",\"content\":" << response.content;
    stream << L'}';
}

std::wstring ToJSON(const JSONResponse& response)
{
    std::wostringstream stream;
    ToJSON(stream, response);
    return stream.str();
}

int JSONResponsePostRequestHandler::WriteResponse(const BrowserUI::SRequestInfo& request, std::wostream& body,
                                                  std::wstring& mimeType)
{
    JSONResponse response{ModuleConnectorOperationResult::Error, {}};
    const int status = CreateJSONResponse(request, response);
    if (status == kStatusOk) {
        ToJSON(body, response);
        mimeType = kJsonMimeType;
    }
    return status;
}

AuthDataResponseHandler::AuthDataResponseHandler(const BrowserUI::SRequestInfo& request, std::wstring authData)
    : JSONResponsePostRequestHandler(request),
      m_authData(std::move(authData))
{
}

int AuthDataResponseHandler::CreateJSONResponse(const BrowserUI::SRequestInfo&, JSONResponse& response)
{
    response.content = m_authData;
    response.result = ModuleConnectorOperationResult::Success;
    return kStatusOk;
}

} // namespace rdgui
