// What the interface may do with one shared file now, as its controller decides: a bit set for
// the identifier of an FSFileInfo.
#pragma once

#include <cstdint>

namespace rddatatransceiver::FileSharing {

struct FileInfoOptions {
    static constexpr uint32_t CanStopSharing = 0x01;
    static constexpr uint32_t CanDownload = 0x02;
    static constexpr uint32_t CanCancel = 0x04;
    static constexpr uint32_t CanOpen = 0x08;
    static constexpr uint32_t IsOwnFile = 0x10;
    static constexpr uint32_t CanShowInFolder = 0x20;

    uint32_t fileID = 0;
    uint32_t options = 0;
};

} // namespace rddatatransceiver::FileSharing
