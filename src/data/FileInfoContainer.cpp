#include "data/FileInfoContainer.h"

#include "data/FSFileInfo.h"
#include "data/IFileShareController.h"
#include "gui/shell/LocalizedStrings.h"

namespace rddatatransceiver::FileSharing {

FileInfoContainer::FileInfoContainer(std::shared_ptr<FSFileInfo> fileInfo, std::weak_ptr<IFileShareController> controller)
    : m_fileInfo(std::move(fileInfo)), m_controller(std::move(controller))
{
}

uint32_t FileInfoContainer::GetID() const
{
    return m_fileInfo ? m_fileInfo->GetID() : 0;
}

std::wstring FileInfoContainer::GetFileName() const
{
    return m_fileInfo ? m_fileInfo->GetFileName() : std::wstring();
}

uint64_t FileInfoContainer::GetFileSize() const
{
    return m_fileInfo ? m_fileInfo->GetFileSize() : 0;
}

std::wstring FileInfoContainer::GetOwnerName() const
{
    const auto controller = m_controller.lock();
    if (controller && m_fileInfo)
        return controller->GetParticipantName(m_fileInfo->GetOwner());
    return GetLocalizedWString(L"IDS_UNKNOWN_REMOTE_PARTNER_NAME");
}

int32_t FileInfoContainer::GetState() const
{
    return m_fileInfo ? m_fileInfo->GetState() : 0;
}

std::string FileInfoContainer::GetDirectory() const
{
    return m_fileInfo ? m_fileInfo->GetDirectory() : std::string();
}

std::string FileInfoContainer::GetLocalPath() const
{
    return m_fileInfo ? m_fileInfo->GetLocalPath() : std::string();
}

bool FileInfoContainer::IsDirectory() const
{
    return m_fileInfo && m_fileInfo->IsDirectory();
}

int32_t FileInfoContainer::GetProgress() const
{
    if (!m_fileInfo)
        return 0;
    switch (FSFileState(m_fileInfo->GetState())) {
    case FSFileState::Downloaded:
        return 100;
    case FSFileState::Downloading:
        if (const auto controller = m_controller.lock())
            return controller->GetProgress(m_fileInfo->GetID());
        return 0;
    default:
        return 0;
    }
}

std::shared_ptr<FileInfoOptions> FileInfoContainer::GetOptions() const
{
    const auto controller = m_controller.lock();
    if (controller && m_fileInfo)
        return std::make_shared<FileInfoOptions>(controller->GetFileOptions(m_fileInfo->GetID()));
    auto none = std::make_shared<FileInfoOptions>();
    none->fileID = GetID();
    return none;
}

void FileInfoContainer::Reload()
{
    const auto controller = m_controller.lock();
    if (controller && m_fileInfo)
        m_fileInfo = controller->GetFileInfo(m_fileInfo->GetID());
}

void FileInfoContainer::StopSharing()
{
    const auto controller = m_controller.lock();
    if (controller && m_fileInfo)
        controller->StopSharing(m_fileInfo->GetID());
}

void FileInfoContainer::StartDownload(const std::filesystem::path& folder, bool overwrite)
{
    const auto controller = m_controller.lock();
    if (controller && m_fileInfo)
        controller->DoStartDownload(m_fileInfo->GetID(), folder, overwrite);
}

void FileInfoContainer::CancelDownload()
{
    const auto controller = m_controller.lock();
    if (controller && m_fileInfo)
        controller->CancelDownload(m_fileInfo->GetID());
}

} // namespace rddatatransceiver::FileSharing
