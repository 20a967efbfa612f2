// The receiver of a local folder listing: the find-file thread reports the start, each entry, an
// error and the end to it, all on the search thread. The file transfer window client is the one
// receiver; it hands the entries to the window without waiting for the main thread.
#pragma once

#include "session/CFileManager.h"

#include <cstdint>
#include <string>

namespace rdgui {

class CFindFileSignal {
public:
    virtual ~CFindFileSignal() = default;

    // An entry that is not a folder (a dangling link counts as a file); `folder` is the listed one.
    virtual void OnFileFound(const rdclientbase::WIN32_FIND_DATAW& data, const std::string& folder) = 0;
    // An entry whose status, following links, is a folder.
    virtual void OnDirectoryFound(const rdclientbase::WIN32_FIND_DATAW& data, const std::string& folder) = 0;
    // Reports that no caller raises.
    virtual void OnFindProgress() {}
    virtual void OnFindCanceled() {}
    virtual void OnFindStarted() = 0;
    // Last, once; `error` is the value OnFindError left, 0 after a complete or stopped listing.
    virtual void OnFindFinished(const std::string& folder, uint32_t error) = 0;
    // Once, when the folder cannot be listed; `error` points to 0 and the receiver may set it.
    virtual void OnFindError(uint32_t* error) = 0;
};

} // namespace rdgui
