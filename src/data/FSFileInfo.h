// The description of a shared file as everybody above the data transceiver sees it: the file
// box, the file-share controllers and their observers. Controllers hand out snapshots; a
// snapshot keeps the identifier of the file it was made from.
#pragma once

#include "core/ParticipantIdentifier.h"

#include <cstdint>
#include <memory>
#include <string>

namespace rddatatransceiver::FileSharing {

// The values of GetState.
enum class FSFileState : int32_t {
    Available = 1, // known, and not (or no longer) present here
    Downloading = 2,
    Downloaded = 3, // the local copy lies at GetLocalPath
};

class FSFileInfo {
public:
    // The next identifier of the process, the first being 1.
    FSFileInfo();
    // The identifier of `source` (0 without one): a snapshot is the same file.
    explicit FSFileInfo(const std::shared_ptr<const FSFileInfo>& source);
    virtual ~FSFileInfo() = default;

    uint32_t GetID() const { return m_id; }

    virtual std::wstring GetFileName() const = 0;
    virtual uint64_t GetFileSize() const = 0;
    // The participant who shares the file.
    virtual rdhelper::ParticipantIdentifier GetOwner() const = 0;
    // An FSFileState.
    virtual int32_t GetState() const = 0;
    // The folder of the local copy (UTF-8), empty when there is none.
    virtual std::string GetDirectory() const = 0;
    // The full path of the local copy (UTF-8).
    virtual std::string GetLocalPath() const = 0;
    virtual bool IsDirectory() const = 0;

protected:
    FSFileInfo(const FSFileInfo&) = default;
    FSFileInfo& operator=(const FSFileInfo&) = default;

private:
    uint32_t m_id = 0;
};

} // namespace rddatatransceiver::FileSharing
