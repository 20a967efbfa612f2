#include "remotesupport/CSendFileModule_Server.h"

#include "core/BCommand.h"
#include "core/FileSystemText.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "data/DataTransceiverStatusHandler.h"
#include "data/IDataTransceiverInstanceSendFile.h"
#include "data/LegacyFileInfoGroup.h"
#include "gui/shell/LocalizedStrings.h"
#include "remotesupport/IRSModuleSession.h"
#include "session/CFileManager.h"
#include "ui/kit/CMainThreadCall.h"

#include <boost/format.hpp>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace rdremotesupport {


namespace sendfileserver {

// One element per ID: its length 4, then the ID, both little-endian.
std::vector<uint8_t> IdList(const std::vector<uint32_t>& ids)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(ids.size() * 8);
    const auto put = [&bytes](uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(uint8_t(value >> shift));
    };
    for (const uint32_t id : ids) {
        put(4);
        put(id);
    }
    return bytes;
}

std::wstring Formatted(const wchar_t* key, const std::wstring& argument)
{
    boost::wformat format(GetLocalizedWString(key));
    format.exceptions(boost::io::no_error_bits);
    return (format % argument).str();
}

} // namespace sendfileserver

CSendFileModule_Server::CSendFileModule_Server(uint32_t supportedLow, uint32_t supportedHigh,
                                               std::weak_ptr<RSModuleManager_Base> manager)
    : CSendFileModule_Server(supportedLow, supportedHigh, std::move(manager),
                             rdclientbase::CFileManager::GetDownloadFolder())
{
}

CSendFileModule_Server::CSendFileModule_Server(uint32_t supportedLow, uint32_t supportedHigh,
                                               std::weak_ptr<RSModuleManager_Base> manager,
                                               std::wstring downloadFolder)
    : CSendFileModule_Base(supportedLow, supportedHigh, std::move(manager)), m_downloadFolder(std::move(downloadFolder))
{
}

std::shared_ptr<CSendFileModule_Server> CSendFileModule_Server::SelfServer()
{
    return std::static_pointer_cast<CSendFileModule_Server>(shared_from_this());
}

bool CSendFileModule_Server::CreateDataTransceiver(const Session& session)
{
    return CreateDataTransceiverLocal(session);
}

bool CSendFileModule_Server::AdditionalInitialization(const Session& session)
{
    SetPartnerName(session);
    return true;
}

bool CSendFileModule_Server::Received_ProcessFileChunkCommand(const rdhelper::BCommand& command)
{
    const auto instance = GetInstance();
    if (instance && instance->IsInitialized())
        return instance->ProcessChunksCommand(command);
    RD_LOG(rdhelper::LogLevel::Error, L"CSendFileModule_Server::Received_ProcessFileChunkCommand: data transceiver instance not properly "
                  L"initialized!");
    return false;
}

bool CSendFileModule_Server::SendFinishedNotification()
{
    const bool statistics = SendStatisticsUpdate();
    return SendAllFilesReceived() && statistics;
}

bool CSendFileModule_Server::AreAllFilesDone()
{
    return m_autoDownloadManager.AreAllFinished() && !IsDataTransmissionActive();
}

uint32_t CSendFileModule_Server::OnFileEvent12(const rddatatransceiver::LegacyFileEventObject& event)
{
    m_autoDownloadManager.MarkConflicted(event.GetFileID(), event.GetPath());
    return 0;
}

void CSendFileModule_Server::ProcessFileInfos()
{
    const auto instance = GetInstance();
    if (!instance) {
        RD_LOG(rdhelper::LogLevel::Error, L"CSendFileModule_Server::ProcessFileInfos: data transceiver instance not properly initialized!");
        return;
    }
    const rddatatransceiver::LegacyFileInfoGroup infos = instance->GetRemoteFileInfos();
    if (infos.IsEmpty())
        return;
    const Ids newIds = TakeWithinBounds(m_autoDownloadManager.AddRemoteFiles(infos));
    if (newIds.empty())
        return;
    // An access that asks before files are written asks for the first offer too, whatever the
    // partner's flags say.
    const Session session = GetSession();
    const bool askFirst = session && session->GetEffectiveAccessControl().getShareFilesWithMe() !=
                                         rdclientbase::RCAccessControl::Allowed;
    if (m_offerCount.load() == 0 && !askFirst) {
        HandleIncomingFiles(newIds, true);
        return;
    }
    switch (m_rememberedReceiveChoice.load()) {
    case ISendFileModuleUIReceiver::ReceiveAccept:
        HandleIncomingFiles(newIds, true);
        break;
    case ISendFileModuleUIReceiver::ReceiveDecline:
        HandleIncomingFiles(newIds, false);
        break;
    default:
        AskReceiveOfferedFilesQuestion(newIds);
        break;
    }
}

CSendFileModule_Server::Ids CSendFileModule_Server::TakeWithinBounds(const Ids& ids)
{
    uint64_t announced = 0;
    for (const uint32_t id : ids)
        announced += m_autoDownloadManager.GetFileInfo(id).file.GetSize();
    Ids refused;
    Ids taken;
    if (announced > kMaxBatchBytes) {
        RD_LOG(rdhelper::LogLevel::Warning, boost::wformat(L"CSendFileModule_Server::ProcessFileInfos: offer of %1% file(s) announces %2% "
                                       L"bytes, declined") %
                            ids.size() % announced);
        refused = ids;
        DisplayError(L"IDS_SENDFILE_BATCH_TOO_LARGE", rddatatransceiver::FormatByteSize(kMaxBatchBytes));
    } else {
        const std::size_t held = m_autoDownloadManager.GetFileCount() - ids.size();
        const std::size_t room = held < kMaxOfferedFiles ? kMaxOfferedFiles - held : 0;
        taken.assign(ids.begin(), ids.begin() + std::min(room, ids.size()));
        refused.assign(ids.begin() + taken.size(), ids.end());
        if (!refused.empty()) {
            RD_LOG(rdhelper::LogLevel::Warning, boost::wformat(L"CSendFileModule_Server::ProcessFileInfos: %1% offered file(s) over the "
                                           L"bound of %2%, declined") %
                                refused.size() % kMaxOfferedFiles);
            DisplayError(L"IDS_SENDFILE_TOO_MANY_FILES", std::to_wstring(kMaxOfferedFiles));
        }
    }
    if (!refused.empty())
        m_autoDownloadManager.SkipTransfers(refused);
    return taken;
}

void CSendFileModule_Server::AskReceiveOfferedFilesQuestion(const Ids& ids)
{
    if (!rdgui::CMainThreadCall::IsMainThread() && rdgui::CMainThreadCall::GetLoop()) {
        rdgui::CMainThreadCall::RunOrPost([self = SelfServer(), ids] { self->AskReceiveOfferedFilesQuestion(ids); });
        return;
    }
    // Nobody to ask: the files are declined, the transfer goes on.
    Answer answer{ISendFileModuleUIReceiver::ReceiveDecline, false};
    if (const auto receiver = LockReceiver()) {
        const std::wstring first = m_autoDownloadManager.GetFileInfo(ids.front()).file.GetName();
        answer = receiver->AskReceiveFiles(first, uint32_t(ids.size()), GetPartnerName());
    } else {
        RD_LOG(rdhelper::LogLevel::Error, L"CSendFileModule_Server::AskReceiveOfferedFilesQuestion: pReceiver is NULL");
    }
    Dispatch([self = SelfServer(), ids, answer] { self->OnReceiveOfferedFilesAnswer(ids, answer); });
}

void CSendFileModule_Server::OnReceiveOfferedFilesAnswer(const Ids& ids, Answer answer)
{
    if (answer.first == ISendFileModuleUIReceiver::ReceiveAbort) {
        TriggerAbort();
        return;
    }
    if (answer.second)
        m_rememberedReceiveChoice.exchange(answer.first);
    HandleIncomingFiles(ids, answer.first == ISendFileModuleUIReceiver::ReceiveAccept);
}

void CSendFileModule_Server::HandleIncomingFiles(const Ids& ids, bool accept)
{
    if (ids.empty()) {
        RD_LOG(rdhelper::LogLevel::Warning, L"CSendFileModule_Server::HandleIncomingFiles: empty file ID vector!");
        return;
    }
    ++m_offerCount;
    if (accept)
        AcceptOfferedFiles(ids);
    else
        CompleteOfferHandling(ids, false);
}

void CSendFileModule_Server::AcceptOfferedFiles(const Ids& ids)
{
    RequestAutoDownloadFiles(ids, true);
    if (m_pendingConflictBatches.fetch_add(1) == 0)
        StopShutdownVerificationTimer();
    const Ids conflicted = m_autoDownloadManager.GetConflictedFileIDs();
    Ids conflictedNow, free;
    Ids sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    for (const uint32_t id : sorted)
        (std::binary_search(conflicted.begin(), conflicted.end(), id) ? conflictedNow : free).push_back(id);
    ResolveConflictedFiles(free, conflictedNow, {ISendFileModuleUIReceiver::ConflictNone, false});
}

void CSendFileModule_Server::ResolveConflictedFiles(const Ids& free, const Ids& remaining, Answer answer)
{
    if (remaining.empty()) {
        if (m_pendingConflictBatches.fetch_sub(1) == 1)
            StartShutdownVerificationTimer();
        CompleteOfferHandling(free, true);
        return;
    }
    const uint32_t first = remaining.front();
    const Ids rest(remaining.begin() + 1, remaining.end());
    if (answer.first != ISendFileModuleUIReceiver::ConflictNone && answer.second) {
        OnFileAlreadyExistsAnswer(free, rest, first, answer);
        return;
    }
    AskFileAlreadyExistsQuestion(free, remaining);
}

void CSendFileModule_Server::AskFileAlreadyExistsQuestion(const Ids& free, const Ids& remaining)
{
    if (!rdgui::CMainThreadCall::IsMainThread() && rdgui::CMainThreadCall::GetLoop()) {
        rdgui::CMainThreadCall::RunOrPost(
            [self = SelfServer(), free, remaining] { self->AskFileAlreadyExistsQuestion(free, remaining); });
        return;
    }
    // Nobody to ask: the existing file stays as it is.
    Answer answer{ISendFileModuleUIReceiver::ConflictSkip, false};
    if (const auto receiver = LockReceiver()) {
        const std::wstring name = m_autoDownloadManager.GetFileInfo(remaining.front()).file.GetName();
        answer = receiver->AskFileAlreadyExists(name, uint32_t(remaining.size()));
    } else {
        RD_LOG(rdhelper::LogLevel::Error, L"CSendFileModule_Server::AskFileAlreadyExistsQuestion: receiver is NULL");
    }
    const uint32_t first = remaining.front();
    const Ids rest(remaining.begin() + 1, remaining.end());
    Dispatch([self = SelfServer(), free, rest, first, answer] {
        self->OnFileAlreadyExistsAnswer(free, rest, first, answer);
    });
}

void CSendFileModule_Server::OnFileAlreadyExistsAnswer(const Ids& free, const Ids& rest, uint32_t fileId,
                                                       Answer answer)
{
    switch (answer.first) {
    case ISendFileModuleUIReceiver::ConflictSkip:
        m_autoDownloadManager.SkipTransfer(fileId);
        break;
    case ISendFileModuleUIReceiver::ConflictOverwrite:
        m_autoDownloadManager.ResolveConflict(fileId);
        break;
    case ISendFileModuleUIReceiver::ConflictAbort:
        TriggerAbort();
        return;
    default:
        break;
    }
    ResolveConflictedFiles(free, rest, answer);
}

void CSendFileModule_Server::CompleteOfferHandling(const Ids& ids, bool schedule)
{
    if (!ids.empty()) {
        if (schedule)
            m_autoDownloadManager.ScheduleTransfers(ids);
        else
            m_autoDownloadManager.SkipTransfers(ids);
    }
    SendStatisticsUpdate();
    ContinueOrFinish();
}

bool CSendFileModule_Server::ContinueOrFinish()
{
    if (StartNextScheduledDownload())
        return false;
    if (!IsModuleFinished())
        return false;
    ShutdownSession();
    return true;
}

bool CSendFileModule_Server::StartNextScheduledDownload()
{
    if (!m_autoDownloadManager.GetRunningFileIDs().empty())
        return false;
    // Requested and not yet started: waiting for it counts as a download under way.
    if (const uint32_t requested = m_requestedFileId.load();
        requested != 0 && m_autoDownloadManager.GetFileInfo(requested).IsScheduled())
        return true;
    const Ids next = m_autoDownloadManager.GetScheduledFileIDs(1);
    if (next.empty())
        return false;
    m_requestedFileId = next.front();
    if (!RequestAutoDownloadFiles(next, false)) {
        // Never started: given up, so that the rest goes on.
        m_requestedFileId = 0;
        m_autoDownloadManager.AbortTransfer(next.front());
        return StartNextScheduledDownload();
    }
    return true;
}

bool CSendFileModule_Server::RequestAutoDownloadFiles(const Ids& ids, bool check)
{
    if (ids.empty()) {
        RD_LOG(rdhelper::LogLevel::Error, L"CSendFileModule_Server::RequestAutoDownloadFiles: file ID request vector is empty!");
        return false;
    }
    if (m_downloadFolder.empty()) {
        RD_LOG(rdhelper::LogLevel::Error,
               L"CSendFileModule_Server::RequestAutoDownloadFiles: user download directory could not be determined");
        return false;
    }
    const auto instance = GetInstance();
    if (!instance) {
        RD_LOG(rdhelper::LogLevel::Error, L"CSendFileModule_Server::RequestAutoDownloadFiles: data transceiver not available");
        return false;
    }
    // A fresh account has no download folder yet; without it every offered file would fail.
    std::error_code ec;
    const std::filesystem::path folder(rdhelper::NarrowFromWString(m_downloadFolder));
    if (!std::filesystem::exists(folder, ec) && !std::filesystem::create_directories(folder, ec))
        RD_LOG(rdhelper::LogLevel::Warning,
               boost::wformat(L"CSendFileModule_Server::RequestAutoDownloadFiles: download folder %1% could not be "
                              L"created: %2%") %
                   m_downloadFolder % rdhelper::Utf8ToWString(ec.message()));
    if (instance->RequestFiles(ids, m_downloadFolder, check ? kRequestCheck : kRequestDownload))
        return true;
    RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"CSendFileModule_Server::RequestAutoDownloadFiles: error requesting one or more of "
                                 L"%1% file(s) for location %2%") %
                      ids.size() % m_downloadFolder);
    NotifyReceiver(false);
    return false;
}

bool CSendFileModule_Server::SendStatisticsUpdate()
{
    rdhelper::BCommand command(kCmdStatisticsUpdate, rdhelper::BCommand::ClassRemoteSupport);
    const std::pair<uint8_t, Ids> lists[] = {{kParamSucceeded, m_autoDownloadManager.GetSucceededFileIDs()},
                                             {kParamSkipped, m_autoDownloadManager.GetSkippedFileIDs()},
                                             {kParamAborted, m_autoDownloadManager.GetAbortedFileIDs()}};
    for (const auto& [param, ids] : lists) {
        if (ids.empty())
            continue;
        const std::vector<uint8_t> bytes = sendfileserver::IdList(ids);
        command.SetParam(param, bytes.data(), int32_t(bytes.size()));
    }
    return TrySendModuleCommand(command, RSStreamType::SendFile) == ModuleCommandResult::Sent;
}

std::optional<std::vector<uint32_t>> CSendFileModule_Server::ReadIdList(const rdhelper::BCommand& command,
                                                                       uint8_t param)
{
    const rdhelper::ByteArrayTuple bytes = command.GetParam(param);
    const auto read = [&bytes](uint32_t at) {
        return uint32_t(bytes.data[at]) | uint32_t(bytes.data[at + 1]) << 8 | uint32_t(bytes.data[at + 2]) << 16 |
               uint32_t(bytes.data[at + 3]) << 24;
    };
    std::vector<uint32_t> ids;
    for (uint32_t at = 0; at < bytes.length;) {
        if (bytes.length - at < 8 || read(at) != 4)
            return std::nullopt;
        ids.push_back(read(at + 4));
        at += 8;
    }
    return ids;
}

bool CSendFileModule_Server::SendAllFilesReceived()
{
    rdhelper::BCommand command(kCmdAllFilesReceived, rdhelper::BCommand::ClassRemoteSupport);
    return TrySendModuleCommand(command, RSStreamType::SendFile) == ModuleCommandResult::Sent;
}

bool CSendFileModule_Server::FillStatus(SendFileStatus& status, bool final)
{
    const CAutoDownloadAggregateInfo aggregate = m_autoDownloadManager.GetAggregateInfo();
    status.valid = 1;
    if (final && aggregate.GetAbortedCount() > 0) {
        status.message =
            sendfileserver::Formatted(L"IDS_SENDFILE_ABORT_TRANSFER_MESSAGE", std::to_wstring(aggregate.GetAbortedCount()));
        status.kind = SendFileStatus::kKindAborted;
    } else if (final && aggregate.GetSucceededCount() == 0) {
        return false;
    } else if (final) {
        status.message = GetLocalizedWString(L"IDS_SENDFILE_RECV_OPERATION_SUCCESSFUL");
        status.kind = SendFileStatus::kKindSucceeded;
    } else if (!FillProgressStatus(status, aggregate, L"IDS_SENDFILE_RECV_OPERATION_IN_PROGRESS")) {
        return false;
    }
    if (!status.message.empty()) {
        status.downloadFolder = m_downloadFolder;
        status.fileName = aggregate.GetCurrentFileName();
    }
    return !status.message.empty();
}

} // namespace rdremotesupport
