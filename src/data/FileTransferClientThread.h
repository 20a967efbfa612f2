// The controlling side of the classic file transfer: a thread that opens the file-transfer
// session with the partner, then handles the partner's commands one at a time while the window
// drives it through its operations (listing the partner's folders, receiving files into a local
// folder). Everything it learns goes to the window's status handler. Made by the classic
// feature's client instance, which starts it at once and releases it when the window closes.
#pragma once

#include "data/FileTransferClientThreadInterfaces.h"
#include "data/FileTransferCommands.h"
#include "data/FileTransferClientThreadTargetFolder.h"
#include "data/FileTransferThread.h"
#include "core/CEvent.h"
#include "session/CFileManager.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace rdhelper {
class BCommand;
}

namespace rddatatransceiver {

class CRecursiveFindFile;
class ParticipantOptionsClassicalFileTransfer;

class CFileTransferThreadClient : public CFileTransferThread, public IClassicalFileTransferOperationHandlerClient {
public:
    // The partner platform that is compared by file length alone.
    static constexpr uint32_t kPlatformCompareByLength = 5;

    static std::shared_ptr<CFileTransferThreadClient>
    Create(std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options);
    ~CFileTransferThreadClient() override;

    // Starts the thread; once.
    void Start();

    bool SendCommand(rdhelper::BCommand& command) override;

    bool GetDirectory(const std::wstring& unused, const std::string& folder) override;
    bool Upload(const std::wstring& unused, const std::string& localBaseFolder, const std::string& partnerTargetFolder,
                const std::vector<std::string>& names) override;
    bool Download(const std::wstring& unused, const std::string& partnerBaseFolder,
                  const std::string& localTargetFolder, const std::vector<std::string>& names) override;
    bool CreateFolder(const std::wstring& unused, const std::string& path) override;
    bool Delete(const std::wstring& unused, const std::string& folder, const std::vector<std::string>& names) override;
    bool Rename(const std::wstring& unused, const std::string& folder, const std::wstring& oldName,
                const std::wstring& newName) override;
    bool Stop() override;
    bool Abort() override;

protected:
    explicit CFileTransferThreadClient(std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options);
    void threadRun() override;

private:
    enum class Scope { CurrentFile, WholeTransfer };

    std::shared_ptr<IClassicalFileTransferStatusHandlerClient> Window() const;
    // The permission of the window's requests; the state mutex is held by the caller.
    bool MayStartRequest(bool alsoWithoutListing);

    void RunLoop();
    void Dispatch(const std::shared_ptr<rdhelper::BCommand>& command);
    bool InitiateSession();
    void ResetToIdle();
    void HandleSessionReply(const rdhelper::BCommand& command);
    void HandleError(const rdhelper::BCommand& command);
    void HandleEndSession(const rdhelper::BCommand& command);
    bool CancelTransfer(Scope scope, bool withAbort);
    void HandleDirectoryReply(const rdhelper::BCommand& command);

    // Replies to the folder operations (FileTransferClientThreadFolders.cpp).
    // Whether the command answered a pending new folder.
    bool HandleNewFolderReply(const rdhelper::BCommand& command);
    void HandleRenameReply(const rdhelper::BCommand& command);
    void HandleDeleteStatus(const rdhelper::BCommand& command);

    // The download (FileTransferClientThreadDownload.cpp).
    bool ProcessDownloadFileTransferCommands(const rdhelper::BCommand& command);
    void DownloadBegins();
    void DownloadFileCount(const rdhelper::BCommand& command);
    void DownloadNewDirectory(const rdhelper::BCommand& command);
    void DownloadNewFile(const rdhelper::BCommand& command);
    void DownloadPackage(const rdhelper::BCommand& command);
    void DownloadEnds();
    void DownloadError(const rdhelper::BCommand& command);
    void DownloadAborted();
    // The local folder of a partner folder below the source base; none when refused.
    std::optional<std::string> RelativeFolderOf(const std::string& partnerFolder) const;
    uint32_t DecideAboutExistingFile(const DownloadTargetFolder::ExistingFile& existing, bool& stopped);
    void CloseCurrentFile(bool setTime);
    void SkipOfferedFile();
    void ReportProgress();
    void ReportTotals();
    void AddLog(const std::wstring& text, MessageType kind, int32_t detail);

    // The upload (FileTransferClientThreadUpload.cpp).
    bool ProcessUploadFileTransferCommands(const rdhelper::BCommand& command);
    void UploadAccepted();
    void UploadPartnerError(const rdhelper::BCommand& command);
    void UploadPartnerReady(const rdhelper::BCommand& command);
    void UploadPackageAcknowledged();
    void UploadEnds();
    bool SendFileChunk();
    // Asks the user about a file that could not be read; `current` (m_CurrentLock) is let go
    // during the question.
    void HandleReadError(std::unique_lock<std::recursive_mutex>& current);
    // Lets the upload search go on with its next file (or end, with `stop`).
    void ReleaseUploadSearch(bool stop);
    // Stops both searches of the upload without waiting, and lets a waiting upload search end.
    void StopUploadSearches();
    // Joins the searches of an earlier upload (never on their threads).
    void DropUploadSearches();
    std::string RemoteFolderOf(const std::string& localFolder) const;
    void OnFindFile_SumThread(const uint64_t& size);
    void OnFindEnd_SumThread();
    void OnFindStart_UploadThread(CRecursiveFindFile& search);
    void OnFileFound_UploadThread(CRecursiveFindFile& search, const std::string& path, const uint64_t& size,
                                  bool& cancel);
    void OnDirectoryFound_UploadThread(CRecursiveFindFile& search, const std::string& path);
    void OnFindEnd_UploadThread(CRecursiveFindFile& search);
    void ReportUploadTotals();

    FileTransferSequence m_Sequence = FileTransferSequence::ForClient();

    // What the window's requests and the thread's handlers share beside the state set: the
    // transfer's folders, the current file and its counters. Taken before the state mutex.
    mutable std::recursive_mutex m_CurrentLock;
    uint32_t m_CurrentFileNumber = 0;
    std::string m_CurrentFileName;
    std::string m_CurrentLocalFolder;
    std::string m_CurrentRemoteFolder;
    std::string m_CurrentRelativeFolder;
    rdclientbase::WIN32_FIND_DATAW m_PartnerRecord{};
    rdclientbase::WIN32_FIND_DATAW m_LocalRecord{};
    uint64_t m_FirstSize = 0;
    uint64_t m_SecondSize = 0;
    uint64_t m_StartOffset = 0;
    uint64_t m_BytesMoved = 0;
    bool m_FileComplete = false;
    DownloadFile m_File;
    DownloadTargetFolder m_Target;
    int64_t m_ModificationTime = 0;
    uint32_t m_TotalFiles = 0;
    uint64_t m_TotalBytes = 0;
    std::string m_SourceBaseFolder;
    std::string m_TargetBaseFolder;
    std::vector<std::string> m_Names;

    // The upload's searches: made, replaced and joined on the window's or this thread, never on
    // their own. Under m_CurrentLock, as the upload's file and counters are.
    std::shared_ptr<CRecursiveFindFile> m_SumSearch;
    std::shared_ptr<CRecursiveFindFile> m_UploadSearch;
    // Auto reset: 1 the upload search goes on with its next file, 4 it ends.
    const std::shared_ptr<rdhelper::CEvent> m_UploadEvent = std::make_shared<rdhelper::CEvent>(true);
    UniqueFd m_UploadFile;
    uint32_t m_UploadFileCounter = 0;
    uint64_t m_UploadFileSize = 0;
    uint64_t m_UploadTotalBytes = 0;
    uint32_t m_UploadTotalFiles = 0;
    // A package was sent and its acknowledgement has not arrived.
    bool m_UploadPackageInFlight = false;
    // The current file was offered and the partner has not answered yet (under m_CurrentLock).
    bool m_OfferUnanswered = false;
    std::vector<uint8_t> m_PackageBuffer;

    std::atomic<uint32_t> m_PartnerVersion{0};
    std::mutex m_StartLock;
    // The window as the options named it at construction.
    const std::weak_ptr<IClassicalFileTransferStatusHandlerClient> m_Window;
};

} // namespace rddatatransceiver
