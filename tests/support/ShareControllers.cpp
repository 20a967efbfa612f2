#include "support/ShareControllers.h"

#include "core/BCommand.h"
#include "core/TextConversion.h"
#include "data/CloudFileListCommands.h"
#include "data/CloudStorageFileController.h"
#include "data/CloudStorageFileInfoTransceiver.h"
#include "data/DTFileController.h"
#include "data/DataTransceiverManager.h"
#include "data/FSFileInfo.h"
#include "data/IFileInfoUpdateObserver.h"
#include "gui/web/CloudStorageAccessManagerImpl.h"
#include "gui/web/CloudStorageFileDownloadImpl.h"
#include "support/FileSha256.h"
#include "ui/kit/CMainThreadCall.h"

#include <map>
#include <set>
#include <sstream>

namespace rdtest {

namespace fs = rddatatransceiver::FileSharing;
namespace cs = rddatatransceiver::CloudStorage;

class ShareControllers::Observer : public fs::IFileInfoUpdateObserver {
public:
    Observer(std::string kind, std::weak_ptr<fs::IFileShareController> controller, ShareControllerOptions options,
             Record record)
        : m_kind(std::move(kind)), m_controller(std::move(controller)), m_options(std::move(options)),
          m_record(std::move(record))
    {
    }

    void OnUpdate(std::weak_ptr<fs::IFileShareController>, fs::FSUpdateEvent event) override
    {
        if (event == fs::FSUpdateEvent::RightsChanged)
            m_record("rights changed kind=" + m_kind);
        else if (event == fs::FSUpdateEvent::TooManyFiles)
            m_record("too many kind=" + m_kind);
    }
    bool OnFileInfoEvent(fs::FSFileInfoEvent event, uint32_t id) override
    {
        const auto controller = m_controller.lock();
        if (!controller)
            return false;
        switch (event) {
        case fs::FSFileInfoEvent::FileRemoved:
            m_record("removed kind=" + m_kind + " id=" + std::to_string(id));
            break;
        case fs::FSFileInfoEvent::FileExists:
            m_record("exists kind=" + m_kind + " name=" + Name(*controller, id) +
                     " answer=" + (m_options.overwrite ? "overwrite" : "keep"));
            if (m_options.overwrite)
                rdgui::CMainThreadCall::Post([weak = m_controller, id, folder = m_options.download] {
                    if (const auto controller = weak.lock())
                        controller->DoStartDownload(id, folder, true);
                });
            return true;
        case fs::FSFileInfoEvent::FileChanged:
            Changed(*controller, id);
            break;
        default:
            break;
        }
        return false;
    }
    void OnFileAdded(std::weak_ptr<fs::IFileShareController>, uint32_t id) override
    {
        const auto controller = m_controller.lock();
        if (!controller || !m_listed.insert(id).second)
            return;
        const auto file = controller->GetFileInfo(id);
        if (!file)
            return;
        m_record("listed kind=" + m_kind + " name=" + rdhelper::WStringToUtf8(file->GetFileName()) +
                 " id=" + std::to_string(id));
        if (!m_options.download.empty() && (controller->GetFileOptions(id).options & 0x02))
            controller->DoStartDownload(id, m_options.download, false);
    }
    void OnRegistered() override {}

private:
    static std::string Name(fs::IFileShareController& controller, uint32_t id)
    {
        const auto file = controller.GetFileInfo(id);
        return file ? rdhelper::WStringToUtf8(file->GetFileName()) : std::string("-");
    }
    void Changed(fs::IFileShareController& controller, uint32_t id)
    {
        const auto file = controller.GetFileInfo(id);
        if (!file)
            return;
        const int32_t state = file->GetState();
        const int32_t before = m_states.count(id) ? m_states[id] : int32_t(fs::FSFileState::Available);
        m_states[id] = state;
        if (state == before)
            return;
        const std::string name = rdhelper::WStringToUtf8(file->GetFileName());
        if (state == int32_t(fs::FSFileState::Downloaded)) {
            const std::filesystem::path path = file->GetLocalPath();
            std::error_code error;
            const auto size = std::filesystem::file_size(path, error);
            m_record("complete kind=" + m_kind + " name=" + name + " size=" +
                     (error ? std::string("-") : std::to_string(size)) + " sha256=" +
                     (error ? std::string("-") : Sha256Of(path)));
        } else if (state == int32_t(fs::FSFileState::Downloading)) {
            m_record("downloading kind=" + m_kind + " name=" + name);
        } else if (state == int32_t(fs::FSFileState::Available) && before == int32_t(fs::FSFileState::Downloading)) {
            m_record("ended kind=" + m_kind + " name=" + name);
        }
    }

    std::string m_kind;
    std::weak_ptr<fs::IFileShareController> m_controller;
    ShareControllerOptions m_options;
    Record m_record;
    std::set<uint32_t> m_listed;
    std::map<uint32_t, int32_t> m_states;
};

ShareControllers::ShareControllers(const std::shared_ptr<rddatatransceiver::DataTransceiverManager>& manager,
                                   ShareControllerOptions options, Record record)
    : m_box(manager->GetFileController()), m_cloud(manager->GetCloudStorageFileController())
{
    const ShareControllerOptions& held = options;
    m_cloud->SetDownloadFactory(std::make_shared<rdgui::CloudStorage::CloudStorageFileDownloadFactoryImpl>(
        rdgui::CloudStorage::CloudDownloadPolicy{held.cloudHosts, held.cloudAuthorityFile}));
    m_cloud->SetAccessManager(rdgui::CloudStorage::CloudStorageAccessManagerImpl::Create());
    m_boxObserver = std::make_shared<Observer>("box", m_box, held, record);
    m_cloudObserver = std::make_shared<Observer>("cloud", m_cloud, held, record);
    m_box->RegisterObserver(m_boxObserver);
    m_cloud->RegisterObserver(m_cloudObserver);
}

ShareControllers::~ShareControllers()
{
    m_box->UnregisterObserver(m_boxObserver);
    m_cloud->UnregisterObserver(m_cloudObserver);
}

void ShareControllers::AttachFileBox() { m_box->InitDataTransceiver(); }

void ShareControllers::Share(const std::vector<std::string>& paths)
{
    std::list<std::filesystem::path> list(paths.begin(), paths.end());
    m_box->ShareFiles(list);
}

void ShareControllers::PickCloudFiles(const std::vector<std::string>& picks)
{
    std::list<cs::CloudFileInfo> records;
    for (const std::string& pick : picks) {
        std::stringstream in(pick);
        std::string name, size, url;
        std::getline(in, name, '|');
        std::getline(in, size, '|');
        std::getline(in, url);
        cs::CloudFileInfo record;
        record.fileName = rdhelper::Utf8ToWString(name);
        record.size = std::strtoull(size.c_str(), nullptr, 10);
        record.downloadUrl = rdhelper::Utf8ToWString(url);
        record.provider = L"test";
        records.push_back(record);
    }
    rdgui::CloudStorage::CloudStorageAccessManagerImpl::HandPickedFiles(m_cloud, std::move(records));
}

bool ShareControllers::StopSharing(const std::string& name)
{
    for (fs::IFileShareController* controller :
         {static_cast<fs::IFileShareController*>(m_box.get()), static_cast<fs::IFileShareController*>(m_cloud.get())})
        for (const auto& file : controller->GetFileInfos())
            if (rdhelper::WStringToUtf8(file->GetFileName()) == name &&
                (controller->GetFileOptions(file->GetID()).options & 0x01)) {
                controller->StopSharing(file->GetID());
                return true;
            }
    return false;
}

bool ShareControllers::Received(const std::shared_ptr<rdhelper::BCommand>& command)
{
    if (command->GetType() != cs::kTypeCloudFileList)
        return false;
    m_cloud->GetFileInfoTransceiver()->OnCommandReceived(command);
    return true;
}

} // namespace rdtest
