// ToJSON of any result number and content, as the JSON handlers answer it: the object always opens
// with the result member, names a known result or "null", and carries the content unchanged.
#include "ui/browser/InternalRequest.h"
#include "ui/browser/JSONResponse.h"

#include "core/TextConversion.h"
#include "../support/QuietLogging.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Hands back the response and status it was built with, whatever the request, so one response can
// be checked both straight from ToJSON and as the answer ReadAnswer gets through the base class.
class FuzzedJsonHandler : public rdgui::JSONResponsePostRequestHandler {
public:
    FuzzedJsonHandler(rdgui::JSONResponse response, int status)
        : JSONResponsePostRequestHandler(rdgui::BrowserUI::SRequestInfo{}), m_response(std::move(response)),
          m_status(status) {}

protected:
    int CreateJSONResponse(const rdgui::BrowserUI::SRequestInfo&, rdgui::JSONResponse& response) override
    {
        response = m_response;
        return m_status;
    }

private:
    rdgui::JSONResponse m_response;
    int m_status;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Four bytes of result number and a flag byte come first; an input of exactly five bytes is
    // valid and means empty content.
    if (size < 5)
        return 0;
    int32_t number = 0;
    std::memcpy(&number, data, sizeof(number));
    const bool ok = data[4] & 1;
    const std::wstring content = rdhelper::Utf8ToWString(std::string(reinterpret_cast<const char*>(data + 5), size - 5));
    const rdgui::JSONResponse response{static_cast<rdgui::ModuleConnectorOperationResult>(number), content};
    const std::wstring json = rdgui::ToJSON(response);
    const wchar_t* name = rdgui::ModuleConnectorOperationResultName(response.result);
    const std::wstring head = L"{\"result\":\"" + std::wstring(name ? name : L"null") + L"\"";
    // Content goes in raw, neither quoted nor escaped, and empty content drops the whole member:
    // an unnamed result gives {"result":"null","content":7} for content 7 and {"result":"null"}
    // for none.
    const std::wstring expected = head + (content.empty() ? L"" : L",\"content\":" + content) + L"}";
    if (json != expected)
        std::abort();
    FuzzedJsonHandler handler(response, ok ? 200 : 500);
    const auto answer = rdgui::BrowserUI::ReadAnswer(&handler);
    // With status 500 the body must be empty even though the handler filled in a response; with
    // 200 it must be the same JSON as UTF-8.
    if (answer.status != (ok ? 200 : 500) || (!ok && !answer.body.empty()) ||
        (ok && answer.body != rdhelper::WStringToUtf8OrEmpty(expected)))
        std::abort();
    return 0;
}
