// The cloud-storage access manager in its least form: it keeps the connections the file-box
// widget saves for this run only, and hands the files picked in cloud storage to the session's
// cloud-storage file controller on the main thread.
#pragma once

#include "data/CloudFileInfo.h"
#include "data/CloudStorageFileDownload.h"

#include <list>
#include <memory>
#include <mutex>
#include <string>

namespace rddatatransceiver::CloudStorage {
class CloudStorageFileController;
}

namespace rdgui::CloudStorage {

class CloudStorageAccessManagerImpl : public rddatatransceiver::CloudStorage::ICloudStorageAccessManager {
public:
    void Init() override {}
    void RequestCloudStorageAuthentications(Callback callback) override;
    void RequestSaveCloudStorageAuthentications(const std::wstring& authentications, Callback callback) override;

    // The picker's selection: each record's owner is left to the controller.
    static void HandPickedFiles(const std::shared_ptr<rddatatransceiver::CloudStorage::CloudStorageFileController>& controller,
                                std::list<rddatatransceiver::CloudStorage::CloudFileInfo> picked);

private:
    std::mutex m_lock;
    std::wstring m_authentications;
};

} // namespace rdgui::CloudStorage
