// Percent-encoding of URL components (RFC 3986: only the unreserved characters stay) and its
// inverse, for the web-console address, the advertisement request and the invitation links.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace rdhelper {

// Letters, digits and "-._~" are copied; every other byte becomes "%" and two lower-case digits.
std::string PercentEncode(const std::string& utf8);
// The text's UTF-8 form encoded; empty when the text holds an invalid code point.
std::wstring PercentEncodeWide(const std::wstring& text);

// Undoes PercentEncodeWide: an escape is "%" and exactly two hex digits, consecutive escapes are
// collected as bytes and read as UTF-8. What is not a valid escape, "%00" and escaped bytes that
// do not form a valid UTF-8 sequence stay in the text as they are. A decoded "%" never starts a
// further escape.
void PercentDecodeInPlace(std::wstring& text);
// The strict form for names that must be read whole: every "%" and two hex digits become their
// byte; nothing when a "%" starts no such escape.
std::optional<std::string> PercentDecodedStrict(std::string_view text);

} // namespace rdhelper
