#include "gui/web/CloudStorageAccessManagerImpl.h"

#include "data/CloudStorageFileController.h"
#include "ui/kit/CMainThreadCall.h"

namespace rdgui::CloudStorage {

void CloudStorageAccessManagerImpl::RequestCloudStorageAuthentications(Callback callback)
{
    std::wstring stored;
    {
        std::lock_guard lock(m_lock);
        stored = m_authentications;
    }
    if (callback)
        callback(stored);
}

void CloudStorageAccessManagerImpl::RequestSaveCloudStorageAuthentications(const std::wstring& authentications,
                                                                            Callback callback)
{
    {
        std::lock_guard lock(m_lock);
        m_authentications = authentications;
    }
    if (callback)
        callback(authentications);
}

void CloudStorageAccessManagerImpl::HandPickedFiles(
    const std::shared_ptr<rddatatransceiver::CloudStorage::CloudStorageFileController>& controller,
    std::list<rddatatransceiver::CloudStorage::CloudFileInfo> picked)
{
    if (!controller)
        return;
    CMainThreadCall::RunOrPost([controller, picked = std::move(picked)]() mutable { controller->AddCloudFiles(picked); });
}

} // namespace rdgui::CloudStorage
