/*
 * Runs the client's end of the classic file transfer as a state machine. One shared set, guarded
 * by StateMutex(), holds both the command types that may arrive now and marks for running
 * operations. The thread registers its stream if needed, asks for a session, and then takes queued
 * commands one by one; Dispatch drops those the set does not name and passes the rest to a
 * handler. Requests from the window change the same set and send through SendCommand, so a reply
 * finds its type already entered. An empty set means no session, while the small idle set from
 * ResetToIdle lets new requests start. Where both locks are needed, m_CurrentLock is taken before
 * the state mutex.
 */
#include "data/FileTransferClientThread.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "core/ThreadHelpers.h"
#include "data/FileTransferClientThreadTexts.h"
#include "data/ParticipantOptionsClassicalFileTransfer.h"
#include "session/CConnectParam.h"
#include "session/CPseudoSocket.h"

#include <boost/format.hpp>

#include <chrono>
#include <ctime>

namespace rddatatransceiver {

using rdhelper::BCommand;

namespace clientthread {

// Each wait of the loop is bounded, so that a stop request is seen even without a wake-up.
constexpr auto kQueueWait = std::chrono::milliseconds(200);

// Gives null both for missing options and for a status handler that does not implement the client
// interface, so callers need a single null check.
std::shared_ptr<IClassicalFileTransferStatusHandlerClient>
WindowOf(const std::shared_ptr<ParticipantOptionsClassicalFileTransfer>& options)
{
    return options ? std::dynamic_pointer_cast<IClassicalFileTransferStatusHandlerClient>(
                         options->GetFileTransferStatusHandler())
                   : nullptr;
}

} // namespace clientthread

std::shared_ptr<CFileTransferThreadClient>
CFileTransferThreadClient::Create(std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options)
{
    // The constructor is protected, so std::make_shared could not reach it; hence the plain new.
    return std::shared_ptr<CFileTransferThreadClient>(new CFileTransferThreadClient(std::move(options)));
}

// The options are passed to the base as a copy, not moved, because WindowOf still reads them
// afterwards.
CFileTransferThreadClient::CFileTransferThreadClient(std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options)
    : CFileTransferThread(options), m_ModificationTime(std::time(nullptr)), m_Window(clientthread::WindowOf(options))
{
}

// The thread is joined here and not left to the base destructor, because threadRun uses members of
// this class that would already be destroyed by then.
CFileTransferThreadClient::~CFileTransferThreadClient()
{
    // Also releases a registration that is never answered, so that the join cannot hang.
    StopAndJoin();
    // Comes after the join, when the loop can no longer start or replace a search. The searches
    // call back into this object, so they must end while its members still exist.
    DropUploadSearches();
    CloseCurrentFile(false);
}

void CFileTransferThreadClient::Start()
{
    // threadRun takes the same lock first, so the new thread does no work until StartThread has
    // returned and this lock is released.
    std::lock_guard lock(m_StartLock);
    StartThread();
}

// The window is held weakly, so this thread does not keep a closed one alive. Callers must test
// for null and hold the returned pointer while they use it.
std::shared_ptr<IClassicalFileTransferStatusHandlerClient> CFileTransferThreadClient::Window() const
{
    return m_Window.lock();
}

void CFileTransferThreadClient::AddLog(const std::wstring& text, MessageType kind, int32_t detail)
{
    if (const auto window = Window())
        window->AddLog(text, kind, detail);
}

// Stamps the next sequence number into the caller's command before looking for the session. A
// number is therefore used up even when there is no session object and the result is false.
bool CFileTransferThreadClient::SendCommand(BCommand& command)
{
    command.SetParamU32(FTParam::SequenceNumber, m_Sequence.Next());
    const auto options = GetOptions();
    const auto socket = options ? options->GetSessionObject() : nullptr;
    if (!socket)
        return false;
    return socket->Send(command, rdshared::CPseudoSocket::SendClassSession, 1, {}, 0);
}

void CFileTransferThreadClient::threadRun()
{
    { std::lock_guard lock(m_StartLock); }
    rdhelper::LogThreadPriority(L"FileTransferClient");
    RD_LOG(rdhelper::LogLevel::Info, L"File transfer client started.");
    {
        // InitiateSession refuses to run on a set that is not empty, so whatever was left in it
        // goes first.
        std::lock_guard lock(StateMutex());
        States().clear();
    }
    const auto options = GetOptions();
    if (const auto params = options ? options->GetConnectParam().lock() : nullptr) {
        // Registration applies only to partners with registered streams; a legacy partner goes on
        // without it. If the connection parameters are already gone, both branches are skipped.
        if (!PartnerUsesRegisteredStreams()) {
            RD_LOG(rdhelper::LogLevel::Info, L"Legacy RD6 file transfer mode");
        } else if (params->ParticipantManager &&
                   !RegisterFileStream(params->ParticipantManager, options->GetParticipantId())) {
            RD_LOG(rdhelper::LogLevel::Error,
                   L"CFileTransferThreadClient::threadRun: Filestream couldn't be registered, terminate filetransfer");
            RequestStop();
        }
    }
    InitiateSession();
    RunLoop();
    // The searches are joined before the end of session goes out, so none of them can send an
    // upload command after it.
    DropUploadSearches();

    RD_LOG(rdhelper::LogLevel::Info, L"Ending Clientthread... ");
    SendEndSession(EndSession_ClientEnded);
    AddLog(fttext::Text(L"IDS_FT_MSG_CONNECTION_CLOSED"), MessageType::LogLine, 0);
    RD_LOG(rdhelper::LogLevel::Info, L"The Clientthread has ended. ");
}

void CFileTransferThreadClient::RunLoop()
{
    while (!IsStopRequested()) {
        // Returns without a command when the wait runs out; the loop then just looks at the stop
        // request again.
        const std::shared_ptr<BCommand> command = WaitForCommand(clientthread::kQueueWait);
        // Checked a second time because the stop may have come during the wait; a command fetched
        // meanwhile is dropped, not handled.
        if (IsStopRequested())
            break;
        if (command)
            Dispatch(command);
    }
}

void CFileTransferThreadClient::Dispatch(const std::shared_ptr<BCommand>& command)
{
    const uint32_t type = command->GetType();
    // The set doubles as the filter for incoming commands: a type that no request or handler has
    // entered is logged and ignored, so a late or unasked reply cannot reach a handler.
    if (!IsInState(type)) {
        RD_LOG_LIMITED(PartnerLog(), L"unexpected command", rdhelper::LogLevel::Info,
                       boost::wformat(L"CFileTransferThreadClient received an unexpected command (%1%). Ignored. "
                                      L"States are %2%") %
                           type % StatesToString(true));
        return;
    }
    // The transfer handlers get the command first and report whether they consumed it. An error or
    // abort that belongs to a running transfer can so be taken by them, and the general cases
    // below see only what they leave.
    if (ProcessDownloadFileTransferCommands(*command) || ProcessUploadFileTransferCommands(*command))
        return;
    // A pending new folder has no command type of its own in the switch, so its reply must be
    // recognised here, before the general handlers.
    if (IsInState(kStateNewFolder) && HandleNewFolderReply(*command))
        return;
    switch (type) {
    case RDCmdFT_RequestSession:
        HandleSessionReply(*command);
        break;
    case RDCmdFT_RequestGetDir:
        HandleDirectoryReply(*command);
        break;
    case RDCmdFT_RequestRename:
        HandleRenameReply(*command);
        break;
    case RDCmdFT_ReplyDeleteStatus:
        HandleDeleteStatus(*command);
        break;
    case RDCmdFT_ReplyError:
        HandleError(*command);
        break;
    case RDCmdFT_Abort:
        ResetToIdle();
        break;
    case RDCmdFT_EndSession:
        HandleEndSession(*command);
        break;
    default:
        break;
    }
}

bool CFileTransferThreadClient::InitiateSession()
{
    std::lock_guard lock(StateMutex());
    if (!States().empty()) {
        RD_LOG(rdhelper::LogLevel::Error, L"InitiateSession failed because of an empty state set that prevents a "
                                          L"session. Session already opened.");
        return false;
    }
    BCommand command = MakeCommand(RDCmdFT_RequestSession);
    command.SetParamString(FTParam::Folder, L"");
    States().insert({RDCmdFT_RequestSession, RDCmdFT_EndSession, RDCmdFT_ReplyError});
    if (SendCommand(command)) {
        if (const auto window = Window())
            window->SetRemoteBusy(true);
        return true;
    }
    // Emptied again after a failed send, so that the set does not claim a session request is
    // pending and a further attempt is not refused.
    States().clear();
    RD_LOG(rdhelper::LogLevel::Error, L"SendCommand failed while sending RDCmdFT_RequestSession.");
    return false;
}

// Leaves three entries and not an empty set: MayStartRequest reads empty as "no session" and would
// refuse every request. All operation marks are lost, so a caller that still needs one must read
// it before or enter it again. The state mutex is also taken here when the caller already holds
// it, as in CancelTransfer, so it must stay recursive.
void CFileTransferThreadClient::ResetToIdle()
{
    std::lock_guard lock(StateMutex());
    States().clear();
    States().insert({RDCmdFT_Abort, RDCmdFT_EndSession, RDCmdFT_ReplyError});
    if (const auto window = Window())
        window->SetRemoteBusy(false);
}

void CFileTransferThreadClient::HandleSessionReply(const BCommand& command)
{
    // Must come before GetDirectory: a later reset would erase the RDCmdFT_RequestGetDir entry,
    // and the first listing would be ignored as unexpected.
    ResetToIdle();
    m_PartnerVersion.store(command.GetParamU32(FTParam::Version).value);
    GetDirectory(L"", "");
    AddLog(fttext::Text(L"IDS_FT_MSG_CONNECTION_ESTABLISHED"), MessageType::LogLine, 0);
    if (const auto window = Window())
        window->SetRemoteBusy(false);
}

void CFileTransferThreadClient::HandleError(const BCommand& command)
{
    ResetToIdle();
    const uint32_t code = command.GetParamU32(FTParam::ErrorCode).value;
    const uint32_t operation = command.GetParamU32(FTParam::Reason).value;
    std::wstring text;
    int32_t detail = 0;
    if (code == RDFTError_Denied) {
        static const wchar_t* const kDenials[] = {L"IDS_FT_FILETRANSFER_DENIED", L"IDS_FT_DOWNLOAD_DENIED",
                                                  L"IDS_FT_UPLOAD_DENIED",       L"IDS_FT_DELETE_DENIED",
                                                  L"IDS_FT_RENAME_DENIED",       L"IDS_FT_NEW_FOLDER_DENIED"};
        // Operations count from 1 and the table from 0: operation 3 picks kDenials[2], the upload
        // text, while 0 or 7 falls outside and gets the text for an unknown operation.
        text = fttext::Text(operation >= 1 && operation <= 6 ? kDenials[operation - 1]
                                                             : L"IDS_FT_UNKNOWN_OPERATION_DENIED");
        detail = int32_t(operation);
        // A refused session leaves nothing to be idle in. The idle entries just set are removed,
        // after which MayStartRequest turns down the window's requests.
        if (operation == FTServerAction_Session) {
            std::lock_guard lock(StateMutex());
            States().clear();
        }
    } else if (code == RDFTError_ListFolder || code == RDFTError_EmptyFolderPath) {
        text = fttext::Text(L"IDS_FT_MSG_FOLDER_ACCESS_DENIED");
    } else if (code == RDFTError_ServerError) {
        text = fttext::Text(L"IDS_FT_MSG_SERVER_ERROR");
    } else if (code == RDFTError_FileAccess) {
        text = fttext::Format(L"IDS_FT_MSG_SYSTEM_REPORT", {L""});
    } else {
        text = fttext::Format(L"IDS_FT_MSG_SERVER_ERROR_COMMAND", {L""});
    }
    AddLog(text, MessageType::ErrorMessage, detail);
}

void CFileTransferThreadClient::HandleEndSession(const BCommand& command)
{
    ReleaseStreamRegistrationWait();
    {
        std::lock_guard lock(StateMutex());
        // With the set empty, no further request starts. The loop itself is not stopped here; it
        // runs on until a stop is requested.
        States().clear();
    }
    const uint32_t reason = command.GetParamU32(FTParam::Reason).value;
    // A reason that matches neither case below is logged and reaches the window as unknown, so the
    // window is told of the end in any case.
    IClassicalFileTransferStatusHandlerClient::StopReason mapped =
        IClassicalFileTransferStatusHandlerClient::StopReasonUnknown;
    if (reason == EndSession_ServerEnded) {
        mapped = IClassicalFileTransferStatusHandlerClient::StopReasonPartner;
    } else if (reason == EndSession_ClientEndedAlternative) {
        mapped = IClassicalFileTransferStatusHandlerClient::StopReasonUser;
    } else {
        RD_LOG_LIMITED(PartnerLog(), L"unexpected end reason", rdhelper::LogLevel::Warning,
                       boost::wformat(L"CFileTransferThreadClient::stateRequestEndSession: Unexpected end session "
                                      L"reason %1%") %
                           reason);
    }
    if (const auto window = Window())
        window->SessionEnded(mapped);
}

// Cancels the running delete, upload or download and returns false when there is none. Otherwise
// the result is that of sending the abort, or true when `withAbort` is false and nothing had to be
// sent.
bool CFileTransferThreadClient::CancelTransfer(Scope scope, bool withAbort)
{
    std::unique_lock current(m_CurrentLock);
    bool upload = false;
    bool download = false;
    std::wstring text;
    {
        std::lock_guard lock(StateMutex());
        if (!IsInState(kStateDownloading) && !IsInState(kStateUploading) && !IsInState(kStateDelete))
            return false;
        // A delete has no local file or search to clean up, so its mark is removed and the abort
        // sent at once, whatever `scope` and `withAbort` say.
        if (IsInState(kStateDelete)) {
            States().erase(kStateDelete);
            BCommand abort = MakeCommand(RDCmdFT_Abort);
            return SendCommand(abort);
        }
        // Read before ResetToIdle, which wipes both marks.
        upload = IsInState(kStateUploading);
        download = IsInState(kStateDownloading);
        if (scope == Scope::WholeTransfer)
            ResetToIdle();
        // The partner still answers a cancelled transfer with its end. This entry and the mark put
        // back below let that reply through, and the mark keeps MayStartRequest from starting
        // something new meanwhile.
        States().insert(RDCmdFT_ReplyEndFileTransfer);
        const std::wstring local = rdhelper::Utf82WString(m_CurrentLocalFolder + m_CurrentFileName);
        const std::wstring remote = rdhelper::Utf82WString(m_CurrentRemoteFolder + m_CurrentFileName);
        if (upload) {
            States().insert(kStateUploading);
            if (scope == Scope::WholeTransfer)
                text = fttext::Format(L"IDS_FT_LOG_UPLOAD_CANCELLED",
                                      {local, remote, fttext::Size(m_BytesMoved), fttext::Size(m_FirstSize)});
        }
        if (download) {
            States().insert(kStateDownloading);
            if (scope == Scope::WholeTransfer)
                text = fttext::Format(L"IDS_FT_LOG_DOWNLOAD_CANCELLED",
                                      {remote, local, fttext::Size(m_SecondSize), fttext::Size(m_FirstSize)});
        }
        // Only the current file is given up, so the partner's answer about the next one must still
        // be accepted.
        if (scope == Scope::CurrentFile)
            States().insert(RDCmdFT_ReplyNewFile);
    }
    // The text was built from the current names and counters under the locks; it is passed on only
    // after the state mutex is released.
    if (scope == Scope::WholeTransfer)
        AddLog(text, MessageType::LogLine, 0);
    CloseCurrentFile(false);
    if (upload) {
        m_UploadFile.Reset();
        // The acknowledgement of a package of the closed file is no longer awaited.
        m_UploadPackageInFlight = false;
        if (scope == Scope::WholeTransfer)
            StopUploadSearches();
    }
    // The abort goes out before the lock is let go: a stopped upload search ends with its end
    // command, which waits for this lock and must reach the partner after the abort.
    bool sent = true;
    if (withAbort) {
        BCommand abort = MakeCommand(RDCmdFT_Abort);
        abort.SetParamBool(FTParam::AbortAll, scope == Scope::WholeTransfer);
        sent = SendCommand(abort);
    }
    current.unlock();
    return sent;
}

bool CFileTransferThreadClient::Stop()
{
    // The result is ignored, since having nothing to cancel is normal here.
    CancelTransfer(Scope::WholeTransfer, true);
    // Also removes the marks CancelTransfer kept for the partner's end reply. After Abort they
    // stay until that reply is handled.
    ResetToIdle();
    BCommand stop = MakeCommand(RDCmdFT_Stop);
    return SendCommand(stop);
}

bool CFileTransferThreadClient::Abort() { return CancelTransfer(Scope::WholeTransfer, true); }

// With `alsoWithoutListing` true, a pending listing blocks the request as well. GetDirectory
// passes false, so the user can open another folder before the previous listing has arrived.
bool CFileTransferThreadClient::MayStartRequest(bool alsoWithoutListing)
{
    const auto& states = States();
    if (states.empty())
        return false;
    for (const uint32_t busy : {kStateUploading, kStateNewFolder, kStateRename, kStateDelete, kStateDownloading})
        if (states.count(busy))
            return false;
    return !alsoWithoutListing || !states.count(RDCmdFT_RequestGetDir);
}

bool CFileTransferThreadClient::GetDirectory(const std::wstring&, const std::string& folder)
{
    std::lock_guard lock(StateMutex());
    if (!MayStartRequest(false))
        return false;
    std::string asked = folder;
    // A folder is sent with a closing separator: "/home/user" becomes "/home/user/", while "/" and
    // "C:\" stay as they are. The empty string, which asks for the root, must stay empty.
    if (!asked.empty() && asked != "/" && asked != "\\" && asked.back() != '/' && asked.back() != '\\')
        asked += '/';
    States().insert(RDCmdFT_RequestGetDir);
    BCommand command = MakeCommand(RDCmdFT_RequestGetDir);
    command.SetParamString(FTParam::Folder, rdhelper::Utf82WString(asked));
    if (const auto window = Window())
        window->SetRemoteBusy(true);
    return SendCommand(command);
}

void CFileTransferThreadClient::HandleDirectoryReply(const BCommand& command)
{
    // A listing that arrives during a delete is dropped before ResetToIdle, which would otherwise
    // erase the mark of the delete.
    if (IsInState(kStateDelete))
        return;
    ResetToIdle();
    // Checked after the reset, so that a reply without the marker still ends the window's busy
    // state although its content is dropped.
    if (command.GetParamU32(FTParam::Marker).value != kProtocolMarker)
        return;
    DirectoryListing listing = GetDirectoryListing(command);
    const uint32_t length = listing.dataSize;
    // An invalid listing and an empty one go on alike: the lists are cleared so that the window
    // gets no partly read records, and it is still told the folder with a count of 0.
    if (!listing.valid || listing.records.empty()) {
        listing.records.clear();
        listing.driveTypes.clear();
        // An empty named folder is ordinary and logged as information. An empty root is treated as
        // an error, and the window hears of it separately through RemoteRootEmpty.
        if (!listing.folder.empty()) {
            if (length != 0)
                RD_LOG_LIMITED(PartnerLog(), L"invalid dir content", rdhelper::LogLevel::Error,
                               boost::wformat(L"Received new dir content, but information is invalid. Calculated items "
                                              L"count: %1% ; Received items count: %2%; Data size: %3%") %
                                   (length / kFindDataSize) % listing.announcedCount % length);
            else
                RD_LOG(rdhelper::LogLevel::Info, L"Received new dir content. Directory is empty.");
        } else {
            if (length != 0)
                RD_LOG_LIMITED(PartnerLog(), L"invalid root dir", rdhelper::LogLevel::Error,
                               boost::wformat(L"Received root dir information, but information is invalid. Calculated "
                                              L"items count: %1% ; Received items count: %2%; Data size: %3%") %
                                   (length / kFindDataSize) % listing.announcedCount % length);
            else
                RD_LOG_LIMITED(PartnerLog(), L"empty root dir", rdhelper::LogLevel::Error,
                               L"Received empty root dir information. Probably no user is logged in on the remote "
                               L"machine.");
            if (const auto window = Window())
                window->RemoteRootEmpty();
        }
    }
    const auto window = Window();
    if (!window)
        return;
    // Taken before the call because the records are moved out in its argument list, where the
    // order of evaluation is not fixed; a size read there could already be 0.
    const auto count = uint32_t(listing.records.size());
    window->DirectoryReceived(
        std::make_shared<const std::vector<rdclientbase::WIN32_FIND_DATAW>>(std::move(listing.records)), count,
        listing.folder, std::make_shared<const std::vector<uint32_t>>(std::move(listing.driveTypes)));
}

} // namespace rddatatransceiver
