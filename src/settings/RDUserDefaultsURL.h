// URLs in the user-defaults bridge, kept as text only: a file URL as its path abbreviated with a
// tilde, any other URL as its own text. Nothing stored under a key is ever turned back into an
// object other than a URL text.
#pragma once

#include <optional>
#include <string>

namespace rdhelper {

// Whether the text starts with a URL scheme ("https:", "mailto:", "file:").
bool HasURLScheme(const std::wstring& text);

// The text to store for a URL: for a "file" URL the percent-decoded path with the home folder
// abbreviated to "~", for any other URL the URL itself.
std::wstring StoredTextOfURL(const std::wstring& url);

// The URL a stored text stands for: a text with a scheme is that URL; any other text is a path
// (a leading "~" expanded to the home folder, a relative one taken from the current folder)
// given as a "file://" URL. Nothing for an empty text.
std::optional<std::wstring> URLOfStoredText(const std::wstring& text);

} // namespace rdhelper
