// Moves a finished recording from its temporary file to where it is kept: silently into the
// storage folder under the first free numbered name (automatic recordings), or interactively into
// the predefined folder or through the save panel, telling the user when that fails. Runs on the
// main thread; it uses only its parameters, so the recorder may have gone or started again.
#pragma once

#include <filesystem>
#include <string>

namespace rdgui {

class StoreSessionFileHelper {
public:
    // What the silent store's destination name carries before ".rds" for the number.
    static constexpr const wchar_t* kPlaceholder = L"%1%";
    // The silent store gives up on a folder after this many taken names.
    static constexpr int kMaxNumberedNames = 10000;

    struct Parameters {
        std::wstring temporaryFile;    // full path of the finished temporary file
        std::wstring destinationName;  // file name; the silent store's holds the placeholder
        std::wstring storageDirectory; // may be empty
    };

    static void StoreSessionFileSilently(Parameters parameters);
    static void StoreSessionFileInteractively(Parameters parameters);
    // Never replaces an existing file; a leading "~" in either path is the home folder.
    static bool MoveTempFile(const Parameters& parameters, const std::wstring& target);

    // The destination name with the placeholder before ".rds" replaced by nothing (n = 0) or by
    // " (n)"; any other "%" stays as it is.
    static std::wstring NumberedName(const std::wstring& destinationName, int n);
};

} // namespace rdgui
