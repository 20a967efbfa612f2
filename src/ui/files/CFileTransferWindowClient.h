// The logic behind a controlling session's file transfer window: it binds the window to the
// session's classic file transfer, lists the local folders (CFindFileThread) and the partner's,
// starts and follows transfers, asks the engine's questions and remembers each partner's start
// folders. The session makes one per window and holds it as CFileTransferWindowClientInterface;
// everything else holds it weakly. Engine reports arrive on the engine's thread and are handed
// to the main thread; the window is reached only through IFileTransferWindowView.
#pragma once

#include "data/FileTransferClientThreadInterfaces.h"
#include "ui/files/CFileTransferWindowClientInterface.h"
#include "ui/files/CFindFileSignal.h"
#include "ui/files/FileTableEntry.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace rdhelper {
class LogRepeatLimiter;
}

namespace rdshared {
class CConnectionHandler;
class IMessageBox;
}

namespace rdgui {

class CFileTransferProcessDialog;
class CFindFileThread;
class IFileTransferClientMediator;
class IFileTransferSheetParent;
class IFileTransferWindowView;

class CFileTransferWindowClient : public CFindFileSignal,
                                  public CFileTransferWindowClientInterface,
                                  public IFileTransferClientWindowOperations,
                                  public rddatatransceiver::IClassicalFileTransferStatusHandlerClient,
                                  public std::enable_shared_from_this<CFileTransferWindowClient> {
public:
    // The user setting that remembers each partner's last local and remote folder.
    static constexpr const wchar_t* kStartDirectoriesKey = L"FT_Start_Directories";
    // Partners whose start folders are kept; the oldest entry goes first.
    static constexpr std::size_t kMaxStartDirectories = 64;
    // Raised on the event hub when the window closes, with the session's ID in property 1000.
    static constexpr uint32_t kEventFileTransferClosed = 1043;
    static constexpr uint32_t kPropertySessionId = 1000;
    // Answers to the engine's questions.
    static constexpr uint32_t kAnswerOverwrite = 1;
    static constexpr uint32_t kAnswerSkip = 5;
    static constexpr uint32_t kAnswerCancel = 6;

    struct StartDirectories {
        std::wstring local;
        std::wstring remote;
        bool operator==(const StartDirectories&) const = default;
    };

    // The session must be alive; its connection parameters give the partner's ID.
    explicit CFileTransferWindowClient(const std::weak_ptr<rdshared::CConnectionHandler>& session);
    ~CFileTransferWindowClient() override;
    CFileTransferWindowClient(const CFileTransferWindowClient&) = delete;
    CFileTransferWindowClient& operator=(const CFileTransferWindowClient&) = delete;

    // CFileTransferWindowClientInterface
    bool InitiateSession(const rdhelper::ParticipantIdentifier& partner,
                         const std::shared_ptr<DataTransceiverManagerGUI>& manager) override;
    bool IsActive() override;
    bool HasWindow() override;
    bool IsWindowVisible() override;
    void CloseWindow() override;
    void ShowWindow() override;
    bool ConfirmAbort(bool silent) override;

    // IFileTransferClientWindowOperations
    void NavigateToRemotePath(const std::string& path) override;
    void DeleteRemoteFiles(const std::string& folder, const Names& names) override;
    void CreateRemoteDirectory(const std::string& name) override;
    void DownloadFiles(const Names& names) override;
    void UploadFiles(const Names& names) override;
    void NavigateToLocalPath(const std::string& path) override;
    void WriteToLog(const std::wstring& text) override;
    std::string GetCurrentLocalDirectory() override;
    std::string GetCurrentRemoteDirectory() override;

    // CFindFileSignal, on the search thread (the roots: on the caller's).
    void OnFileFound(const rdclientbase::WIN32_FIND_DATAW& data, const std::string& folder) override;
    void OnDirectoryFound(const rdclientbase::WIN32_FIND_DATAW& data, const std::string& folder) override;
    void OnFindStarted() override;
    void OnFindFinished(const std::string& folder, uint32_t error) override;
    void OnFindError(uint32_t* error) override;

    // IClassicalFileTransferStatusHandlerClient, on the engine's thread.
    void AddLog(const std::wstring& text, rddatatransceiver::MessageType kind, int32_t detail) override;
    void SetRemoteBusy(bool busy) override;
    void SessionEnded(StopReason reason) override;
    void DownloadStarted() override;
    void UploadStarted() override;
    void TransferEnded(StateWhenEnded direction) override;
    void UpdateProgress(uint32_t fileNumber, const std::wstring& name, uint64_t firstSize, uint64_t secondSize,
                        const std::wstring& folder, uint64_t bytesMoved) override;
    // A partner's folder longer than this is no folder of a real computer: its listing is
    // dropped, so it is neither shown nor kept as the partner's start folder.
    static constexpr std::size_t kMaxPartnerFolderLength = 4096;
    void DirectoryReceived(Records records, uint32_t count, const std::wstring& folder,
                           DriveTypes driveTypes) override;
    void UpdateTotals(uint32_t files, uint64_t bytes) override;
    void NewFolderResult(const std::wstring& path, uint32_t error) override;
    void RenameFinished() override;
    void DeleteStarted() override;
    void DeleteFinished() override;
    void ItemDeleted(const std::wstring& path, uint32_t error) override;
    uint32_t AskFileExists(const std::wstring& name, uint64_t partnerSize, uint64_t localSize,
                           const std::wstring& partnerDate, const std::wstring& localDate,
                           const std::wstring& remoteFolder, const std::wstring& localFolder) override;
    uint32_t AskLocalFileError(LocalFileError kind, const std::wstring& name, const std::wstring& folder,
                               int32_t errorNumber, bool skipAllowed) override;
    uint32_t AskRemoteError(const std::wstring& name, const std::wstring& folder, uint32_t reason,
                            uint32_t errorNumber) override;
    void RemoteRootEmpty() override;

    // Fills the remote table from a listing; main thread.
    void ShowRemoteDirectory(const std::string& folder, const Records& records, uint32_t count);

    // The start folders as FT_Start_Directories holds them, for one partner.
    static StartDirectories ReadStartDirectories(const std::vector<std::wstring>& entries, uint32_t partnerId);
    static std::vector<std::wstring> SaveStartDirectories(std::vector<std::wstring> entries, uint32_t partnerId,
                                                          const StartDirectories& folders);
    // The localised text of the key with %1%, %2%, ... replaced by the arguments.
    static std::wstring FormatText(const std::wstring& key, const std::vector<std::wstring>& arguments);
    // A window log line: "hh:mm:ss text\n" in local time.
    static std::wstring FormatLogLine(const std::wstring& text, int hour, int minute, int second);

    // A record's time of last writing, none for a record without one.
    static std::optional<int64_t> WrittenTime(const rdclientbase::WIN32_FIND_DATAW& data);
    // Table rows of a local and of a remote find-data record.
    static FileTableEntry MakeLocalEntry(const rdclientbase::WIN32_FIND_DATAW& data, const std::string& folder,
                                         bool directoryReport);
    static FileTableEntry MakeRemoteEntry(const rdclientbase::WIN32_FIND_DATAW& data);

private:
    // Runs the work on the main thread while the window exists, with a strong reference to this
    // client until it has run.
    void PostToMainThread(std::function<void()> work);
    void RunIfWindowExists(const std::function<void()>& work);
    std::shared_ptr<IFileTransferWindowView> GetWindow() const;
    std::shared_ptr<rddatatransceiver::IClassicalFileTransferOperationHandlerClient> GetOperationHandler() const;
    void ShowLocalRoots();
    void SaveStartDirectories(const std::wstring& local, const std::wstring& remote);
    StartDirectories ReadStartDirectories() const;
    // Stops the running search and waits for its thread.
    void StopSearch();
    // Under the dialog lock.
    void CloseProgressDialog();
    // At an operation's end, under the dialog lock: the dialog shows its last state and closes,
    // the window comes to the front and a requested abort is forgotten.
    void FinishProgressDialog();
    // A progress dialog titled with the partner's name; main thread.
    std::shared_ptr<CFileTransferProcessDialog> MakeProgressDialog(int32_t direction, int32_t operation);
    bool IsClosing() const;
    // On the engine's thread when a transfer starts.
    void ForgetLastTransfersAnswers();
    // The engine's start and end of a download or upload, on the main thread.
    void StartTransfer(int32_t direction);
    void EndTransfer();
    // A question in a box: texts by key, buttons by key in the order default, alternate, other,
    // miscellaneous (empty leaves one out).
    struct Question {
        std::wstring title;
        std::wstring message;
        std::vector<std::wstring> replacements;
        std::array<std::wstring, 4> buttons;
    };
    // Asks on the progress dialog while one is shown, else on the window, and returns the
    // pressed button. From another thread the main thread shows it while the caller waits;
    // closing the window answers NoButton at once, so the engine's thread never holds up a close
    // that waits for it.
    int AskInSheet(const Question& question);
    // On the main thread.
    int ShowSheet(const Question& question);
    // The progress dialog while it is shown, else the window; main thread.
    std::shared_ptr<IFileTransferSheetParent> SheetParent();
    void CancelPendingQuestions();
    // A box with one OK button, not waiting, for the application's message-box handler.
    static void ShowOkBox(const std::wstring& messageKey, const std::wstring& titleKey,
                          const std::vector<std::wstring>& replacements = {});

    std::shared_ptr<CFindFileThread> m_search;
    const std::weak_ptr<rdshared::CConnectionHandler> m_session;
    std::shared_ptr<IFileTransferWindowView> m_controller;
    std::shared_ptr<IFileTransferClientMediator> m_mediator;
    std::shared_ptr<CFileTransferProcessDialog> m_progressDialog;
    // Guards the progress dialog; recursive because a transfer's end runs inside ConfirmAbort.
    std::recursive_mutex m_dialogLock;
    bool m_closed = false;
    bool m_closing = false;
    bool m_errorOccurred = false;
    bool m_overwriteAll = false;
    bool m_abortRequested = false;
    uint32_t m_partnerId = 0;
    std::shared_ptr<rddatatransceiver::IClassicalFileTransferOperationHandlerClient> m_operationHandler;
    std::string m_currentRemoteFolder;
    std::string m_currentLocalFolder;
    // The manager whose classic file transfer holds the client thread.
    std::weak_ptr<DataTransceiverManagerGUI> m_manager;
    struct PendingQuestion;
    std::vector<std::shared_ptr<PendingQuestion>> m_pendingQuestions;

    // Guards the pointers and strings above that several threads touch (the search thread writes
    // the local folder, any thread asks for the window); never held while calling out.
    mutable std::mutex m_stateLock;
    // Guards the search pointer, briefly: the search thread drops its own search under it.
    std::mutex m_searchLock;
    // Serialises local navigations; held while an older search is stopped and joined.
    std::mutex m_navigateLock;
    // Lines the partner can repeat.
    std::unique_ptr<rdhelper::LogRepeatLimiter> m_partnerLog;
};

} // namespace rdgui
