// The two faces of the controlling side's classic file transfer towards its window: the
// operations the window calls on the client thread, and the status handler through which the
// thread reports the session's state, progress and errors and asks the user's decisions. The
// window implements the status handler; the classic feature hands the window the thread as its
// operation handler.
#pragma once

#include "data/ParticipantOptionsClassicalFileTransfer.h"
#include "session/CFileManager.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rddatatransceiver {

// Every operation takes first a wide string that the window leaves empty and the thread ignores;
// each returns whether its request went to the partner.
class IClassicalFileTransferOperationHandlerClient {
public:
    virtual ~IClassicalFileTransferOperationHandlerClient() = default;

    // Lists a folder of the partner; the empty folder asks for its roots.
    virtual bool GetDirectory(const std::wstring& unused, const std::string& folder) = 0;
    virtual bool Upload(const std::wstring& unused, const std::string& localBaseFolder,
                        const std::string& partnerTargetFolder, const std::vector<std::string>& names) = 0;
    // Receives the chosen names of the partner's base folder into the local target folder.
    virtual bool Download(const std::wstring& unused, const std::string& partnerBaseFolder,
                          const std::string& localTargetFolder, const std::vector<std::string>& names) = 0;
    virtual bool CreateFolder(const std::wstring& unused, const std::string& path) = 0;
    virtual bool Delete(const std::wstring& unused, const std::string& folder,
                        const std::vector<std::string>& names) = 0;
    virtual bool Rename(const std::wstring& unused, const std::string& folder, const std::wstring& oldName,
                        const std::wstring& newName) = 0;
    // Cancels what runs and tells the partner that the window stopped the transfer.
    virtual bool Stop() = 0;
    // Cancels the running transfer as a whole.
    virtual bool Abort() = 0;
};

enum class MessageType : int32_t {
    LogLine = 0,
    ErrorMessage = 2,
};

// Called on the client thread: notifications return at once, questions return the user's answer.
class IClassicalFileTransferStatusHandlerClient : public IClassicalFileTransferStatusHandlerBase {
public:
    enum StopReason : int32_t { StopReasonUnknown = 0, StopReasonPartner = 1, StopReasonUser = 2 };
    enum StateWhenEnded : int32_t { EndedDownload = 1, EndedUpload = 2 };
    enum LocalFileError : int32_t { OpenFailed = 0, ReadFailed = 1, WriteFailed = 2 };

    using Records = std::shared_ptr<const std::vector<rdclientbase::WIN32_FIND_DATAW>>;
    using DriveTypes = std::shared_ptr<const std::vector<uint32_t>>;

    ~IClassicalFileTransferStatusHandlerClient() override = default;

    // A line for the transfer log (LogLine) or an error for the user; `detail` is the operation
    // a denial names, else 0.
    virtual void AddLog(const std::wstring& text, MessageType kind, int32_t detail) = 0;
    virtual void SetRemoteBusy(bool busy) = 0;
    virtual void SessionEnded(StopReason reason) = 0;
    virtual void DownloadStarted() = 0;
    virtual void UploadStarted() = 0;
    virtual void TransferEnded(StateWhenEnded direction) = 0;
    // For a download `firstSize` is the file's size and `secondSize` the bytes present locally.
    virtual void UpdateProgress(uint32_t fileNumber, const std::wstring& name, uint64_t firstSize,
                                uint64_t secondSize, const std::wstring& folder, uint64_t bytesMoved) = 0;
    // `count` records of the listed folder (empty for the partner's roots); no records when the
    // listing was refused.
    virtual void DirectoryReceived(Records records, uint32_t count, const std::wstring& folder,
                                   DriveTypes driveTypes) = 0;
    virtual void UpdateTotals(uint32_t files, uint64_t bytes) = 0;
    virtual void NewFolderResult(const std::wstring& path, uint32_t error) = 0;
    virtual void RenameFinished() = 0;
    virtual void DeleteStarted() = 0;
    virtual void DeleteFinished() = 0;
    virtual void ItemDeleted(const std::wstring& path, uint32_t error) = 0;
    // A file that exists here and differs: replace, skip or cancel (a ResumeType of the wire).
    virtual uint32_t AskFileExists(const std::wstring& name, uint64_t partnerSize, uint64_t localSize,
                                   const std::wstring& partnerDate, const std::wstring& localDate,
                                   const std::wstring& remoteFolder, const std::wstring& localFolder) = 0;
    virtual uint32_t AskLocalFileError(LocalFileError kind, const std::wstring& name, const std::wstring& folder,
                                       int32_t errorNumber, bool flag) = 0;
    virtual uint32_t AskRemoteError(const std::wstring& path, const std::wstring& folder, uint32_t code,
                                    uint32_t detail) = 0;
    virtual void RemoteRootEmpty() = 0;
};

} // namespace rddatatransceiver
