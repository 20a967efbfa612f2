#include "data/FileTransferServerThread.h"

#include "core/Logging.h"
#include "core/ThreadHelpers.h"
#include "data/RecursiveFindFile.h"
#include "gui/shell/LocalizedStrings.h"
#include "session/CConnectParam.h"
#include "session/CPseudoSocket.h"
#include "session/HelperFuncs.h"
#include "session/RCAccessControl.h"

#include <boost/format.hpp>

#include <cerrno>
#include <utility>

namespace rddatatransceiver {

namespace {

std::wstring FormatText(const std::wstring& text, const std::wstring& first, const std::wstring& second)
{
    boost::wformat format(text);
    format.exceptions(boost::io::no_error_bits);
    return (format % first % second).str();
}

} // namespace

CFileTransferThreadServer::CFileTransferThreadServer(std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options)
    : CFileTransferThread(std::move(options)),
      m_PartnerName(GetOptions() ? GetOptions()->GetParticipantName() : std::wstring()),
      m_StatusHandler(GetOptions() ? std::dynamic_pointer_cast<IClassicalFileTransferStatusHandlerServer>(
                                         GetOptions()->GetFileTransferStatusHandler())
                                   : nullptr),
      m_PackageBuffer(std::make_shared_for_overwrite<uint8_t[]>(kPackageSize))
{
    // A first reading; the session request reads the access value again and decides from that.
    switch (ReadFileTransferAccess()) {
    case rdclientbase::RCAccessControl::Allowed:
        m_ConfirmationMode.store(ModeWithoutAsking);
        break;
    case rdclientbase::RCAccessControl::AfterConfirmation:
        m_ConfirmationMode.store(ModeAskHost);
        break;
    case -1:
        break;
    default:
        m_OperationsAllowed.store(false);
        break;
    }
}

CFileTransferThreadServer::~CFileTransferThreadServer()
{
    // The stop value wakes a download search that waits; the thread's end joins the searches.
    m_TransferEvent->Set(rdhelper::CEvent::Stopped, true);
    StopAndJoin();
}

void CFileTransferThreadServer::StartThread()
{
    std::lock_guard start(m_StartMutex);
    CFileTransferThread::StartThread();
}

bool CFileTransferThreadServer::SendCommand(rdhelper::BCommand& command)
{
    return SendNumbered(command, m_Sequence.Next());
}

bool CFileTransferThreadServer::SendError(uint32_t code, uint32_t systemError)
{
    rdhelper::BCommand command = MakeCommand(RDCmdFT_ReplyError);
    command.SetParamU32(FTParam::ErrorCode, code);
    command.SetParamU32(FTParam::SystemError, systemError);
    return SendCommand(command);
}

bool CFileTransferThreadServer::SendError(uint32_t code, uint32_t systemError, const std::wstring& path)
{
    rdhelper::BCommand command = MakeCommand(RDCmdFT_ReplyError);
    command.SetParamU32(FTParam::ErrorCode, code);
    command.SetParamU32(FTParam::SystemError, systemError);
    command.SetParamString(FTParam::TargetPath, path);
    return SendCommand(command);
}

void CFileTransferThreadServer::SetStateNormal()
{
    std::lock_guard lock(StateMutex());
    ClearStates();
    for (const uint32_t state : kNormalStates)
        InsertState(state);
}

void CFileTransferThreadServer::SetMultipleSessions(bool multiple)
{
    m_MultipleSessions.store(multiple);
}

void CFileTransferThreadServer::AddLogLine(const wchar_t* key, const std::wstring& text, int level)
{
    const auto handler = StatusHandler();
    if (!handler)
        return;
    std::wstring line = L"- " + text;
    if (m_MultipleSessions.load())
        line += L" [" + Field(m_PartnerName) + L"]";
    handler->AddLog(line, level, 0, key);
}

void CFileTransferThreadServer::AddLogLineFormatted(const std::wstring& key, const std::wstring& first,
                                                    const std::wstring& second)
{
    AddLogLine(key.c_str(), FormatText(GetLocalizedWString(key), Field(first), Field(second)), kLogInformation);
}

bool CFileTransferThreadServer::SendSessionStartFailedReply(const std::shared_ptr<rdshared::CPseudoSocket>& sender)
{
    if (!sender) {
        RD_LOG(rdhelper::LogLevel::Error, L"CFileTransferThreadServer::SendSessionStartFailedReply: Socket is null.");
        return false;
    }
    rdhelper::BCommand command(RDCmdFT_ReplyError, rdhelper::StreamSelector{kSessionFailedSelector});
    command.SetParamU32(FTParam::ErrorCode, RDFTError_Denied);
    command.SetParamU32(FTParam::Reason, FTServerAction_Session);
    command.SetParamU32(FTParam::Marker, kProtocolMarker);
    return sender->Send(command, kSendClass, 1, {}, 0);
}

void CFileTransferThreadServer::threadRun()
{
    { std::lock_guard start(m_StartMutex); }
    rdhelper::LogThreadPriority(L"FileTransferServer");
    RD_LOG(rdhelper::LogLevel::Info, L"CFileTransferThreadServer started. ");
    AddLogLine(kTextServerStart, GetLocalizedWString(kTextServerStart), kLogInformation);

    const auto options = GetOptions();
    // A classic session speaks the legacy form on its selector: nothing to register.
    if (const auto session = options ? options->GetConnectParam().lock() : nullptr;
        session && PartnerUsesRegisteredStreams()) {
        const auto manager = session->ParticipantManager;
        if (!manager || !RegisterFileStream(manager, options->GetParticipantId())) {
            RD_LOG(rdhelper::LogLevel::Error, L"CFileTransferThreadServer::threadRun: Filestream couldn't be registered, "
                                              L"terminate filetransfer");
            RequestStop();
        }
    }
    if (!IsStopRequested())
        InsertState(RDCmdFT_RequestSession);

    while (!IsStopRequested()) {
        // A stop request wakes the wait as a queued command does.
        const auto command = WaitForCommand(std::nullopt);
        if (command)
            Dispatch(command);
    }

    RD_LOG(rdhelper::LogLevel::Info, L"Ending CFileTransferThreadServer... ");
    DropDeleteSearch();
    DropSumSearch();
    EndDownloadSearch();
    SendEndSession(EndSession_ServerEnded);
    AddLogLine(kTextServerEnd, GetLocalizedWString(kTextServerEnd), kLogInformation);
    RD_LOG(rdhelper::LogLevel::Info, L"The CFileTransferThreadServer has ended. ");
}

void CFileTransferThreadServer::Dispatch(const std::shared_ptr<rdhelper::BCommand>& command)
{
    const uint8_t type = command->GetType();
    if (!IsInState(type)) {
        // The partner ends each of its transfers with a stop that no state expects: no failure.
        const int level = type == RDCmdFT_Stop ? rdhelper::LogLevel::Info : rdhelper::LogLevel::Error;
        RD_LOG_LIMITED(PartnerLog(), L"CFileTransferThreadServer::threadRun: command not valid", level,
                       boost::wformat(L"CFileTransferThreadServer::threadRun: Received command is NOT valid. Ingoring. "
                                      L"States are %1%") %
                           StatesToString(true));
        return;
    }
    if (ProcessDownloadFileTransferCommands(*command))
        return;
    if (ProcessUploadFileTransferCommands(*command)) {
        // An abort or end that came while a query waited for its answer.
        if (const auto after = std::exchange(m_AfterQuery, nullptr))
            Dispatch(after);
        return;
    }
    switch (type) {
    case RDCmdFT_RequestSession:
        HandleSessionRequest(*command);
        return;
    case RDCmdFT_RequestGetDir:
        HandleGetDir(*command);
        return;
    case RDCmdFT_RequestDownload:
        HandleSendFiles(*command);
        return;
    case RDCmdFT_RequestUpload:
        HandleReceiveFiles(*command);
        return;
    case RDCmdFT_RequestNewFolder:
        HandleNewFolder(*command);
        return;
    case RDCmdFT_RequestRename:
        HandleRename(*command);
        return;
    case RDCmdFT_RequestDelete:
        HandleDelete(*command);
        return;
    case RDCmdFT_ReplyError:
        RD_LOG_LIMITED(PartnerLog(), L"CFileTransferThreadServer received RDCmdFT_ReplyError",
                       rdhelper::LogLevel::Warning,
                       L"CFileTransferThreadServer received RDCmdFT_ReplyError. But it was ignored.");
        return;
    case RDCmdFT_Abort:
        DropSumSearch();
        DropDeleteSearch();
        SetStateNormal();
        return;
    case RDCmdFT_EndSession:
        RequestEndSession();
        return;
    default:
        break;
    }
    RD_LOG_LIMITED(PartnerLog(), L"CFileTransferThreadServer received an unexpected command", rdhelper::LogLevel::Error,
                   boost::wformat(L"CFileTransferThreadServer received an unexpected command (%1%). Ignored. States are %2%") %
                       unsigned(type) % StatesToString(true));
}

void CFileTransferThreadServer::HandleSessionRequest(const rdhelper::BCommand& command)
{
    const auto marker = command.GetParamU32(FTParam::Marker);
    if (marker.length == 0 || marker.value != kProtocolMarker) {
        SendError(RDFTError_BadRequest, errno);
        return;
    }
    // The rights follow the access value as it stands now: a value that asks for the host's
    // confirmation keeps asking, whatever an earlier reading said.
    bool accept = false;
    switch (ReadFileTransferAccess()) {
    case rdclientbase::RCAccessControl::Allowed:
        m_ConfirmationMode.store(ModeWithoutAsking);
        accept = true;
        break;
    case rdclientbase::RCAccessControl::AfterConfirmation:
        accept = GetOptions()->GetConfirmationFlag();
        if (accept)
            m_ConfirmationMode.store(ModeAskHost);
        break;
    default:
        break;
    }

    const std::wstring partner = GetOptions() ? GetOptions()->GetParticipantName() : std::wstring();
    bool sent = false;
    if (accept) {
        rdhelper::BCommand reply = MakeCommand(RDCmdFT_Reply_Session);
        reply.SetParamString(FTParam::Rights, kRightsList);
        SetStateNormal();
        sent = SendCommand(reply);
        AddLogLine(kTextAllowed, FormatText(GetLocalizedWString(kTextAllowed), Field(partner), L""),
                   kLogInformation);
    } else {
        SetStates({RDCmdFT_EndSession});
        rdhelper::BCommand refusal = MakeCommand(RDCmdFT_ReplyError);
        refusal.SetParamU32(FTParam::ErrorCode, RDFTError_Denied);
        refusal.SetParamU32(FTParam::Reason, FTServerAction_Session);
        sent = SendCommand(refusal);
        AddLogLine(kTextDenied, FormatText(GetLocalizedWString(kTextDenied), Field(partner), L""),
                   kLogError);
    }
    if (!sent)
        RD_LOG(rdhelper::LogLevel::Error, L"SendCommand failed while sending RDCmdFT_Reply_Session.");
}

void CFileTransferThreadServer::RequestEndSession()
{
    ClearStates();
    RequestStop();
}

int CFileTransferThreadServer::ReadFileTransferAccess() const
{
    const auto options = GetOptions();
    const auto session = options ? options->GetConnectParam().lock() : nullptr;
    if (!session)
        return -1;
    return session->AccessControl.getFileTransfer();
}

std::shared_ptr<IClassicalFileTransferStatusHandlerServer> CFileTransferThreadServer::StatusHandler() const
{
    return m_StatusHandler.lock();
}

bool CFileTransferThreadServer::CheckRights(uint32_t action,
                                            const std::function<int(IClassicalFileTransferStatusHandlerServer&)>& confirm)
{
    bool allowed = false;
    if (m_OperationsAllowed.load()) {
        int answer = m_ConfirmationMode.load();
        if (answer == ModeAskHost && m_ActionsAllowedWithoutAsking.count(action)) {
            answer = IClassicalFileTransferStatusHandlerServer::AnswerAllow;
        } else if (answer == ModeAskHost && m_HostRefusals >= kMaxHostRefusals) {
            answer = IClassicalFileTransferStatusHandlerServer::AnswerRefuse;
            RD_LOG_LIMITED(PartnerLog(), L"CFileTransferThreadServer::CheckRights: refused without asking",
                           rdhelper::LogLevel::Warning,
                           boost::wformat(L"CFileTransferThreadServer::CheckRights: the host refused %1% requests of "
                                          L"this session; operation %2% is refused without asking.") %
                               m_HostRefusals % action);
        } else if (answer == ModeAskHost) {
            const auto handler = StatusHandler();
            answer = handler ? confirm(*handler) : IClassicalFileTransferStatusHandlerServer::AnswerRefuse;
            if (answer == IClassicalFileTransferStatusHandlerServer::AnswerAllowAll)
                m_ActionsAllowedWithoutAsking.insert(action);
            else if (answer != IClassicalFileTransferStatusHandlerServer::AnswerAllow)
                ++m_HostRefusals;
        }
        allowed = answer == IClassicalFileTransferStatusHandlerServer::AnswerAllow ||
                  answer == IClassicalFileTransferStatusHandlerServer::AnswerAllowAll;
    }
    if (!allowed) {
        rdhelper::BCommand refusal = MakeCommand(RDCmdFT_ReplyError);
        refusal.SetParamU32(FTParam::ErrorCode, RDFTError_Denied);
        refusal.SetParamU32(FTParam::Reason, action);
        SendCommand(refusal);
    }
    return allowed;
}

std::wstring CFileTransferThreadServer::Field(const std::wstring& text)
{
    return rdclientbase::HelperFuncs::LogField(text, kMaxLogField);
}

DataTransceiverServerInstanceClassicalFileTransfer::DataTransceiverServerInstanceClassicalFileTransfer(
    std::shared_ptr<ParticipantOptionsClassicalFileTransfer> options)
    : m_Server(std::make_shared<CFileTransferThreadServer>(std::move(options)))
{
    m_Server->StartThread();
}

bool DataTransceiverServerInstanceClassicalFileTransfer::HandleCommand(
    const std::shared_ptr<rdhelper::BCommand>& command)
{
    return m_Server && m_Server->PostCommand(command);
}

bool DataTransceiverServerInstanceClassicalFileTransfer::IsActive() const
{
    return m_Server && m_Server->IsRunning();
}

void DataTransceiverServerInstanceClassicalFileTransfer::SetMultipleSessions(bool multiple)
{
    if (m_Server)
        m_Server->SetMultipleSessions(multiple);
}

} // namespace rddatatransceiver
