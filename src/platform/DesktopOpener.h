// The desktop's URL opener (xdg-open): found once in the system's own program folders, never
// through the caller's PATH, and started with the URL as its one argument in a small fixed
// environment, so nothing of the URL or of our own environment is interpreted on the way.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace rdplatform {

// The first executable "xdg-open" in /usr/bin, /bin and /usr/local/bin, looked up on the first
// call; empty when there is none.
const std::string& SystemUrlOpener();

// The opener's environment: a fixed PATH of the system folders and, taken from the given
// environment, only the variables that reach the user's desktop session (display, session bus,
// runtime folder, desktop name, home, language).
std::vector<std::string> UrlOpenerEnvironment(const std::vector<std::string>& environment);

// Starts `program url` with UrlOpenerEnvironment of our own environment; true when it started.
// The opener is reaped on a thread of its own, which calls onExit, when given, with its wait
// status; its outcome does not change the result, since an opener may run as long as the browser.
bool StartUrlOpener(const std::string& program, const std::string& url, std::function<void(int)> onExit = {});

} // namespace rdplatform
