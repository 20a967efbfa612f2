// Named parameters of a URL's query ("?a=1&b=2"). Pieces are split at "&" and then at "="; a
// piece that is not exactly one name and one value (no "=", or more than one) is skipped, names
// match ignoring ASCII case, and the last matching piece wins. Names and values lose their percent
// escapes (UTF-8 bytes); a piece with a broken escape is skipped too, so a value is never half
// decoded. "+" stays "+".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rdgui {

// The text between the first "?" and the fragment's "#"; empty without a query.
std::string_view QueryOfURL(std::string_view url);

// The escapes "%XX" replaced by their bytes; nothing when a "%" is not followed by two hex digits.
std::optional<std::string> RemovePercentEscapes(std::string_view text);

// The value of the parameter, or nothing when no piece names it.
std::optional<std::string> StringForQueryParameter(std::string_view url, std::string_view name);

// The value read as an integer the way a text's integer value is: leading blanks, an optional
// sign, then digits up to the first other character (0 without digits), held at the 64-bit bounds.
// Nothing when the parameter is missing.
std::optional<int64_t> NumberForQueryParameter(std::string_view url, std::string_view name);

// That integer reading on its own.
int64_t IntegerValueOfText(std::string_view text);

} // namespace rdgui
