// One item of the file box's list: a snapshot of a shared file and the controller that announced
// it. Every question goes to the controller while it lives; without it (or without a file) the
// item answers from its snapshot or with neutral values, and its actions do nothing.
#pragma once

#include "data/FileInfoOptions.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace rddatatransceiver::FileSharing {

class FSFileInfo;
class IFileShareController;

class FileInfoContainer {
public:
    FileInfoContainer(std::shared_ptr<FSFileInfo> fileInfo, std::weak_ptr<IFileShareController> controller);

    // 0 without a file.
    uint32_t GetID() const;
    std::wstring GetFileName() const;
    uint64_t GetFileSize() const;
    // The controller's name for the owner; the unknown-partner text without controller or file.
    std::wstring GetOwnerName() const;
    int32_t GetState() const;
    std::string GetDirectory() const;
    std::string GetLocalPath() const;
    bool IsDirectory() const;
    // Percent: 100 once downloaded, the controller's figure while downloading, else 0.
    int32_t GetProgress() const;
    // The controller's options; without controller or file nothing is allowed.
    std::shared_ptr<FileInfoOptions> GetOptions() const;

    // Takes the controller's current snapshot, which is empty once the file is gone.
    void Reload();
    void StopSharing();
    void StartDownload(const std::filesystem::path& folder, bool overwrite);
    void CancelDownload();

private:
    std::shared_ptr<FSFileInfo> m_fileInfo;
    std::weak_ptr<IFileShareController> m_controller;
};

} // namespace rddatatransceiver::FileSharing
