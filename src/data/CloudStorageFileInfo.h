// The FSFileInfo of a file in a participant's cloud storage: the common description with the
// download URL and the path of the local copy. The cloud-storage file controller keeps one per
// file, owns it on the main thread, and hands out snapshots.
#pragma once

#include "data/CloudFileInfo.h"
#include "data/FSFileInfo.h"

#include <cstdint>
#include <memory>
#include <string>

namespace rddatatransceiver::CloudStorage {

class CloudStorageFileInfo : public FileSharing::FSFileInfo {
public:
    // A new identifier, no local path, state Available.
    CloudStorageFileInfo(const std::wstring& fileName, uint64_t fileSize, const std::wstring& downloadUrl,
                         const rdhelper::ParticipantIdentifier& owner);
    // A snapshot: the source's identifier and fields.
    explicit CloudStorageFileInfo(const std::shared_ptr<const CloudStorageFileInfo>& source);

    std::wstring GetFileName() const override { return m_fileName; }
    uint64_t GetFileSize() const override { return m_fileSize; }
    rdhelper::ParticipantIdentifier GetOwner() const override { return m_owner; }
    int32_t GetState() const override { return m_state; }
    // The parent folder of the local path; empty when it has none.
    std::string GetDirectory() const override;
    std::string GetLocalPath() const override { return m_localPath; }
    bool IsDirectory() const override { return false; }

    std::wstring GetDownloadUrl() const { return m_downloadUrl; }
    void SetLocalPath(const std::string& path) { m_localPath = path; }
    void SetState(int32_t state) { m_state = state; }

    // Same URL, owner, size and name, compared exactly.
    bool IsSameFile(const CloudFileInfo& record) const;

private:
    std::wstring m_fileName;
    uint64_t m_fileSize = 0;
    std::wstring m_downloadUrl;
    std::string m_localPath;
    int32_t m_state = int32_t(FileSharing::FSFileState::Available);
    rdhelper::ParticipantIdentifier m_owner;
};

} // namespace rddatatransceiver::CloudStorage
