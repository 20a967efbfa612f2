// Appending a text to a file in a folder that is made when missing: the connection logs of both
// directions write their lines through it. The file is opened without following a link, made
// 0600 when new, and must be a plain file of this process's user with a single name, so a name
// planted in a shared log folder never redirects what the program writes.
#pragma once

#include <mutex>
#include <string>

namespace rdclientbase {

class HelperFuncs {
public:
    // Makes the folder with its parents when missing, then appends the content in UTF-8, without
    // terminator or line end. An empty folder text names no folder. Failures are logged, never
    // thrown, and leave the file as it was.
    static void WriteToFile(const std::wstring& folder, const std::wstring& fileName, const std::wstring& content);
    // The same steps while holding the writers' lock of that file.
    static void WriteToFile(std::mutex& lock, const std::wstring& folder, const std::wstring& fileName,
                            const std::wstring& content);
};

} // namespace rdclientbase
