// The receiving end of files that arrive through a data-transceiver stream: it creates each entry
// of a received group in the destination folder, appends the data as it comes, closes it, or
// removes it when the transfer is broken off, and reports every step synchronously to its owner.
#pragma once

#include "data/LegacyFileInfo.h"

#include <cstdint>
#include <memory>
#include <string>

namespace rddatatransceiver {

enum FileWriterEventType : int32_t {
    FileOpened = 1,
    DataWritten = 2,
    FileAborted = 3,
    TransferAborted = 4,
    TransferFinished = 5,
    FileClosed = 6,
    // An entry could not be created (a refused name, an existing file, a file-system error): the
    // owner cancels the reception, since nothing of it can be written any more.
    FileCreateFailed = 7,
};

struct FileWriterEvent {
    int32_t type = 0;
    int32_t receptionId = 0;
    // DataWritten only.
    uint32_t bytes = 0;
    // The entry's full path (FileAborted, TransferAborted, FileClosed, FileCreateFailed), the
    // destination folder (TransferFinished), else empty.
    std::wstring path;
};

class IFileWriter {
public:
    // The callback ignores events whose owner has gone (an empty pointer).
    using Callback = void (*)(const std::shared_ptr<void>& owner, const FileWriterEvent& event);
    struct OwnerAndCallback {
        std::weak_ptr<void> owner;
        Callback callback = nullptr;
    };

    IFileWriter(OwnerAndCallback ownerAndCallback, int32_t receptionId, std::wstring destinationFolder);
    virtual ~IFileWriter();
    IFileWriter(const IFileWriter&) = delete;
    IFileWriter& operator=(const IFileWriter&) = delete;

    virtual bool Open(const LegacyFileInfo& info) = 0;
    virtual bool Write(const uint8_t* data, uint32_t length) = 0;
    virtual bool Close(bool flag) = 0;
    virtual bool AbortFile() = 0;
    virtual bool AbortTransfer() = 0;
    virtual bool Finish() = 0;
    virtual bool Discard() = 0;

protected:
    void Raise(int32_t type, uint32_t bytes, const std::wstring& path) const;

    std::weak_ptr<void> m_owner;
    Callback m_callback = nullptr;
    int32_t m_receptionId = 0;
    LegacyFileInfo m_info;
    std::wstring m_destinationFolder;
};

} // namespace rddatatransceiver
