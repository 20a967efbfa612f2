// The fixed texts that the embedded browser's in-process request handlers answer with: the
// scheme, the status texts, the content types and the content type of a file by its extension.
#pragma once

#include <map>
#include <string>

namespace rdgui::RequestHandlerTexts {

extern const std::wstring kScheme;

extern const std::wstring kStatusOk;
extern const std::wstring kStatusBadRequest;
extern const std::wstring kStatusNotFound;

extern const std::wstring kContentTypeJson;
extern const std::wstring kContentTypeHtml;
extern const std::wstring kContentTypeJavaScript;
extern const std::wstring kContentTypeCss;
extern const std::wstring kContentTypePng;
extern const std::wstring kContentTypeJpeg;
extern const std::wstring kContentTypeGif;
extern const std::wstring kContentTypePlainText;
extern const std::wstring kContentTypeFormUrlEncoded;

// "html", "js", "css", "png", "jpg", "gif" and "json", without the dot.
extern const std::map<std::wstring, std::wstring> kContentTypeByExtension;

} // namespace rdgui::RequestHandlerTexts
