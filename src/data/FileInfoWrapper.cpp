#include "data/FileInfoWrapper.h"

#include "core/FileSystemText.h"
#include "core/TextConversion.h"
#include "data/FileNameComponent.h"

namespace rddatatransceiver::FileSharing {

FileInfoWrapper::FileInfoWrapper(const LegacyFileInfo& info) : m_info(info) {}

FileInfoWrapper::FileInfoWrapper(const std::shared_ptr<const FileInfoWrapper>& source)
    : FSFileInfo(source), m_info(source ? source->m_info : LegacyFileInfo()),
      m_state(source ? source->m_state : int32_t(FSFileState::Available)),
      m_directory(source ? source->m_directory : std::string())
{
}

std::wstring FileInfoWrapper::GetFileName() const
{
    return m_info.GetName();
}

std::string FileInfoWrapper::GetLocalPath() const
{
    const std::string& name = m_info.GetNarrowName();
    if (!IsOneFileNameComponent(name))
        return {};
    if (m_directory.empty())
        return name;
    return m_directory.back() == '/' ? m_directory + name : m_directory + '/' + name;
}

void FileInfoWrapper::SetDirectory(const std::string& directory)
{
    m_directory = rdhelper::NarrowFromWString(rdhelper::Utf8ToWString(directory));
}

} // namespace rddatatransceiver::FileSharing
