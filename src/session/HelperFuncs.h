// Appending a text to a file in a folder that is made when missing: the connection logs of both
// directions write their lines through it. The file is opened without following a link, made
// 0600 when new, and must be a plain file of this process's user with a single name, so a name
// planted in a shared log folder never redirects what the program writes.
#pragma once

#include <cstddef>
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
    // As the locked WriteToFile, with a line feed before the line unless the file is empty: each
    // line on its own, none empty, and no line end after the last.
    static void AppendLine(std::mutex& lock, const std::wstring& folder, const std::wstring& fileName,
                           const std::wstring& line);
    // A field of a log line from text a partner chose: cut to `maxLength`, and every control
    // character and Unicode line break (readers that split lines by Unicode's rules also break at
    // VT, FF, 0x1C to 0x1E, NEL and U+2028/U+2029; an escape reaches a terminal) made a blank, so
    // that the text adds no fields or lines of its own.
    static std::wstring LogField(const std::wstring& text, std::size_t maxLength);
};

} // namespace rdclientbase
