#include "data/CloudStorageFileInfo.h"

#include <filesystem>

namespace rddatatransceiver::CloudStorage {

CloudStorageFileInfo::CloudStorageFileInfo(const std::wstring& fileName, uint64_t fileSize,
                                           const std::wstring& downloadUrl,
                                           const rdhelper::ParticipantIdentifier& owner)
    : m_fileName(fileName), m_fileSize(fileSize), m_downloadUrl(downloadUrl), m_owner(owner)
{
}

CloudStorageFileInfo::CloudStorageFileInfo(const std::shared_ptr<const CloudStorageFileInfo>& source)
    : FSFileInfo(source)
{
    if (!source)
        return;
    m_fileName = source->GetFileName();
    m_fileSize = source->GetFileSize();
    m_downloadUrl = source->m_downloadUrl;
    m_localPath = source->GetLocalPath();
    m_state = source->GetState();
    m_owner = source->GetOwner();
}

std::string CloudStorageFileInfo::GetDirectory() const
{
    return std::filesystem::path(m_localPath).parent_path().string();
}

bool CloudStorageFileInfo::IsSameFile(const CloudFileInfo& record) const
{
    return m_downloadUrl == record.downloadUrl && m_owner == record.participant && m_fileSize == record.size &&
           m_fileName == record.fileName;
}

} // namespace rddatatransceiver::CloudStorage
