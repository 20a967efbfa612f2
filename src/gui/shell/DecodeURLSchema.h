// A request URL of the embedded browser's in-process request handlers, taken apart once: the
// percent-decoded path before the query and the decoded query parameters, the first occurrence of
// a name winning. A plain value; making it never throws, whatever the text.
#pragma once

#include <map>
#include <string>

namespace rdgui {

class DecodeURLSchema {
public:
    explicit DecodeURLSchema(const std::wstring& url) noexcept;

    // Without one trailing "/".
    std::wstring path;
    std::map<std::wstring, std::wstring> parameters;
};

} // namespace rdgui
