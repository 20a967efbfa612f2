// The controlled side of a classic file transfer: one thread per partner that takes the partner's
// commands from its queue, checks each against the command types it expects now, applies the
// partner's file-transfer rights and answers; every step of interest becomes a line of the host's
// file-transfer log. The partner browses folder by folder (FileTransferServerThreadList.cpp).
// Files go to the partner one package in flight at a time (sending, in
// FileTransferServerThreadSend.cpp): a download search walks the requested names and waits on the
// transfer event for each file while this thread sends its packages; a sum search reports the
// totals.
//
// The file being sent belongs to the download search's thread until it offers the file to the
// partner, then to this thread until this thread releases the search with the transfer event;
// m_SendLock guards the hand-over and everything the two threads share about the current file.
#pragma once

#include "core/BCommand.h"
#include "core/CEvent.h"
#include "data/FileTransferClientThreadTargetFolder.h"
#include "data/FileTransferThread.h"
#include "data/FileTransferServerThreadLog.h"
#include "session/CFileHandle.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace rdshared {
class CPseudoSocket;
}

namespace rddatatransceiver {

class CRecursiveFindFile;
namespace ftfolders {
class DeleteWalk;
}

class CFileTransferThreadServer : public CFileTransferThread {
public:
    // The confirmation mode.
    static constexpr int ModeWithoutAsking = 1;
    static constexpr int ModeRightsUnknown = 3;
    static constexpr int ModeAskHost = 4;
    static constexpr uint32_t kMaxHostRefusals = 3;

    // The normal state set: what an idle session accepts.
    static constexpr uint32_t kNormalStates[] = {201, 202, 203, 211, 212, 213, 253, 254, 255};

    // The host log's texts.
    static constexpr const wchar_t* kTextServerStart = L"IDS_FT_SRV_MSG_SERVER_START";
    static constexpr const wchar_t* kTextServerEnd = L"IDS_FT_SRV_MSG_SERVER_END";
    static constexpr const wchar_t* kTextAllowed = L"IDS_FT_SRV_MSG_ALLOWED";
    static constexpr const wchar_t* kTextDenied = L"IDS_FT_SRV_MSG_DENIED";
    static constexpr const wchar_t* kTextInvalidPath = L"IDS_FT_SRV_MSG_ERROR_INVALID_PATH";
    static constexpr const wchar_t* kTextProcessTransfer = L"IDS_FT_SRV_MSG_PROCESS_FT";
    static constexpr const wchar_t* kTextProcessFinished = L"IDS_FT_SRV_MSG_PROCESS_FINISHED";
    static constexpr const wchar_t* kTextSendFile = L"IDS_FT_SRV_MSG_SEND_FILE";
    static constexpr const wchar_t* kTextAbort = L"IDS_FT_SRV_MSG_ABORT_FT";
    static constexpr const wchar_t* kTextFolderChanged = L"IDS_FT_SRV_MSG_FOLDER_CHANGED";
    static constexpr const wchar_t* kTextGetFolderError = L"IDS_FT_SRV_MSG_ERROR_GET_FOLDER";
    static constexpr const wchar_t* kTextRoots = L"IDS_FT_STRING_ROOTS";

    // The longest partner text (a name, a path) that a log line holds.
    static constexpr std::size_t kMaxLogField = 512;
    // The most names one send request may hold.
    static constexpr std::size_t kMaxSendNames = 10000;
    // The most entries one listing holds; a bigger folder's listing is cut.
    static constexpr std::size_t kMaxListingEntries = 65536;

    // Reads the partner's name and the file-transfer access value at construction; the thread is
    // started by StartThread.
    explicit CFileTransferThreadServer(std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options);
    ~CFileTransferThreadServer() override;

    void StartThread();

    // Adds the server's sequence number (0 first) and sends with send class 136.
    bool SendCommand(rdhelper::BCommand& command) override;
    bool SendError(uint32_t code, uint32_t systemError);
    bool SendError(uint32_t code, uint32_t systemError, const std::wstring& path);
    void SetStateNormal();
    void SetMultipleSessions(bool multiple);

    // "- " and the text, the partner's name in brackets while several sessions run, to the host log.
    // `key` names the text's kind, for the limit on the host's lines in the process log.
    void AddLogLine(const wchar_t* key, const std::wstring& text, int level);
    // The localised text of the key with its placeholders filled, to AddLogLine at level 0.
    void AddLogLineFormatted(const std::wstring& key, const std::wstring& first, const std::wstring& second);

    // The refusal of a session request that no thread serves (245 = 2, 0 = 2, 7 = 1), sent past
    // the envelope of the factory.
    static bool SendSessionStartFailedReply(const std::shared_ptr<rdshared::CPseudoSocket>& sender);

    // The folders under which the partner's new folder, rename and delete may act; by default the
    // roots that the listing shows. A path that resolves outside them is refused.
    void SetPartnerRoots(std::vector<std::string> roots);
    std::vector<std::string> GetPartnerRoots() const;

    int GetConfirmationMode() const { return m_ConfirmationMode.load(); }
    bool AreOperationsAllowed() const { return m_OperationsAllowed.load(); }

protected:
    void threadRun() override;

private:
    using SearchPointer = std::shared_ptr<CRecursiveFindFile>;
    using StatusHandlerServer = IClassicalFileTransferStatusHandlerServer;
    static constexpr int kLogInformation = StatusHandlerServer::LogInformation;
    static constexpr int kLogError = StatusHandlerServer::LogError;

    void Dispatch(const std::shared_ptr<rdhelper::BCommand>& command);
    void HandleSessionRequest(const rdhelper::BCommand& command);
    void RequestEndSession();
    // The file-transfer access value of the session's access control; -1 without a session.
    int ReadFileTransferAccess() const;
    std::shared_ptr<IClassicalFileTransferStatusHandlerServer> StatusHandler() const;
    // Whether the operation may run: the confirmation mode, the host's answer where it is asked.
    // A refusal is sent as error 2 with the operation.
    bool CheckRights(uint32_t action, const std::function<int(IClassicalFileTransferStatusHandlerServer&)>& confirm);
    // What the partner's text may show of itself in a log line.
    static std::wstring Field(const std::wstring& text);

    // Listing (FileTransferServerThreadList.cpp).
    void HandleGetDir(const rdhelper::BCommand& command);
    // Lists the folder (relative to the current folder) or, for an empty path, the roots; the
    // path becomes the folder listed. False with `error` 0 when the folder could not be read to
    // its end.
    bool OnTransfer_GetDir(std::string& path, std::vector<WIN32_FIND_DATAW>& records, uint32_t& error);

    // New folder, rename and delete (FileTransferServerThreadFolders.cpp).
    void HandleNewFolder(const rdhelper::BCommand& command);
    void HandleRename(const rdhelper::BCommand& command);
    void HandleDelete(const rdhelper::BCommand& command);
    // Error 2 with the operation for a path that a folder operation may not touch.
    void RefusePath(uint32_t action, int systemError, const std::wstring& path);
    // Stops the running delete search and waits for its end.
    void DropDeleteSearch();
    void OnFindStart_DeleteThread();
    void OnFindFile_DeleteThread(ftfolders::DeleteWalk& walk, const std::string& path);
    void OnDirectoryFound_DeleteThread(ftfolders::DeleteWalk& walk, const std::string& path);
    void OnFindEnd_DeleteThread(int32_t result);
    void OnFindError_DeleteThread(int32_t error);
    void SendDeleteStatus(uint32_t status, uint32_t code, const std::string* path, bool folder, const wchar_t* where);

    // Sending files (FileTransferServerThreadSend.cpp).
    // The names of a send or delete request; none when it names none, after the state is set
    // back and the partner told.
    std::vector<std::string> RequestedNames(const rdhelper::BCommand& command);
    void HandleSendFiles(const rdhelper::BCommand& command);
    bool ProcessDownloadFileTransferCommands(const rdhelper::BCommand& command);
    void HandleNewFileAnswer(const rdhelper::BCommand& command);
    void HandlePackageAcknowledgement(const rdhelper::BCommand& command);
    // Reads and sends the next package; m_SendLock held, the file with this thread.
    bool SendFileChunk(bool restart);
    // Sends a package of `length` bytes of the package buffer; m_SendLock held.
    bool SendPackage(bool restart, uint32_t length);
    void StopDownload(bool abortAll, bool log);
    bool SendFileSum(uint64_t totalBytes, uint32_t count, bool final);
    // Gives the download search its next step (1 go on, 4 stop); m_SendLock held.
    void ReleaseDownloadSearch(int32_t value);
    // Brings a running download search to its end and waits for it, as the send's end and a new
    // send need.
    void EndDownloadSearch();
    void DropSumSearch();

    void OnFindStart_SumThread(CRecursiveFindFile& search);
    void OnFindFile_SumThread(CRecursiveFindFile& search, const std::string& path, const uint64_t& size, bool& cancel);
    void OnFindEnd_SumThread(CRecursiveFindFile& search, int32_t result);
    void OnFindStart_DownloadThread(CRecursiveFindFile& search);
    void OnFindFile_DownloadThread(CRecursiveFindFile& search, const std::string& path, const uint64_t& size,
                                   bool& cancel);
    void OnDirectoryFound_DownloadThread(CRecursiveFindFile& search, const std::string& path, bool& cancel);
    void OnFindEnd_DownloadThread(CRecursiveFindFile& search, int32_t result);
    void OnFindError_DownloadThread(CRecursiveFindFile& search, int32_t& error);

    // Receiving files (FileTransferServerThreadReceive.cpp).
    void HandleReceiveFiles(const rdhelper::BCommand& command);
    bool ProcessUploadFileTransferCommands(const rdhelper::BCommand& command);
    void ReceiveNewFile(const rdhelper::BCommand& command);
    void ReceivePackage(const rdhelper::BCommand& command);
    void ReceiveFolder(const rdhelper::BCommand& command);
    void ReceivePartnerError(const rdhelper::BCommand& command);
    // Sends the query and waits for the partner's answer, which replaces it; false when there is
    // none (the send failed, the session ends, or an abort or end came instead).
    bool SendUploadQuery(rdhelper::BCommand& query);
    void StopUpload(bool stop, bool log);
    // No package is taken until the partner announces its next file.
    void AwaitNewFile();
    // A skip, skip-all or ignore answer ends the file (the last two the whole upload); false for
    // any other answer.
    bool EndFileOnAnswer(uint32_t answer);
    void CloseReceivedFile(bool setTime);
    // The folder and the name of a partner's path below the confirmed folder; none when it leads
    // elsewhere.
    std::optional<std::pair<std::string, std::string>> ReceivedPathParts(const std::wstring& path,
                                                                         bool folderOnly) const;
    void RefuseReceivedPath(const std::wstring& path);

    // The folder of the last listing; relative listing requests start from it.
    std::string m_CurrentFolder;
    // Set up at construction.
    const std::wstring m_PartnerName;
    const std::weak_ptr<IClassicalFileTransferStatusHandlerServer> m_StatusHandler;
    std::atomic<bool> m_OperationsAllowed{true};
    // The host's "allow all" holds for the operation it was asked about, not for the others.
    std::set<uint32_t> m_ActionsAllowedWithoutAsking;
    // Questions the host refused: past kMaxHostRefusals a request is refused without asking, so
    // that a partner cannot put one question after another to the host.
    uint32_t m_HostRefusals = 0;
    std::atomic<int> m_ConfirmationMode{ModeRightsUnknown};
    std::atomic<bool> m_MultipleSessions{false};
    FileTransferSequence m_Sequence = FileTransferSequence::ForServer();
    // Held by StartThread until the thread object is stored.
    std::mutex m_StartMutex;
    mutable std::mutex m_RootsLock;
    std::vector<std::string> m_PartnerRoots;

    // The names of the current send, as both of its searches walk them.
    std::vector<std::string> m_SendNames;
    // Owned by this thread: created, replaced and dropped only here.
    SearchPointer m_SumSearch;
    SearchPointer m_DownloadSearch;
    SearchPointer m_DeleteSearch;
    // Auto reset: 1 the download search goes on with its next entry, 4 it stops.
    const std::shared_ptr<rdhelper::CEvent> m_TransferEvent = std::make_shared<rdhelper::CEvent>(true);

    // Of the sum search's thread alone.
    uint64_t m_TotalSize = 0;
    uint32_t m_TotalCount = 0;

    std::mutex m_SendLock;
    // The following under m_SendLock.
    rdclientbase::CFileHandle m_File;
    std::string m_FilePath;
    uint32_t m_FileIndex = 0;
    uint64_t m_FileSize = 0;
    // The download search has offered the current file (or its error) and waits for this thread:
    // only then does this thread touch the file or release the search.
    bool m_SearchWaiting = false;
    // A package was sent and its acknowledgement has not arrived.
    bool m_PackageInFlight = false;
    // Shared with the package commands that carry it, so a package is read into it and sent without a copy.
    std::shared_ptr<uint8_t[]> m_PackageBuffer;

    // Of the receive, on this thread alone: the folder the host confirmed (as the partner named it,
    // and opened), the file being written and what its announcement said.
    DownloadTargetFolder m_ReceiveFolder;
    std::string m_ReceiveBase;
    // The names the request gave (and the host was shown): what the upload may write below its
    // folder, each the first level of a path there.
    std::set<std::string> m_ReceiveNames;
    DownloadFile m_ReceiveFile;
    std::wstring m_ReceivePath;
    int64_t m_UploadFileTime = 0;
    uint64_t m_ReceiveSize = 0;
    uint64_t m_ReceiveLength = 0;
    // An abort or end of the session that came instead of a query's answer, dispatched after it.
    std::shared_ptr<rdhelper::BCommand> m_AfterQuery;
};

// A partner's classic file-transfer session on the controlled side: the server thread, started at
// construction.
class DataTransceiverServerInstanceClassicalFileTransfer {
public:
    explicit DataTransceiverServerInstanceClassicalFileTransfer(
        std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options);

    // Queues the command for the server when it comes from this instance's partner.
    bool HandleCommand(const std::shared_ptr<rdhelper::BCommand>& command);
    // True while the server's thread has not ended.
    bool IsActive() const;
    void SetMultipleSessions(bool multiple);
    const std::shared_ptr<CFileTransferThreadServer>& GetServer() const { return m_Server; }

private:
    std::shared_ptr<CFileTransferThreadServer> m_Server;
};

} // namespace rddatatransceiver
