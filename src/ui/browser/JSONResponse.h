// The JSON answers of in-process web commands: a result name and, when there is one, an already
// serialised JSON value as content; and the handlers that answer with such a record.
#pragma once

#include "ui/browser/HttpRequestHandlers.h"

#include <ostream>
#include <string>

namespace rdgui {

enum class ModuleConnectorOperationResult : int { Success = 0, TryLater = 1, Error = 2 };

// The result's name, or nullptr for a number outside the table.
const wchar_t* ModuleConnectorOperationResultName(ModuleConnectorOperationResult result);

struct JSONResponse {
    ModuleConnectorOperationResult result;
    // Serialised JSON, written as it stands: whoever fills it vouches for it.
    std::wstring content;
};

// {"result":"<name>"} or {"result":"<name>","content":<content>}, without white space; a result
// outside the table is written as "null" and logged.
void ToJSON(std::wostream& stream, const JSONResponse& response);
std::wstring ToJSON(const JSONResponse& response);

// Answers the record that CreateJSONResponse fills as "application/json" for status 200; any other
// status goes out with no body and no MIME type.
class JSONResponsePostRequestHandler : public BrowserUI::CDynamicStringPostRequestHandler {
public:
    using CDynamicStringPostRequestHandler::CDynamicStringPostRequestHandler;

protected:
    int WriteResponse(const BrowserUI::SRequestInfo& request, std::wostream& body, std::wstring& mimeType) override;
    virtual int CreateJSONResponse(const BrowserUI::SRequestInfo& request, JSONResponse& response) = 0;
};

// Answers Success with the text it was made with as content, whatever was asked.
class AuthDataResponseHandler : public JSONResponsePostRequestHandler {
public:
    AuthDataResponseHandler(const BrowserUI::SRequestInfo& request, std::wstring authData);

protected:
    int CreateJSONResponse(const BrowserUI::SRequestInfo& request, JSONResponse& response) override;

private:
    const std::wstring m_authData;
};

} // namespace rdgui
