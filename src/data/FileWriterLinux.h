// Writes received entries below one destination folder. A partner's names never leave it: an
// entry name that is empty, ".", "..", absolute or holds a NUL is refused, and one with folder
// parts only below a folder this writer created for the same reception. Entries are created
// relative to the folder's descriptor without following links, and an existing file is replaced
// only once the user confirmed that.
#pragma once

#include "data/FileWriter.h"

#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace rdhelper {
class LogRepeatLimiter;
}

namespace rddatatransceiver {

class CFileWriterLinux : public IFileWriter {
public:
    CFileWriterLinux(OwnerAndCallback ownerAndCallback, int32_t receptionId, const std::wstring& destinationFolder);
    // Closes an open file (FileClosed) and keeps it.
    ~CFileWriterLinux() override;

    bool Open(const LegacyFileInfo& info) override;
    bool Write(const uint8_t* data, uint32_t length) override;
    bool Close(bool flag) override;
    bool AbortFile() override;
    bool AbortTransfer() override;
    bool Finish() override;
    bool Discard() override;

    // Removes the file last opened; false when it has gone or none was opened.
    bool DeleteFile();
    // Whether Open may empty an existing file of the entry's name (the user said so).
    void ConfirmOverwrite(bool confirmed)
    {
        std::lock_guard lock(m_lock);
        m_overwriteConfirmed = confirmed;
    }

private:
    bool OpenEntry(const std::string& name);
    bool OpenDestination();
    // The descriptor of the folder that holds `name`'s last part, or -1; `last` receives that part.
    int OpenParent(const std::string& name, std::string& last);
    bool AbortCurrent(int32_t eventType);
    void CloseDescriptors();

    // The reception's thread writes while a cancel arrives from another; the events raised under
    // it may call back into the writer on the same thread.
    mutable std::recursive_mutex m_lock;
    // Set by AbortTransfer: the reception is over, so no later Open may create a file nobody
    // would remove.
    bool m_transferEnded = false;
    int m_destinationFd = -1;
    int m_fd = -1;
    // Where the last opened file lies, for DeleteFile.
    int m_fileParentFd = -1;
    std::string m_fileEntry;
    bool m_overwriteConfirmed = false;
    // The folders this reception created (relative paths), the only ones an entry may name.
    std::set<std::string> m_createdFolders;
    std::unique_ptr<rdhelper::LogRepeatLimiter> m_log;
};

} // namespace rddatatransceiver
