#include "gui/shell/RequestHandlerTexts.h"

namespace rdgui::RequestHandlerTexts {

const std::wstring kScheme = L"http";

const std::wstring kStatusOk = L"Ok";
const std::wstring kStatusBadRequest = L"Bad Request";
const std::wstring kStatusNotFound = L"Not Found";

const std::wstring kContentTypeJson = L"application/json";
const std::wstring kContentTypeHtml = L"text/html";
const std::wstring kContentTypeJavaScript = L"application/x-javascript";
const std::wstring kContentTypeCss = L"text/css";
const std::wstring kContentTypePng = L"image/png";
const std::wstring kContentTypeJpeg = L"image/jpeg";
const std::wstring kContentTypeGif = L"image/gif";
const std::wstring kContentTypePlainText = L"text/plain";
const std::wstring kContentTypeFormUrlEncoded = L"application/x-www-form-urlencoded";

// After the texts it is made from: within one file, definitions are initialised in their order.
const std::map<std::wstring, std::wstring> kContentTypeByExtension = {
    {L"html", kContentTypeHtml}, {L"js", kContentTypeJavaScript}, {L"css", kContentTypeCss},
    {L"png", kContentTypePng},   {L"jpg", kContentTypeJpeg},      {L"gif", kContentTypeGif},
    {L"json", kContentTypeJson},
};

} // namespace rdgui::RequestHandlerTexts
