// The controller behind a meeting's file box: keeps the files the participants share through the
// session's file-box instance, decides which the own participant sees and may act on, starts and
// cancels downloads, follows their progress, and tells the file-box widget of every change through
// its notifier. The data-transceiver manager owns one per session set-up.
//
// All state lives on the main thread: the widget calls there, and the instance's file events, the
// hub's events and ResetFiles are queued there with a strong reference. Callbacks handed out hold
// weak references only.
#pragma once

#include "data/FileInfoUpdateNotifier.h"
#include "data/IFileShareController.h"
#include "session/CEventHub.h"

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace rddatatransceiver {
class DataTransceiverManager;
class IDataTransceiverInstanceFileBox;
class LegacyFileEventObject;
class LegacyFileInfo;
} // namespace rddatatransceiver

namespace rdshared {
class CParticipantManager;
}

namespace rddatatransceiver::FileSharing {

class FileInfoWrapper;

class DTFileController : public IFileShareController,
                         public FileInfoUpdateNotifier,
                         public rdshared::IEventHandler,
                         public std::enable_shared_from_this<DTFileController> {
public:
    // The instance's request mode for a download whose conflicts this side settled.
    static constexpr int32_t kRequestSettled = 3;

    explicit DTFileController(std::weak_ptr<DataTransceiverManager> manager);
    ~DTFileController() override;

    void Init(const std::weak_ptr<rdshared::CConnectParam>& session);
    // On the main thread.
    void InitDataTransceiver();
    // Paths already in the list are taken out of `paths` and not shared again.
    void ShareFiles(std::list<std::filesystem::path>& paths);
    std::wstring GetMaxFileSizeText();
    void ResetFiles();
    // The instance's callback; always 0.
    uint32_t HandleFileEvent(const LegacyFileEventObject& event);

    std::vector<std::shared_ptr<FSFileInfo>> GetFileInfos() override;
    std::shared_ptr<FSFileInfo> GetFileInfo(uint32_t fileId) override;
    int32_t GetProgress(uint32_t fileId) override;
    std::wstring GetParticipantName(const rdhelper::ParticipantIdentifier& participant) override;
    FileInfoOptions GetFileOptions(uint32_t fileId) override;
    void StopSharing(uint32_t fileId) override;
    void DoStartDownload(uint32_t fileId, const std::filesystem::path& folder, bool overwrite) override;
    void CancelDownload(uint32_t fileId) override;
    void HandleEvent(rdshared::eEventType type, const std::shared_ptr<rdshared::CEventProperties>& properties) override;

private:
    struct TransferProgress {
        uint64_t total = 0;
        uint64_t received = 0;
    };

    std::shared_ptr<rdshared::CParticipantManager> Participants() const;
    std::shared_ptr<IDataTransceiverInstanceFileBox> Instance() const;
    rdhelper::ParticipantIdentifier OwnId() const;
    std::weak_ptr<IFileShareController> WeakSelf();

    void OnFileEvent(const LegacyFileEventObject& event);
    void OnFileListChanged(const rdhelper::ParticipantIdentifier& owner);
    void AddFile(const LegacyFileInfo& record);
    void UpdateFile(const LegacyFileInfo& record);
    void RemoveFile(uint32_t fileId);
    void OnTransferEvent(const LegacyFileEventObject& event);
    void ReportForTransceiverFile(uint32_t transceiverFileId, FSFileInfoEvent report);
    void OnHubEvent(rdshared::eEventType type, const std::shared_ptr<rdshared::CEventProperties>& properties);
    void OnRightsChanged(uint32_t rights);
    void RefreshFileVisibility();
    void DropAllFiles();

    bool HasGeneralFileRight() const;
    bool IsFileVisible(const FileInfoWrapper& file) const;
    std::shared_ptr<FileInfoWrapper> Stored(uint32_t fileId) const;

    std::weak_ptr<DataTransceiverManager> m_manager;
    std::map<uint32_t, std::shared_ptr<FileInfoWrapper>> m_files;
    std::map<uint32_t, TransferProgress> m_progress;
    std::map<uint32_t, uint32_t> m_transceiverIndex;
    // Read by the file-count slot on any thread.
    mutable std::mutex m_instanceLock;
    std::shared_ptr<IDataTransceiverInstanceFileBox> m_instance;
    boost::signals2::scoped_connection m_fileCountConnection;
};

} // namespace rddatatransceiver::FileSharing
