// The session password of an outgoing connection, read from a file that only its owner can read:
// a password never travels on the command line, where every local user sees it, nor into the log.
#pragma once

#include <optional>
#include <string>

namespace rdgui {

struct SessionPasswordFileResult {
    // The first line of the file, without its line end; empty when the file was refused.
    std::optional<std::wstring> password;
    // Why it was refused, one line for the person at the terminal; it never holds the password.
    std::string problem;
};

// Refuses a path that is not a regular file of this user, a file that its group or others may
// read or write (it must be of mode 0600 or 0400), an empty or overlong file, and text that is not
// UTF-8.
SessionPasswordFileResult ReadSessionPasswordFile(const std::string& path);

} // namespace rdgui
