// The meeting file controller and the cloud-storage file controller of one session, driven as the
// file-box widget drives them, for share_peer: every visible file of another participant is
// downloaded into a folder, an existing target is overwritten or kept as told, and what happens is
// written as record lines through the given function:
//   listed kind=<box|cloud> name=<name> id=<ID>
//   downloading kind=... name=<name>                            (a download under way)
//   complete kind=... name=<name> size=<bytes> sha256=<hex>   (once a download ended whole)
//   ended kind=... name=<name>                                  (a download that went back to available)
//   exists kind=... name=<name> answer=<overwrite|keep>
//   removed kind=... id=<ID> | rights changed | too many kind=...
// Everything here runs on the thread that runs the main-thread loop.
#pragma once

#include "data/CloudFileInfo.h"

#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace rddatatransceiver {
class DataTransceiverManager;
namespace FileSharing {
class DTFileController;
}
namespace CloudStorage {
class CloudStorageFileController;
}
} // namespace rddatatransceiver
namespace rdhelper {
class BCommand;
}

namespace rdtest {

struct ShareControllerOptions {
    std::filesystem::path download;
    bool overwrite = true;
    std::vector<std::string> cloudHosts;
    std::string cloudAuthorityFile;
};

class ShareControllers {
public:
    using Record = std::function<void(const std::string&)>;

    // The manager's own controllers, once its session options are set.
    ShareControllers(const std::shared_ptr<rddatatransceiver::DataTransceiverManager>& manager,
                     ShareControllerOptions options, Record record);
    ~ShareControllers();

    // Once the file box has its instance.
    void AttachFileBox();
    void Share(const std::vector<std::string>& paths);
    // "name|size|url" entries.
    void PickCloudFiles(const std::vector<std::string>& picks);
    // A file of the own list by name, box or cloud.
    bool StopSharing(const std::string& name);
    // A session command (class 4); true when it was a cloud list.
    bool Received(const std::shared_ptr<rdhelper::BCommand>& command);

private:
    class Observer;
    std::shared_ptr<rddatatransceiver::FileSharing::DTFileController> m_box;
    std::shared_ptr<rddatatransceiver::CloudStorage::CloudStorageFileController> m_cloud;
    std::shared_ptr<Observer> m_boxObserver;
    std::shared_ptr<Observer> m_cloudObserver;
};

} // namespace rdtest
