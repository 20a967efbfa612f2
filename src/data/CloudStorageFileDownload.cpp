#include "data/CloudStorageFileDownload.h"

#include "data/CloudStorageFileInfo.h"

namespace rddatatransceiver::CloudStorage {

using FileSharing::FSFileState;

CloudStorageFileDownload::CloudStorageFileDownload(const std::shared_ptr<CloudStorageFileInfo>& file) : m_file(file) {}

CloudStorageFileDownload::~CloudStorageFileDownload() = default;

void CloudStorageFileDownload::SetEventCallback(EventCallback callback)
{
    std::lock_guard lock(m_callbackLock);
    m_callback = std::move(callback);
}

void CloudStorageFileDownload::ResetEventCallback()
{
    std::lock_guard lock(m_callbackLock);
    m_callback = nullptr;
}

void CloudStorageFileDownload::Start(const std::string& localPath)
{
    const auto file = m_file.lock();
    if (!file)
        return;
    m_progress = 0;
    file->SetLocalPath(localPath);
    file->SetState(int32_t(FSFileState::Downloading));
    NotifyEvent(DownloadEvent::DownloadStarted);
    StartTransfer();
}

void CloudStorageFileDownload::ApplyEnd(DownloadEvent event)
{
    const auto file = m_file.lock();
    if (!file)
        return;
    if (event == DownloadEvent::DownloadFinished) {
        file->SetState(int32_t(FSFileState::Downloaded));
    } else if (event == DownloadEvent::DownloadCanceled) {
        file->SetLocalPath({});
        file->SetState(int32_t(FSFileState::Available));
    }
}

void CloudStorageFileDownload::OnProgress(int32_t percent)
{
    int32_t known = m_progress.load();
    while (percent > known)
        if (m_progress.compare_exchange_weak(known, percent)) {
            NotifyEvent(DownloadEvent::DownloadProgress);
            return;
        }
}

void CloudStorageFileDownload::OnFinished()
{
    if (m_file.expired())
        return;
    int32_t known = m_progress.load();
    while (known < 100 && !m_progress.compare_exchange_weak(known, 100)) {
    }
    NotifyEvent(DownloadEvent::DownloadFinished);
}

void CloudStorageFileDownload::OnCanceled()
{
    if (m_file.expired())
        return;
    m_progress = 0;
    NotifyEvent(DownloadEvent::DownloadCanceled);
}

void CloudStorageFileDownload::NotifyEvent(DownloadEvent event)
{
    const auto file = m_file.lock();
    EventCallback callback;
    {
        std::lock_guard lock(m_callbackLock);
        callback = m_callback;
    }
    if (callback && file)
        callback(file->GetID(), event);
}

} // namespace rddatatransceiver::CloudStorage
