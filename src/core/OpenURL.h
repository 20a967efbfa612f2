// Opening links in the user's browser or mail program. Link texts come from partners and servers
// too, so only the schemes a user expects from a link are opened (http, https, mailto and our
// own); the URL is handed to the desktop's opener exactly as it is, as one argument, never through
// a shell. Any other text is refused and logged.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace rdhelper {

inline constexpr std::string_view kOwnURLScheme = "rondelmark";

// Whether the text is a URL that OpenURL opens: a scheme (case-insensitive) out of http, https,
// mailto and our own, for http and https followed by "//" and a host, for the others by at least
// one character; no control characters anywhere.
bool IsOpenableURL(std::string_view url);

// Opens the URL (UTF-8) with the desktop's opener; true when the opener was started.
bool OpenURL(const std::string& url);
// The same for a wide text; the URL is not decoded or re-encoded on the way.
bool OpenURLText(const std::wstring& url);

// Starts the desktop's opener with one argument that the caller has made safe itself: a local
// file's absolute path or a file URL, which OpenURL refuses. True when the opener was started.
bool StartDesktopOpener(const std::string& argument);

// Tests: the program to start in place of the system's opener (empty: the system's again) and a
// handler that gets each started opener's wait status.
void SetURLOpenerForTesting(const std::string& program, std::function<void(int status)> onExit);

} // namespace rdhelper
