// The two kinds of news the file-share controllers give their observers: about one file (with its
// FSFileInfo identifier) and about the controller's list as a whole.
#pragma once

#include <cstdint>

namespace rddatatransceiver::FileSharing {

enum class FSFileInfoEvent : uint32_t {
    FileRemoved = 1,
    ProgressChanged = 2,
    FileChanged = 3, // the observer reloads the file
    DownloadNotAvailable = 4,
    AccessDenied = 5,
    WriteError = 6,
    FileExists = 7, // an observer that asks whether to overwrite answers true
};

enum class FSUpdateEvent : uint32_t {
    Initialize = 1, // on each registration, without a controller
    RightsChanged = 2,
    SharingStateChanged = 3,
    ChosenFileNotAvailable = 4,
    FileTooLarge = 5,
    IsDirectory = 6,
    TooManyFiles = 7,
};

} // namespace rddatatransceiver::FileSharing
