// The records of one in-process web request: what the page asked (built by the web view's URL
// layer) and the head of the answer a handler gives it.
#pragma once

#include "core/ByteArrayTuple.h"

#include <cstdint>
#include <string>

namespace rdgui::BrowserUI {

struct SRequestInfo {
    // Percent escapes already decoded.
    std::wstring path;
    std::wstring fileName;
    // Without the dot; empty when there is none.
    std::wstring extension;
    // "?" and the query when there is one, else empty.
    std::wstring query;
    bool isPost = false;
    // Filled only for a POST; length 0 and no array for a POST without a body.
    rdhelper::ByteArrayTuple body;
    std::wstring contentType;
};

struct SResponseInfo {
    int statusCode = 0;
    std::wstring mimeType;
    uint32_t contentLength = 0;

    // Only 200 delivers a body; other 2xx codes count as failure too.
    bool IsOk() const { return statusCode == 200; }
};

} // namespace rdgui::BrowserUI
