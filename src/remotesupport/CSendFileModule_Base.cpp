#include "remotesupport/CSendFileModule_Base.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "core/RecurringTimer.h"
#include "data/DataTransceiverManager.h"
#include "data/DataTransceiverSendFile.h"
#include "data/DataTransceiverStatusHandler.h"
#include "data/IDataTransceiverInstanceSendFile.h"
#include "gui/shell/LocalizedStrings.h"
#include "ipc/CIOService.h"
#include "remotesupport/CRemoteSupportSession.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/format.hpp>

namespace rdremotesupport {

using rddatatransceiver::LegacyFileEventObject;

bool SendFileTransferState::BeginTransfer()
{
    const std::lock_guard lock(m_lock);
    if (m_state == Aborted || m_state == ShutDown)
        return false;
    m_state = TransferInProgress;
    return true;
}

bool SendFileTransferState::BeginAbort()
{
    const std::lock_guard lock(m_lock);
    if (m_state != TransferInProgress)
        return false;
    m_state = Aborting;
    return true;
}

void SendFileTransferState::EndAbort()
{
    const std::lock_guard lock(m_lock);
    m_state = Aborted;
}

bool SendFileTransferState::BeginShutdown()
{
    const std::lock_guard lock(m_lock);
    if (m_state == Aborting || m_state == ShutDown)
        return false;
    m_state = ShutDown;
    return true;
}

bool SendFileTransferState::IsTransferInProgress() const
{
    const std::lock_guard lock(m_lock);
    return m_state == TransferInProgress;
}

bool SendFileTransferState::IsAborted() const
{
    const std::lock_guard lock(m_lock);
    return m_state == Aborted;
}

bool SendFileTransferState::IsShutDown() const
{
    const std::lock_guard lock(m_lock);
    return m_state == ShutDown;
}

CSendFileModule_Base::CSendFileModule_Base(uint32_t supportedLow, uint32_t supportedHigh,
                                           std::weak_ptr<RSModuleManager_Base> manager)
    : RSModule(RSModuleType::SendFile, supportedLow, supportedHigh, std::move(manager))
{
}

CSendFileModule_Base::~CSendFileModule_Base()
{
    StopTimers();
}

std::shared_ptr<CSendFileModule_Base> CSendFileModule_Base::Self()
{
    return std::static_pointer_cast<CSendFileModule_Base>(shared_from_this());
}

void CSendFileModule_Base::SetReceiver(std::weak_ptr<ISendFileModuleUIReceiver> receiver)
{
    const std::lock_guard lock(m_receiverLock);
    m_receiver = std::move(receiver);
}

std::shared_ptr<ISendFileModuleUIReceiver> CSendFileModule_Base::LockReceiver() const
{
    const std::lock_guard lock(m_receiverLock);
    return m_receiver.lock();
}

std::shared_ptr<CSendFileModule_Base::Instance> CSendFileModule_Base::GetInstance() const
{
    const std::lock_guard lock(m_instanceLock);
    return m_instance;
}

void CSendFileModule_Base::SetExecutor(Executor executor)
{
    m_executor = std::move(executor);
}

void CSendFileModule_Base::Dispatch(std::function<void()> work)
{
    if (m_executor) {
        m_executor(std::move(work));
        return;
    }
    if (boost::asio::io_context* io = rdhelper::CIOService::GetIOService())
        boost::asio::dispatch(*io, std::move(work));
}

bool CSendFileModule_Base::init(const Session& session)
{
    if (!session) {
        RD_LOG(rdhelper::LogLevel::Error, L"CSendFileModule_Base::init: session is null!");
        return false;
    }
    if (session->IsAutomatedSendFileSession()) {
        m_autoShutdown = true;
        m_shutdownReason = uint32_t(SendFileShutdownReason::TransferCompleted);
    }
    session->CreateModuleStream(RSStreamType::SendFile);
    return true;
}

bool CSendFileModule_Base::OnStarted(const Session& session)
{
    if (!session) {
        RD_LOG(rdhelper::LogLevel::Error, L"CSendFileModule_Base::OnStarted: session is null!");
        return false;
    }
    return CreateDataTransceiver(session);
}

namespace sendfilebase {

struct Resources {
    std::shared_ptr<rdshared::CPseudoSocket> socket;
    std::shared_ptr<rdshared::CConnectParam> connectParam;
    std::shared_ptr<rddatatransceiver::DataTransceiverSendFile> sendFile;
};

bool GetDataTransceiverAndSocket(const RSModule::Session& session, Resources& resources)
{
    const auto remoteSupport = std::dynamic_pointer_cast<CRemoteSupportSession>(session);
    if (!remoteSupport) {
        RD_LOG(rdhelper::LogLevel::Error, L"CSendFileModule_Base::GetDataTransceiverAndSocket: remote support session invalid!");
        return false;
    }
    resources.socket = remoteSupport->GetSocket();
    if (!resources.socket) {
        RD_LOG(rdhelper::LogLevel::Error, L"CSendFileModule_Base::GetDataTransceiverAndSocket: socket invalid!");
        return false;
    }
    const auto& manager = remoteSupport->GetDataTransceiverManager();
    if (!manager) {
        RD_LOG(rdhelper::LogLevel::Error, L"CSendFileModule_Base::GetDataTransceiverAndSocket: data transceiver manager invalid!");
        return false;
    }
    manager->Init(nullptr, CSendFileModule_Base::kDataTransceiverFeatures);
    resources.sendFile = manager->GetSendFile();
    if (!resources.sendFile) {
        RD_LOG(rdhelper::LogLevel::Error, L"CSendFileModule_Base::GetDataTransceiverAndSocket: data transceiver SendFile invalid!");
        return false;
    }
    resources.connectParam = remoteSupport->GetConnectParam();
    return true;
}

} // namespace sendfilebase

bool CSendFileModule_Base::CreateDataTransceiverLocal(const Session& session)
{
    sendfilebase::Resources resources;
    if (!sendfilebase::GetDataTransceiverAndSocket(session, resources)) {
        RD_LOG(rdhelper::LogLevel::Error, L"CSendFileModule_Base::CreateDataTransceiverLocal: failure acquiring resources!");
        return false;
    }
    if (!resources.sendFile->CreateInstance(kInstanceProtocol, resources.socket, resources.connectParam, kMaxFileSize,
                                            {})) {
        RD_LOG(rdhelper::LogLevel::Error, L"CSendFileModule_Base::CreateDataTransceiverLocal: failed creation of data transceiver!");
        return false;
    }
    if (const auto created = resources.sendFile->GetInstance())
        created->SendInitSignal(false);
    if (!DataTransceiverCreatedCallback(session)) {
        RD_LOG(rdhelper::LogLevel::Error, L"CSendFileModule_Base::CreateDataTransceiverLocal: data transceiver created callback failed!");
        return false;
    }
    return true;
}

bool CSendFileModule_Base::CreateDataTransceiverRemote(const Session& session, uint32_t transceiverId)
{
    sendfilebase::Resources resources;
    if (!sendfilebase::GetDataTransceiverAndSocket(session, resources)) {
        RD_LOG(rdhelper::LogLevel::Error, L"CSendFileModule_Base::CreateDataTransceiverRemote: failure acquiring resources!");
        return false;
    }
    if (!resources.sendFile->CreateInstance(kInstanceProtocol, resources.socket, resources.connectParam, kMaxFileSize,
                                            {})) {
        RD_LOG(rdhelper::LogLevel::Error, L"CSendFileModule_Base::CreateDataTransceiverRemote: failed creation of data transceiver!");
        return false;
    }
    if (const auto created = resources.sendFile->GetInstance())
        created->OnInitSignalReceived();
    resources.sendFile->SetDataTransceiverID(transceiverId);
    if (!DataTransceiverCreatedCallback(session)) {
        RD_LOG(rdhelper::LogLevel::Error, L"CSendFileModule_Base::CreateDataTransceiverRemote: data transceiver created callback failed!");
        return false;
    }
    return true;
}

std::shared_ptr<CSendFileModule_Base::Instance> CSendFileModule_Base::GetDataTransceiverInstance(const Session& session)
{
    const auto remoteSupport = std::dynamic_pointer_cast<CRemoteSupportSession>(session);
    if (!remoteSupport || !remoteSupport->GetDataTransceiverManager())
        return nullptr;
    const auto sendFile = remoteSupport->GetDataTransceiverManager()->GetSendFile();
    return sendFile ? sendFile->GetInstance() : nullptr;
}

bool CSendFileModule_Base::DataTransceiverCreatedCallback(const Session& session)
{
    const std::shared_ptr<Instance> created = GetDataTransceiverInstance(session);
    if (!created) {
        RD_LOG(rdhelper::LogLevel::Error, L"CSendFileModule_Base::DataTransceiverCreatedCallback: no data transceiver available for this "
                      L"protocol!");
        return false;
    }
    {
        const std::lock_guard lock(m_instanceLock);
        if (m_instance && m_instance->GetDataTransceiverID() == created->GetDataTransceiverID())
            return true;
        m_instance = created;
    }
    if (!created->IsInitialized()) {
        RD_LOG(rdhelper::LogLevel::Error, L"CSendFileModule_Base::DataTransceiverCreatedCallback: data transceiver is not properly "
                      L"initiated!");
        return false;
    }
    if (!m_transferState.BeginTransfer()) {
        RD_LOG(rdhelper::LogLevel::Error, L"CSendFileModule_Base::DataTransceiverCreatedCallback: cannot transition to transfer in "
                      L"progress!");
        return false;
    }
    StartShutdownVerificationTimer();
    StartNotifyTimer();
    // Held strongly, as every deferred call of the module: the module lives until the callback
    // is cleared.
    created->SetGuiCallback(
        [self = Self()](const LegacyFileEventObject& event) { return self->FileEventCallback(event); });
    if (AdditionalInitialization(session))
        return true;
    RD_LOG(rdhelper::LogLevel::Error, L"CSendFileModule_Base::DataTransceiverCreatedCallback: failed additional initialization routine!");
    return false;
}

bool CSendFileModule_Base::ProcessRDCommand(const rdhelper::BCommand& command, const Session& session)
{
    switch (command.GetType()) {
    case kCmdDataTransceiverInit:
        return Received_DataTransceiverInitFromRemote(command, session);
    case kCmdDataTransceiverInfos:
        return ProcessFileInfoCommand(command);
    case kCmdDataTransceiverChunks:
        return Received_ProcessFileChunkCommand(command);
    default:
        return false;
    }
}

bool CSendFileModule_Base::Received_DataTransceiverInitFromRemote(const rdhelper::BCommand& command,
                                                                   const Session& session)
{
    const rdhelper::ByteArrayTuple protocol = command.GetParam(kParamProtocol);
    if (protocol.length == 0) {
        RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"CSendFileModule_Base::Received_DataTransceiverInitFromRemote: Malformed "
                                     L"Transceiver Init %1%") %
                          int(kParamProtocol));
        return false;
    }
    if (protocol.data[0] != kProtocolSendFile)
        return false;
    RD_LOG(rdhelper::LogLevel::Info, L"CSendFileModule_Base::Received_DataTransceiverInitFromRemote: received data transceiver init from "
                 L"remote side!");
    const rdhelper::ByteArrayTuple idBytes = command.GetParam(kParamTransceiverId);
    uint32_t id = 0;
    if (idBytes.length >= 4)
        id = uint32_t(idBytes.data[0]) | uint32_t(idBytes.data[1]) << 8 | uint32_t(idBytes.data[2]) << 16 |
             uint32_t(idBytes.data[3]) << 24;
    if (id == 0) {
        RD_LOG(rdhelper::LogLevel::Error, L"CSendFileModule_Base::Received_DataTransceiverInitFromRemote: data transceiver ID invalid!");
        return false;
    }
    return CreateDataTransceiverRemote(session, id);
}

bool CSendFileModule_Base::ProcessFileInfoCommand(const rdhelper::BCommand& command)
{
    const std::shared_ptr<Instance> instance = GetInstance();
    if (!instance || !instance->IsInitialized()) {
        RD_LOG(rdhelper::LogLevel::Error, L"CSendFileModule_Base::ProcessFileInfoCommand: data transceiver not properly initialized!");
        return false;
    }
    RD_LOG(rdhelper::LogLevel::Info, L"CSendFileModule_Base::ProcessRDCommand: received data transceiver infos from peer!");
    return instance->ProcessInfosCommand(command);
}

uint32_t CSendFileModule_Base::FileEventCallback(const LegacyFileEventObject& event)
{
    if (!GetInstance()) {
        RD_LOG(rdhelper::LogLevel::Error, L"CSendFileModule_Base::FileEventCallback: called without having a DataTransceiver");
        return 0;
    }
    m_activitySeen = true;
    GuiUpdaterCallBack(event);
    return 0;
}

void CSendFileModule_Base::ReplicateAndSortFileInfos()
{
    if (!m_transferState.IsTransferInProgress()) {
        RD_LOG(rdhelper::LogLevel::Warning, L"CSendFileModule_Base::ReplicateAndSortFileInfos: sendfile operational state does not allow "
                        L"for replication of file infos!");
        return;
    }
    ProcessFileInfos();
    NotifyReceiver(false);
}

uint32_t CSendFileModule_Base::OnRemoteFileInfosChanged(const LegacyFileEventObject&)
{
    ReplicateAndSortFileInfos();
    return 0;
}

uint32_t CSendFileModule_Base::OnLocalFileInfosChanged(const LegacyFileEventObject&)
{
    ReplicateAndSortFileInfos();
    return 0;
}

void CSendFileModule_Base::FileTransferSessionStarted(const LegacyFileEventObject& event)
{
    RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"CSendFileModule_Base::FileTransferSessionStarted: Starting FileTransferSession for "
                                L"fileID %1%") %
                     event.GetTransferID());
    m_autoDownloadManager.StartTransfer(event.GetTransferID(), rddatatransceiver::LegacyFileLoad(event.GetTotalSize()));
}

uint32_t CSendFileModule_Base::OnTransferStarted(const LegacyFileEventObject& event)
{
    FileTransferSessionStarted(event);
    return 0;
}

uint32_t CSendFileModule_Base::OnTransferProgress(const LegacyFileEventObject& event)
{
    m_autoDownloadManager.UpdateProgress(event.GetTransferID(), event.GetByteCount());
    if (m_notifyDue.load())
        NotifyReceiver(false);
    return 0;
}

uint32_t CSendFileModule_Base::OnTransferFinished(const LegacyFileEventObject& event)
{
    m_autoDownloadManager.FinishTransfer(event.GetTransferID(), event.GetPath());
    NotifyReceiver(false);
    ContinueOrFinish();
    return 0;
}

void CSendFileModule_Base::ReceptionCancelled(uint32_t fileId)
{
    m_autoDownloadManager.AbortTransfer(fileId);
    NotifyReceiver(false);
    ContinueOrFinish();
}

uint32_t CSendFileModule_Base::OnFileEvent10(const LegacyFileEventObject& event)
{
    // The sender gave the file up: its reception is cancelled here too and the next file starts.
    const uint32_t fileId = event.GetFileID();
    if (const auto instance = GetInstance())
        instance->CancelReception(fileId);
    ReceptionCancelled(fileId);
    return 0;
}

uint32_t CSendFileModule_Base::OnTransferAborted(const LegacyFileEventObject& event)
{
    ReceptionCancelled(event.GetTransferID());
    return 0;
}

uint32_t CSendFileModule_Base::OnDownloadNotAvailable(const LegacyFileEventObject& event)
{
    ReceptionCancelled(event.GetTransferID());
    return 0;
}

uint32_t CSendFileModule_Base::OnFileEvent13(const LegacyFileEventObject& event)
{
    // The receiving side's event 13 carries the file in the second field.
    RemoveFile(event.GetFileID());
    ContinueOrFinish();
    return 0;
}

uint32_t CSendFileModule_Base::OnTransferReset(const LegacyFileEventObject& event)
{
    FileTransferReset(event);
    return 0;
}

uint32_t CSendFileModule_Base::OnWriteError(const LegacyFileEventObject& event)
{
    DisplayError(L"IDS_SENDFILE_WRITEFILE_ERROR", event.GetPath());
    // A file whose create failed ends its reception; the next one starts.
    if (const uint32_t fileId = event.GetTransferID(); fileId != 0)
        ReceptionCancelled(fileId);
    return 0;
}

uint32_t CSendFileModule_Base::OnChosenFileIsDirectory(const LegacyFileEventObject&)
{
    DisplayError(L"IDS_SENDFILE_ISDIR_ERROR");
    return 0;
}

uint32_t CSendFileModule_Base::OnChosenFileTooLarge(const LegacyFileEventObject&)
{
    const auto instance = GetInstance();
    DisplayError(L"IDS_SENDFILE_FILESIZE_ERROR",
                 rddatatransceiver::FormatByteSize(instance ? instance->GetMaxFileSize() : kMaxFileSize));
    return 0;
}

uint32_t CSendFileModule_Base::OnAccessDenied(const LegacyFileEventObject& event)
{
    DisplayError(L"IDS_SENDFILE_ACCESS_DENIED_ERROR", event.GetPath());
    return 0;
}

uint32_t CSendFileModule_Base::OnChosenFileNotAvailable(const LegacyFileEventObject&)
{
    DisplayError(L"IDS_SENDFILE_CHOSENFILE_NOT_AVAILABLE");
    return 0;
}

void CSendFileModule_Base::RemoveFile(uint32_t fileId)
{
    const std::shared_ptr<Instance> instance = GetInstance();
    if (!instance) {
        RD_LOG(rdhelper::LogLevel::Warning, boost::wformat(L"CSendFileModule_Base::RemoveFile: Cannot remove file with ID %1% - no data "
                                       L"transceiver available") %
                            fileId);
        return;
    }
    const AutoDownloadFileInfo info = m_autoDownloadManager.GetFileInfo(fileId);
    if (info.file.GetID() != 0) {
        m_autoDownloadManager.AbortTransfer(fileId);
        if (info.local) {
            RD_LOG(rdhelper::LogLevel::Verbose, boost::wformat(L"CSendFileModule_Base::RemoveFile: local file with ID %1%") % fileId);
            instance->RemoveFile(fileId);
        } else {
            RD_LOG(rdhelper::LogLevel::Verbose, boost::wformat(L"CSendFileModule_Base::RemoveFile: remote file with ID %1%") % fileId);
            instance->RemoveRemoteFile(fileId);
        }
    }
    NotifyReceiver(false);
}

void CSendFileModule_Base::FileTransferReset(const LegacyFileEventObject& event)
{
    const uint32_t fileId = event.GetTransferID();
    const AutoDownloadFileInfo info = m_autoDownloadManager.GetFileInfo(fileId);
    if (info.file.GetID() == 0) {
        RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"CSendFileModule_Base::FileTransferReset: Could not retrieve "
                                     L"AutoDownloadFileInfo while cached stream was reset: FileID %1% not found") %
                          fileId);
        return;
    }
    if (info.IsFinished())
        return;
    RD_LOG(rdhelper::LogLevel::Info,
           boost::wformat(L"CSendFileModule_Base::FileTransferReset: assume receiving side aborted FileID %1%") % fileId);
    ReceptionCancelled(fileId);
}

void CSendFileModule_Base::NotifyReceiver(bool final)
{
    m_notifyDue = false;
    if (m_finalStatusSent.load())
        return;
    if (final && m_finalStatusSent.exchange(true))
        return;
    const std::shared_ptr<ISendFileModuleUIReceiver> receiver = LockReceiver();
    if (!receiver) {
        RD_LOG(rdhelper::LogLevel::Error, L"CSendFileModule_Base::NotifyReceiver: pReceiver is NULL");
        return;
    }
    SendFileStatus status;
    if (!FillStatus(status, final))
        return;
    status.final = final ? 1 : 0;
    status.transferInProgress = m_transferState.IsTransferInProgress() ? 1 : 0;
    receiver->UpdateStatus(status);
}

bool CSendFileModule_Base::FillProgressStatus(SendFileStatus& status, const CAutoDownloadAggregateInfo& aggregate,
                                              const wchar_t* textKey)
{
    const uint32_t percent = aggregate.GetPercent();
    if (percent == 0)
        return false;
    status.fileName = aggregate.GetCurrentFileName();
    status.percent = percent;
    status.kind = SendFileStatus::kKindInProgress;
    boost::wformat format(GetLocalizedWString(textKey));
    format.exceptions(boost::io::no_error_bits);
    status.message = (format % aggregate.GetFilesToTransfer() % percent).str();
    return true;
}

void CSendFileModule_Base::DisplayError(const wchar_t* key)
{
    const auto receiver = LockReceiver();
    if (!receiver) {
        RD_LOG(rdhelper::LogLevel::Error, L"CSendFileModule_Base::DisplayError: pReceiver is NULL");
        return;
    }
    receiver->ShowError(GetLocalizedWString(key));
}

void CSendFileModule_Base::DisplayError(const wchar_t* key, const std::wstring& argument)
{
    const auto receiver = LockReceiver();
    if (!receiver) {
        RD_LOG(rdhelper::LogLevel::Error, L"CSendFileModule_Base::DisplayError: pReceiver is NULL");
        return;
    }
    boost::wformat format(GetLocalizedWString(key));
    format.exceptions(boost::io::no_error_bits);
    receiver->ShowError((format % argument).str());
}

std::shared_ptr<rdhelper::RecurringTimer> CSendFileModule_Base::MakeTimer(void (CSendFileModule_Base::*callback)())
{
    return rdhelper::RecurringTimer::Create([self = Self(), callback] { ((*self).*callback)(); },
                                            callback == &CSendFileModule_Base::OnNotifyTimer ? kNotifyInterval
                                                                                             : kVerificationInterval,
                                            true, true, false);
}

void CSendFileModule_Base::OnNotifyTimer()
{
    m_notifyDue = true;
}

void CSendFileModule_Base::StartNotifyTimer()
{
    auto timer = MakeTimer(&CSendFileModule_Base::OnNotifyTimer);
    std::shared_ptr<rdhelper::RecurringTimer> replaced;
    {
        const std::lock_guard lock(m_timerLock);
        replaced = std::exchange(m_notifyTimer, timer);
    }
    // A replaced timer would keep running from the registry.
    if (replaced)
        replaced->Stop();
}

void CSendFileModule_Base::StartShutdownVerificationTimer()
{
    if (!m_autoShutdown.load())
        return;
    auto timer = MakeTimer(&CSendFileModule_Base::ShutdownVerificationTimerCallback);
    std::shared_ptr<rdhelper::RecurringTimer> replaced;
    {
        const std::lock_guard lock(m_timerLock);
        replaced = std::exchange(m_verificationTimer, timer);
    }
    if (replaced)
        replaced->Stop();
}

void CSendFileModule_Base::StopShutdownVerificationTimer()
{
    std::shared_ptr<rdhelper::RecurringTimer> timer;
    {
        const std::lock_guard lock(m_timerLock);
        timer = std::move(m_verificationTimer);
    }
    if (timer)
        timer->Stop();
}

void CSendFileModule_Base::StopTimers()
{
    std::shared_ptr<rdhelper::RecurringTimer> notify, verification;
    {
        const std::lock_guard lock(m_timerLock);
        notify = std::move(m_notifyTimer);
        verification = std::move(m_verificationTimer);
    }
    if (notify)
        notify->Stop();
    if (verification)
        verification->Stop();
}

void CSendFileModule_Base::ShutdownVerificationTimerCallback()
{
    if (m_activitySeen.exchange(false)) {
        RD_LOG(rdhelper::LogLevel::Verbose, boost::wformat(L"CSendFileModule_Base::ShutdownVerificationTimerCallback: there have been valid "
                                       L"data transmission events within the last %1% seconds.") %
                            kVerificationSeconds);
        return;
    }
    if (IsDataTransmissionActive()) {
        RD_LOG(rdhelper::LogLevel::Warning, boost::wformat(L"CSendFileModule_Base::ShutdownVerificationTimerCallback: shutdown flag was not "
                                       L"reset in the last %1% seconds, but data transmission is still active!") %
                            kVerificationSeconds);
        return;
    }
    RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"CSendFileModule_Base::ShutdownVerificationTimerCallback: no activity for the last "
                                 L"%1% seconds, shutting down!") %
                      kVerificationSeconds);
    m_shutdownReason = uint32_t(SendFileShutdownReason::NoActivity);
    ShutdownSession();
}

bool CSendFileModule_Base::IsDataTransmissionActive() const
{
    const auto instance = GetInstance();
    return instance && instance->HasActiveTransmissions();
}

void CSendFileModule_Base::TriggerAbort()
{
    Dispatch([self = Self()] { self->AbortInternal(); });
}

void CSendFileModule_Base::DetachCallback()
{
    if (const auto instance = GetInstance())
        instance->SetGuiCallback({});
}

void CSendFileModule_Base::AbortInternal()
{
    const std::shared_ptr<Instance> instance = GetInstance();
    if (!instance) {
        RD_LOG(rdhelper::LogLevel::Error, L"CSendFileModule_Base::AbortInternal: no data transceiver available, cannot abort file "
                      L"transfer.");
        return;
    }
    if (!m_transferState.BeginAbort()) {
        RD_LOG(rdhelper::LogLevel::Error, L"CSendFileModule_Base::AbortInternal: cannot initate abort file transfer - illegal state "
                      L"transition!");
        return;
    }
    instance->SetGuiCallback({});
    m_autoDownloadManager.AbortAll();
    RD_LOG(rdhelper::LogLevel::Verbose, L"CSendFileModule_Base::AbortInternal: flushing local file map");
    if (!instance->RemoveAllFiles())
        RD_LOG(rdhelper::LogLevel::Warning, L"CSendFileModule_Base::AbortInternal: failed to flush one or more entries from local file map");
    RD_LOG(rdhelper::LogLevel::Verbose, L"CSendFileModule_Base::AbortInternal: stop receiving all remote files");
    if (!instance->CancelAllReceptions())
        RD_LOG(rdhelper::LogLevel::Warning, L"CSendFileModule_Base::AbortInternal: failed to stop receiving one or more remote files");
    // Not a completed transfer, whatever the session is: the partner must not hear that every
    // file arrived.
    m_shutdownReason = uint32_t(SendFileShutdownReason::AbortedByUser);
    m_transferState.EndAbort();
    ShutdownSession();
}

bool CSendFileModule_Base::Stop(const Session&)
{
    if (!m_transferState.IsShutDown()) {
        m_shutdownReason = uint32_t(SendFileShutdownReason::StoppedByModuleManager);
        ShutdownSession();
    }
    return true;
}

void CSendFileModule_Base::ShutdownSession()
{
    if (!m_transferState.BeginShutdown()) {
        RD_LOG(rdhelper::LogLevel::Warning, L"CSendFileModule_Base::ShutdownSession: shutdown already in progress or blocked by abort "
                        L"operation ...");
        return;
    }
    StopTimers();
    DetachCallback();
    if (const auto receiver = LockReceiver()) {
        NotifyReceiver(true);
        receiver->OnModuleShutdown();
    }
    switch (SendFileShutdownReason(m_shutdownReason.load())) {
    case SendFileShutdownReason::TransferCompleted:
        RD_LOG(rdhelper::LogLevel::Info, L"CSendFileModule_Base::ShutdownSession: automatic shutdown after transferring files, notifying "
                     L"others we are finished.");
        if (!SendFinishedNotification())
            RD_LOG(rdhelper::LogLevel::Warning, L"CSendFileModule_Base::ShutdownSession: could not send 'finished' notification!");
        break;
    case SendFileShutdownReason::NoActivity:
        RD_LOG(rdhelper::LogLevel::Warning,
               L"CSendFileModule_Base::ShutdownSession: unplanned shutdown after no activity has been detected.");
        if (!SendSessionTeardown())
            RD_LOG(rdhelper::LogLevel::Warning, L"CSendFileModule_Base::ShutdownSession: could not send session teardown!");
        break;
    case SendFileShutdownReason::StoppedByModuleManager:
        RD_LOG(rdhelper::LogLevel::Info, L"CSendFileModule_Base::ShutdownSession: module was stopped via module manager.");
        break;
    case SendFileShutdownReason::AbortedByUser:
        RD_LOG(rdhelper::LogLevel::Info, L"CSendFileModule_Base::ShutdownSession: transfer was aborted by the user.");
        // An automated session exists only for the transfer: it ends with it.
        if (m_autoShutdown.load()) {
            if (!SendStatisticsUpdate())
                RD_LOG(rdhelper::LogLevel::Warning, L"CSendFileModule_Base::ShutdownSession: could not send statistics update!");
            if (!SendSessionTeardown())
                RD_LOG(rdhelper::LogLevel::Warning, L"CSendFileModule_Base::ShutdownSession: could not send session teardown!");
        }
        break;
    default:
        RD_LOG(rdhelper::LogLevel::Error, L"CSendFileModule_Base::ShutdownSession: shutdown was called without a specific reason, the "
                      L"session might not be cleaned up properly!");
        break;
    }
}

bool CSendFileModule_Base::SendSessionTeardown()
{
    const Session session = GetSession();
    if (!session) {
        RD_LOG(rdhelper::LogLevel::Error, L"CSendFileModule_Base::SendSessionTeardown: session is null!");
        return false;
    }
    if (m_executor) {
        m_executor([session] { session->SendSessionTeardown(); });
        return true;
    }
    boost::asio::io_context* io = rdhelper::CIOService::GetIOService();
    if (!io)
        return false;
    boost::asio::post(*io, [session] { session->SendSessionTeardown(); });
    return true;
}

bool CSendFileModule_Base::IsModuleFinished()
{
    if (m_transferState.IsAborted() || m_transferState.IsShutDown())
        return true;
    return AreAllFilesDone();
}

void CSendFileModule_Base::SetPartnerName(const Session& session)
{
    const std::wstring name = session ? session->GetPartnerDisplayName() : std::wstring();
    const std::lock_guard lock(m_partnerNameMutex);
    m_partnerName = name;
}

std::wstring CSendFileModule_Base::GetPartnerName() const
{
    const std::lock_guard lock(m_partnerNameMutex);
    return m_partnerName.empty() ? std::wstring(kUnknownPartner) : m_partnerName;
}

} // namespace rdremotesupport
