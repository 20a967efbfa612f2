// The FSFileInfo of a file shared through the data transceiver's file box: the transceiver's
// record of the file with the download state and the folder of the local copy. The meeting file
// controller keeps one per file and hands out snapshots of it.
#pragma once

#include "data/FSFileInfo.h"
#include "data/LegacyFileInfo.h"

#include <memory>
#include <string>

namespace rddatatransceiver::FileSharing {

class FileInfoWrapper : public FSFileInfo {
public:
    // A new file: a new identifier, state Available, no local folder.
    explicit FileInfoWrapper(const LegacyFileInfo& info);
    // A snapshot of `source`: its identifier, record, state and folder.
    explicit FileInfoWrapper(const std::shared_ptr<const FileInfoWrapper>& source);

    std::wstring GetFileName() const override;
    uint64_t GetFileSize() const override { return m_info.GetSize(); }
    rdhelper::ParticipantIdentifier GetOwner() const override { return m_info.GetOwner(); }
    int32_t GetState() const override { return m_state; }
    std::string GetDirectory() const override { return m_directory; }
    // The folder joined with the file name; the bare name without a folder. Empty when the name
    // is not one file-name component, so that no target lies outside the folder.
    std::string GetLocalPath() const override;
    bool IsDirectory() const override { return m_info.IsDirectory(); }

    uint32_t GetTransceiverFileID() const { return m_info.GetID(); }
    const LegacyFileInfo& GetLegacyFileInfo() const { return m_info; }
    // A changed description of the same file; identifier, state and folder stay.
    void SetLegacyFileInfo(const LegacyFileInfo& info) { m_info = info; }
    void SetState(int32_t state) { m_state = state; }
    // Stored in the file-system encoding of wide paths.
    void SetDirectory(const std::string& directory);

private:
    LegacyFileInfo m_info;
    int32_t m_state = int32_t(FSFileState::Available);
    std::string m_directory;
};

} // namespace rddatatransceiver::FileSharing
