// The controller of the files that meeting participants share from their cloud storage: it
// keeps the own picks and the lists other participants announce (commands 88 and 89), applies
// the file box's rules of visibility, rights and the session's file limit, and downloads a file
// through a download object of its factory. Observed by the file-box widget like the meeting
// file controller.
//
// All state lives on the main thread; received lists, download events and hub events go there
// with a strong reference, and callbacks handed out hold weak references.
#pragma once

#include "core/LogRepeatLimiter.h"
#include "data/CloudFileInfo.h"
#include "data/CloudStorageFileDownload.h"
#include "data/FileInfoUpdateNotifier.h"
#include "data/IFileShareController.h"
#include "session/CEventHub.h"

#include <boost/signals2/connection.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace rdshared {
class CParticipantManager;
}

namespace rddatatransceiver::CloudStorage {

class CloudStorageFileInfo;
class CloudStorageFileInfoTransceiver;

class CloudStorageFileController : public FileSharing::IFileShareController,
                                   public FileSharing::FileInfoUpdateNotifier,
                                   public rdshared::IEventHandler,
                                   public std::enable_shared_from_this<CloudStorageFileController> {
public:
    CloudStorageFileController();
    ~CloudStorageFileController() override;

    void Init(const std::weak_ptr<rdshared::CConnectParam>& session);
    void InitCloudStorageFileTransceiver();
    std::shared_ptr<CloudStorageFileInfoTransceiver> GetFileInfoTransceiver();
    void SetDownloadFactory(const std::shared_ptr<ICloudStorageFileDownloadFactory>& factory);
    void SetAccessManager(const std::shared_ptr<ICloudStorageAccessManager>& manager);
    bool HasAccessManager() const;
    void RequestCloudStorageAuthentications(ICloudStorageAccessManager::Callback callback);
    void SaveCloudStorageAuthentication(const CloudStorageAuthentication& connection,
                                        ICloudStorageAccessManager::Callback callback);

    // The picker's files, on the main thread; records already shared are taken out of `records`.
    void AddCloudFiles(std::list<CloudFileInfo>& records);
    void RefreshFileVisibility();
    void OnCloudFilesReceived(const std::vector<CloudFileInfo>& records, const rdhelper::ParticipantIdentifier& sender);
    void OnDownloadEvent(uint32_t fileId, DownloadEvent event);

    std::vector<std::shared_ptr<FileSharing::FSFileInfo>> GetFileInfos() override;
    std::shared_ptr<FileSharing::FSFileInfo> GetFileInfo(uint32_t fileId) override;
    int32_t GetProgress(uint32_t fileId) override;
    std::wstring GetParticipantName(const rdhelper::ParticipantIdentifier& participant) override;
    FileSharing::FileInfoOptions GetFileOptions(uint32_t fileId) override;
    void StopSharing(uint32_t fileId) override;
    void DoStartDownload(uint32_t fileId, const std::filesystem::path& folder, bool overwrite) override;
    void CancelDownload(uint32_t fileId) override;
    void HandleEvent(rdshared::eEventType type, const std::shared_ptr<rdshared::CEventProperties>& properties) override;

private:
    std::shared_ptr<rdshared::CParticipantManager> Participants() const;
    rdhelper::ParticipantIdentifier OwnId() const;
    std::weak_ptr<FileSharing::IFileShareController> WeakSelf();
    std::shared_ptr<CloudStorageFileInfo> Stored(uint32_t fileId) const;

    void ReceiveOnMainThread(const std::vector<CloudFileInfo>& records, const rdhelper::ParticipantIdentifier& sender);
    void DownloadEventOnMainThread(uint32_t fileId, DownloadEvent event);
    void OnHubEvent(rdshared::eEventType type, const std::shared_ptr<rdshared::CEventProperties>& properties);
    void AddFile(const std::shared_ptr<CloudStorageFileInfo>& file);
    void RemoveFile(uint32_t fileId);
    void SendFileList();
    void SendFileListTo(const rdhelper::ParticipantIdentifier& participant);
    std::list<std::shared_ptr<CloudStorageFileInfo>> OwnFiles() const;
    void UpdateOwnCount();

    bool HasGeneralFileRight() const;
    bool IsFileVisible(const CloudStorageFileInfo& file) const;

    std::map<uint32_t, std::shared_ptr<CloudStorageFileInfo>> m_files;
    // The refusals of a participant's lists, which a participant can send again and again.
    rdhelper::LogRepeatLimiter m_refusals{[] { return std::wstring(L"CloudFileDownload"); }};
    std::map<uint32_t, std::shared_ptr<CloudStorageFileDownload>> m_downloads;
    std::shared_ptr<ICloudStorageFileDownloadFactory> m_factory;
    // Set on the main thread; the file box asks from any thread.
    mutable std::mutex m_accessManagerLock;
    std::shared_ptr<ICloudStorageAccessManager> m_accessManager;
    mutable std::mutex m_transceiverLock;
    std::shared_ptr<CloudStorageFileInfoTransceiver> m_transceiver;
    // The own shared files, for the session's limit; read on any thread.
    std::atomic<int> m_ownCount{0};
    boost::signals2::scoped_connection m_fileCountConnection;
};

} // namespace rddatatransceiver::CloudStorage
