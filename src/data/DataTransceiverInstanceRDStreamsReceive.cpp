// The receiving side: the partner's file lists, download requests with their questions about
// files that exist already, one reception per requested file written through a file writer, and
// the session events that reset, restart or remove streams.
#include "data/DataTransceiverInstanceRDStreams.h"

#include "core/FileSystemText.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "data/DataTransceiverCommands.h"
#include "data/DataTransceiverInstanceRDStreamsRecords.h"
#include "session/CConnectParam.h"
#include "session/CEventProperties.h"
#include "session/CFileManager.h"
#include "session/CParticipantManager.h"
#include "ui/kit/CMainThreadCall.h"

#include <boost/format.hpp>

#include <algorithm>
#include <filesystem>

namespace rddatatransceiver {

using rdclientbase::CFileManager;
using rdhelper::LogLevel::Error;
using rdhelper::LogLevel::Warning;
using namespace rdstreams;

namespace {

constexpr int32_t kRequestCheckOnly = 2;
constexpr int32_t kRequestWithoutQuestions = 3;

uint32_t StreamIdOf(const rdshared::CEventProperties& properties)
{
    if (const uint32_t value = properties.GetUInt(rdshared::EventParam::StreamID); value != 0)
        return value;
    return uint32_t(properties.GetInt(rdshared::EventParam::StreamID));
}

} // namespace

LegacyFileInfoGroup DataTransceiverInstanceRDStreams::GetRemoteFileInfos() const
{
    LegacyFileInfoGroup group;
    std::lock_guard lock(m_remoteFileLock);
    for (const auto& [id, info] : m_remoteFiles)
        group.Add(info);
    return group;
}

bool DataTransceiverInstanceRDStreams::RemoveRemoteFile(uint32_t fileId)
{
    LegacyFileEventObject event(FileEventRemoteListChanged);
    {
        std::lock_guard lock(m_remoteFileLock);
        const auto found = m_remoteFiles.find(fileId);
        if (found == m_remoteFiles.end())
            return false;
        event.SetParticipant(found->second.GetOwner());
        m_remoteFiles.erase(found);
    }
    Report(event);
    return true;
}

bool DataTransceiverInstanceRDStreams::IsForeignEvent(const std::shared_ptr<rdshared::CEventProperties>& properties) const
{
    const auto params = LockConnectParams();
    if (!params)
        return true;
    return !properties || rdshared::EventSessionId(*properties) != params->SessionID.load();
}

bool DataTransceiverInstanceRDStreams::ProcessInfosCommand(const rdhelper::BCommand& command)
{
    if (command.GetType() != rdhelper::RDCmdDataTransceiverInfos::kType) {
        RD_LOG_LIMITED(m_log, L"ProcessInfosCommand type", Error,
                       boost::wformat(L"DT: DataTransceiverInstanceRDStreams: %1% is no RDCmdDataTransceiverInfos "
                                      L"command") %
                           unsigned(command.GetType()));
        return false;
    }
    const auto destination = ReadU32(command, dtparam::TransceiverId);
    if (!destination) {
        RD_LOG_LIMITED(m_log, L"ProcessInfosCommand no destination", Error,
                       L"DT: DataTransceiverInstanceRDStreams: RDCmdDataTransceiverInfos had an no "
                       L"DestinationTransceiverID.");
        return false;
    }
    if (*destination != GetDataTransceiverID()) {
        RD_LOG_LIMITED(m_log, L"ProcessInfosCommand wrong destination", Error,
                       boost::wformat(L"DT: DataTransceiverInstanceRDStreams: RDCmdDataTransceiverInfos had wrong "
                                      L"DestinationID: %1% instead of %2%") %
                           *destination % GetDataTransceiverID());
        return false;
    }
    const auto malformed = [this] {
        RD_LOG_LIMITED(m_log, L"ProcessInfosCommand malformed", Error,
                       L"DT: DataTransceiverRDCommands: malformed data entry");
    };
    if (command.HasParam(dtparam::FileList)) {
        if (const std::optional<ReadGroup> list = ReadGroupRecord(command.GetParam(dtparam::FileList)))
            return ProcessFileList(command, list->group);
        malformed();
    }
    const auto receptionId = ReadU32(command, dtparam::GroupTransmission);
    if (!receptionId)
        return false;
    std::optional<ReadGroup> group = ReadGroupRecord(command.GetParam(dtparam::Group));
    if (!group) {
        malformed();
        RD_LOG_LIMITED(m_log, L"ProcessInfosCommand unexpected", Error,
                       L"DT: DataTransceiverInstanceRDStreams: An unexpected request packet arrived");
        return false;
    }
    return ProcessGroupInfos(command, *receptionId, std::move(group->group), group->complete);
}

bool DataTransceiverInstanceRDStreams::ProcessFileList(const rdhelper::BCommand& command,
                                                       const LegacyFileInfoGroup& list)
{
    const rdhelper::ParticipantIdentifier sender = command.GetParticipantId();
    if (list.Size() > kMaxGroupEntries) {
        RD_LOG_LIMITED(m_log, L"ProcessFileList too many entries", Error,
                       boost::wformat(L"DT: DataTransceiverInstanceRDStreams: file list of %1% entries refused") %
                           list.Size());
        return false;
    }
    // A file's ID is its stream's: only the stream's source as the session knows it announces
    // it. An ID that is no stream yet would be held for good, and would take the stream's ID from
    // its real owner once it is registered.
    const auto params = LockConnectParams();
    const auto manager = params ? params->ParticipantManager : nullptr;
    const auto streamOfSender = [&](uint32_t id) { return manager && manager->GetStreamSource(id) == sender; };
    // The name shown for the files is the session's, not the announcer's own word.
    const std::wstring ownerName = manager ? manager->GetParticipant(sender).GetName() : std::wstring();
    // In a meeting only a participant the session lets share files has them listed here, whatever
    // its own side offers: a list from any other replaces its earlier one with nothing.
    const bool mayShare = !params || params->GetConnectionMode() != rdshared::CConnectParam::ModeMeeting ||
                          (manager && manager->HasShareFilesRight(sender));
    if (!mayShare)
        RD_LOG_LIMITED(m_log, L"ProcessFileList no share right", Warning,
                       L"DT: DataTransceiverInstanceRDStreams: file list of a participant without the file-sharing "
                       L"right dropped");
    bool newFiles = false;
    {
        std::lock_guard lock(m_remoteFileLock);
        for (const LegacyFileInfo& entry : list.Records())
            if (mayShare && entry.GetID() != 0 && !m_remoteFiles.count(entry.GetID()))
                newFiles = true;
        // The sender's earlier list goes, and so do entries whose stream has gone or changed hands
        // meanwhile (a removal this instance did not hear of).
        for (auto it = m_remoteFiles.begin(); it != m_remoteFiles.end();)
            it = it->second.GetOwner() == sender ||
                         (manager && manager->GetStreamSource(it->first) != it->second.GetOwner())
                     ? m_remoteFiles.erase(it)
                     : std::next(it);
        size_t stored = 0;
        for (const LegacyFileInfo& entry : list.Records()) {
            if (entry.GetID() == 0 || !mayShare)
                continue;
            // A file is received under the name it is announced with, directly in the target
            // folder: a name that could lead anywhere else is never taken.
            if (!IsSingleComponentName(entry.GetName()) || !entry.GetNarrowPath().empty()) {
                RD_LOG_LIMITED(m_log, L"ProcessFileList refused name", Error,
                               boost::wformat(L"DT: DataTransceiverInstanceRDStreams: file %1% with the name \"%2%\" "
                                              L"refused") %
                                   entry.GetID() % Shown(entry.GetName()));
                continue;
            }
            if (m_remoteFiles.count(entry.GetID()))
                continue;
            if (!streamOfSender(entry.GetID())) {
                RD_LOG_LIMITED(m_log, L"ProcessFileList foreign stream", Error,
                               boost::wformat(L"DT: DataTransceiverInstanceRDStreams: file %1% names no stream of its "
                                              L"announcer, refused") %
                                   entry.GetID());
                continue;
            }
            if (stored >= kMaxRemoteFiles) {
                RD_LOG_LIMITED(m_log, L"ProcessFileList too many files", Error,
                               boost::wformat(L"DT: DataTransceiverInstanceRDStreams: more than %1% shared files of one "
                                              L"participant, file %2% dropped") %
                                   kMaxRemoteFiles % entry.GetID());
                continue;
            }
            ++stored;
            LegacyFileInfo record = entry;
            record.SetOwnerName(ownerName);
            record.SetOwner(sender);
            m_remoteFiles.insert_or_assign(entry.GetID(), std::move(record));
        }
    }
    LegacyFileEventObject changed(FileEventRemoteListChanged);
    changed.SetParticipant(sender);
    Report(changed);
    if (newFiles) {
        if (const auto params = LockConnectParams()) {
            auto properties = std::make_shared<rdshared::CEventProperties>();
            properties->SetInt(rdshared::EventParam::SessionID, int32_t(params->SessionID.load()));
            rdgui::CMainThreadCall::Post([properties] {
                rdshared::CEventHub::GetInstance()->RaiseEvent(rdshared::EVENT_DATA_TRANSCEIVER_INFOS_RECEIVED,
                                                               properties);
            });
        }
    }
    return true;
}

bool DataTransceiverInstanceRDStreams::ProcessGroupInfos(const rdhelper::BCommand& command, uint32_t receptionId,
                                                         LegacyFileInfoGroup group, bool complete)
{
    const rdhelper::ParticipantIdentifier sender = command.GetParticipantId();
    bool mismatch = false;
    {
        std::lock_guard lock(m_receptionLock);
        const auto found = m_receptions.find(receptionId);
        if (found == m_receptions.end() || !found->second) {
            RD_LOG_LIMITED(m_log, L"ProcessGroupInfos unknown reception", Warning,
                           L"DT: DataTransceiverInstanceRDStreams: File not available (anymore) - dropping request");
            return false;
        }
        ReceptionRecord& reception = *found->second;
        // Only the participant that announced the file sends it; anybody else's group is dropped
        // without touching the reception.
        if (sender != reception.owner) {
            RD_LOG_LIMITED(m_log, L"ProcessGroupInfos foreign sender", Error,
                           boost::wformat(L"DT: DataTransceiverInstanceRDStreams: group of reception %1% from a "
                                          L"participant that does not own it dropped") %
                               receptionId);
            return false;
        }
        // What is written is what was checked and asked about: the requested file alone, under
        // its announced name, as every entry the sender counted (one left out would have the
        // sender's data written under the next entry's name). A shared file is never a folder,
        // so its group holds nothing else; any further entry would be a file nobody requested.
        mismatch = !complete || group.Size() != 1 || group.At(0).GetID() != receptionId ||
                   group.At(0).GetName() != reception.requestedName;
        if (!mismatch) {
            reception.group = std::move(group);
            reception.groupReceived = true;
            reception.cursor = 0;
            reception.entryBytes = 0;
            reception.totalBytes = 0;
        }
    }
    if (mismatch) {
        RD_LOG_LIMITED(m_log, L"ProcessGroupInfos mismatch", Error,
                       boost::wformat(L"DT: DataTransceiverInstanceRDStreams: group of reception %1% does not start with "
                                      L"the requested file") %
                           receptionId);
        FailReception(receptionId, std::wstring());
        return false;
    }
    LegacyFileInfoGroup copy;
    {
        std::lock_guard lock(m_receptionLock);
        if (const auto found = m_receptions.find(receptionId); found != m_receptions.end())
            copy = found->second->group;
    }
    LegacyFileEventObject started(FileEventTransferStarted);
    started.SetFileID(copy.GetGroupID());
    started.SetTransferID(receptionId);
    started.SetTotalSize(copy.GetTotalSize());
    Report(started);
    return OpenNextEntry(receptionId);
}

bool DataTransceiverInstanceRDStreams::OpenNextEntry(uint32_t receptionId)
{
    // Folders are created and passed over here, one after the other, rather than from the
    // writer's result: a deep tree must not become a deep recursion.
    for (;;) {
        std::shared_ptr<CFileWriterLinux> writer;
        LegacyFileInfo entry;
        bool hasEntry = false;
        bool mayReplace = false;
        {
            std::lock_guard lock(m_receptionLock);
            const auto found = m_receptions.find(receptionId);
            if (found == m_receptions.end())
                return false;
            ReceptionRecord& reception = *found->second;
            writer = reception.writer;
            if (reception.cursor < reception.group.Size()) {
                entry = reception.group.At(reception.cursor);
                hasEntry = true;
                reception.entryBytes = 0;
                mayReplace = reception.overwriteConfirmed && reception.cursor == 0;
            }
        }
        if (!writer)
            return false;
        if (!hasEntry)
            return writer->Finish();
        // The user was asked about the requested file only: any further entry is created new or
        // not at all.
        writer->ConfirmOverwrite(mayReplace);
        // A refused or failed create reports itself (FileCreateFailed) and ends the reception.
        if (!writer->Open(entry))
            return false;
        if (!entry.IsDirectory())
            return true;
        std::lock_guard lock(m_receptionLock);
        const auto found = m_receptions.find(receptionId);
        if (found == m_receptions.end())
            return true;
        ++found->second->cursor;
    }
}

std::shared_ptr<DataTransceiverInstanceRDStreams::ReceptionRecord>
DataTransceiverInstanceRDStreams::EraseReception(uint32_t receptionId)
{
    std::lock_guard lock(m_receptionLock);
    const auto found = m_receptions.find(receptionId);
    if (found == m_receptions.end())
        return nullptr;
    std::shared_ptr<ReceptionRecord> gone = std::move(found->second);
    m_receptions.erase(found);
    return gone;
}

void DataTransceiverInstanceRDStreams::FailReception(uint32_t receptionId, const std::wstring& path)
{
    const std::shared_ptr<ReceptionRecord> gone = EraseReception(receptionId);
    if (!gone)
        return;
    if (gone->writer)
        gone->writer->Discard();
    SendSubscription(receptionId, false);
    LegacyFileEventObject failed(FileEventTargetNotUsable);
    failed.SetFileID(receptionId);
    failed.SetTransferID(receptionId);
    failed.SetPath(path.empty() ? gone->targetFolder : path);
    Report(failed);
}

bool DataTransceiverInstanceRDStreams::RequestFile(uint32_t fileId, const std::wstring& targetFolder, int32_t mode)
{
    return RequestFiles({fileId}, targetFolder, mode);
}

bool DataTransceiverInstanceRDStreams::RequestFiles(const std::vector<uint32_t>& fileIds,
                                                    const std::wstring& targetFolder, int32_t mode)
{
    if (fileIds.empty()) {
        RD_LOG(Error, L"DataTransceiverInstanceRDStreams::RequestFiles: request vector is empty");
        return false;
    }
    const std::string narrowTarget = rdhelper::NarrowFromWString(targetFolder);
    if (CFileManager::GetPathKind(narrowTarget) != CFileManager::PathKindDirectory ||
        !CFileManager::IsReadWritable(narrowTarget)) {
        LegacyFileEventObject unusable(FileEventTargetNotUsable);
        unusable.SetPath(targetFolder);
        Report(unusable);
        return false;
    }
    LegacyFileInfoGroup existing;
    LegacyFileInfoGroup problems;
    {
        std::lock_guard lock(m_remoteFileLock);
        for (const uint32_t id : fileIds) {
            const auto found = m_remoteFiles.find(id);
            if (found == m_remoteFiles.end()) {
                RD_LOG(Warning, boost::wformat(L"DT: DataTransceiverInstanceRDStreams: An error occurred looking for file "
                                               L"ID %1% - not found") %
                                    id);
                return false;
            }
            const LegacyFileInfo& entry = found->second;
            const std::wstring candidate = JoinPath(rdhelper::Utf8ToWString(narrowTarget), entry.GetFileName());
            const std::string narrow = rdhelper::NarrowFromWString(candidate);
            int32_t answer = 0;
            if (entry.IsDirectory()) {
                const auto kind = CFileManager::GetPathKind(narrow);
                answer = kind == CFileManager::PathKindDirectory ? 1 : kind == CFileManager::PathKindOther ? 2 : 0;
                if (kind == CFileManager::PathKindOther) {
                    std::error_code ec;
                    // Something else under the folder's name is a conflict too.
                    if (std::filesystem::exists(std::filesystem::symlink_status(narrow, ec)))
                        answer = 1;
                }
            } else {
                answer = CFileManager::CheckReadable(narrow);
            }
            if (answer == 0) {
                std::error_code ec;
                const auto status = std::filesystem::symlink_status(narrow, ec);
                if (ec || !std::filesystem::exists(status)) {
                    problems.Add(entry);
                    RD_LOG(Error, boost::wformat(L"DT: DataTransceiverInstanceRDStreams: An error occurred looking for "
                                                 L"file %1%. You may have no access to the parent folder") %
                                      Shown(candidate));
                } else if (mode != kRequestWithoutQuestions) {
                    existing.Add(entry);
                    RD_LOG(Error, boost::wformat(L"DT: DataTransceiverInstanceRDStreams: File %1% exists but is used by "
                                                 L"another filetransfer / process.") %
                                      Shown(candidate));
                }
            } else if (answer == 1 && mode != kRequestWithoutQuestions) {
                existing.Add(entry);
            }
        }
    }
    {
        std::lock_guard lock(m_confirmLock);
        m_confirmTargetFolder = narrowTarget;
        m_confirmRequestedIds = fileIds;
        m_confirmOverwrites.clear();
    }
    m_confirmAnswer = 0;
    m_confirmRequestActive = true;
    const auto ask = [this](const LegacyFileInfoGroup& group) {
        return group.ForEach([this](const LegacyFileInfo& entry, uint32_t remaining) {
            return ConfirmExistingFile(entry, remaining);
        });
    };
    if (!existing.IsEmpty()) {
        m_confirmEventType = FileEventFileExists;
        m_confirmOverwritePass = true;
        if (!ask(existing)) {
            m_confirmRequestActive = false;
            return true;
        }
    }
    if (!problems.IsEmpty()) {
        m_confirmEventType = FileEventAbortedOrUnchecked;
        m_confirmOverwritePass = false;
        if (!ask(problems)) {
            m_confirmRequestActive = false;
            return true;
        }
    }
    std::vector<uint32_t> requested;
    std::map<uint32_t, std::wstring> overwrites;
    {
        std::lock_guard lock(m_confirmLock);
        requested = m_confirmRequestedIds;
        overwrites = m_confirmOverwrites;
    }
    m_confirmRequestActive = false;
    for (const uint32_t id : requested) {
        bool announced = false;
        {
            std::lock_guard lock(m_remoteFileLock);
            announced = m_remoteFiles.count(id) != 0;
        }
        if (!announced) {
            Report(LegacyFileEventObject(FileEventNoLongerAnnounced));
            continue;
        }
        // Without questions the caller has settled the conflicts: an existing file is replaced.
        if (mode == kRequestCheckOnly)
            continue;
        const auto confirmed = overwrites.find(id);
        if (mode == kRequestWithoutQuestions || confirmed == overwrites.end())
            StartReception(id, rdhelper::Utf8ToWString(narrowTarget), mode == kRequestWithoutQuestions);
        else
            StartReception(id, rdhelper::Utf8ToWString(narrowTarget), true, &confirmed->second);
    }
    return true;
}

bool DataTransceiverInstanceRDStreams::ConfirmExistingFile(const LegacyFileInfo& entry, uint32_t remaining)
{
    std::string target;
    {
        std::lock_guard lock(m_confirmLock);
        target = m_confirmTargetFolder;
    }
    const uint32_t remembered = m_confirmAnswer.load();
    LegacyFileEventObject question(m_confirmEventType.load());
    question.SetPath(JoinPath(rdhelper::Utf8ToWString(target), entry.GetFileName()));
    // The file's ID is in the second field; the third carries it too for readers of that one.
    question.SetFileID(entry.GetID());
    question.SetTransferID(entry.GetID());
    question.SetConflictArgument(int32_t(remaining));
    question.SetStandingChoice(int32_t(remembered));
    const uint32_t given = CallGuiCallback(question);
    uint32_t answer = remembered != 0 ? remembered : given;
    if (m_confirmOverwritePass && answer == ConflictTakeAll)
        m_confirmAnswer = ConflictTakeFile;
    std::lock_guard lock(m_confirmLock);
    switch (answer) {
    case ConflictStopRequest:
        m_confirmRequestedIds.clear();
        return false;
    case ConflictSkipAll:
        m_confirmAnswer = ConflictSkipFile;
        [[fallthrough]];
    case ConflictSkipFile:
        std::erase(m_confirmRequestedIds, entry.GetID());
        return true;
    default:
        if (m_confirmOverwritePass && (answer == ConflictTakeFile || answer == ConflictTakeAll))
            m_confirmOverwrites.insert_or_assign(entry.GetID(), entry.GetName());
        return true;
    }
}

bool DataTransceiverInstanceRDStreams::StartReception(uint32_t fileId, const std::wstring& targetFolder,
                                                      bool overwriteConfirmed, const std::wstring* askedName)
{
    auto reception = std::make_shared<ReceptionRecord>();
    {
        std::lock_guard lock(m_remoteFileLock);
        const auto found = m_remoteFiles.find(fileId);
        if (found == m_remoteFiles.end())
            return false;
        reception->owner = found->second.GetOwner();
        reception->requestedName = found->second.GetName();
        // The partner may have renamed the file while the owner answered: the answer was for the
        // file of the name asked, not for whichever file the new name points at.
        if (askedName && *askedName != reception->requestedName)
            overwriteConfirmed = false;
    }
    reception->targetFolder = targetFolder;
    IFileWriter::OwnerAndCallback owner{std::weak_ptr<void>(GetWeakSelf()), &OnWriterEvent};
    reception->writer = std::make_shared<CFileWriterLinux>(owner, int32_t(fileId), targetFolder);
    reception->overwriteConfirmed = overwriteConfirmed;
    {
        std::lock_guard lock(m_receptionLock);
        if (m_receptions.size() >= kMaxReceptions && !m_receptions.count(fileId)) {
            RD_LOG_LIMITED(m_log, L"StartReception too many", Error,
                           boost::wformat(L"DT: DataTransceiverInstanceRDStreams: %1% receptions run already, file %2% "
                                          L"not requested") %
                               kMaxReceptions % fileId);
            return false;
        }
        m_receptions.insert_or_assign(fileId, reception);
    }
    SendSubscription(fileId, true);
    return true;
}

bool DataTransceiverInstanceRDStreams::ReceivedChunksCommand(const rdhelper::BCommand& command)
{
    return ProcessChunksCommand(command);
}

bool DataTransceiverInstanceRDStreams::ProcessChunksCommand(const rdhelper::BCommand& command)
{
    const auto receptionId = ReadU32(command, kParamChunkId);
    if (!receptionId) {
        RD_LOG_LIMITED(m_log, L"ProcessChunksCommand without ID", Error,
                       L"DT: DataTransceiverInstanceRDStreams: Received packet without fileID");
        return false;
    }
    const uint32_t id = *receptionId;
    const rdhelper::ByteArrayTuple data = command.GetParam(kParamChunkData);
    std::shared_ptr<CFileWriterLinux> writer;
    bool tooMuch = false;
    {
        std::lock_guard lock(m_receptionLock);
        const auto found = m_receptions.find(id);
        if (found != m_receptions.end()) {
            ReceptionRecord& reception = *found->second;
            // Only the owner of the file's stream writes into its reception.
            if (command.GetParticipantId() != reception.owner) {
                RD_LOG_LIMITED(m_log, L"ProcessChunksCommand foreign sender", Error,
                               boost::wformat(L"DT: DataTransceiverInstanceRDStreams: Chunks for reception %1% from a "
                                              L"participant that does not own it dropped") %
                                   id);
                return false;
            }
            writer = reception.writer;
            if (data.length != 0 && reception.cursor < reception.group.Size()) {
                const uint64_t entryBytes = reception.entryBytes + data.length;
                const uint64_t totalBytes = reception.totalBytes + data.length;
                tooMuch = entryBytes > reception.group.At(reception.cursor).GetSize() ||
                          (m_maxFileSize != 0 && totalBytes > m_maxFileSize);
                reception.entryBytes = entryBytes;
                reception.totalBytes = totalBytes;
            }
        }
    }
    if (tooMuch) {
        RD_LOG_LIMITED(m_log, L"ProcessChunksCommand too much data", Error,
                       boost::wformat(L"DT: DataTransceiverInstanceRDStreams: reception %1% sent more than its file's "
                                      L"announced size or the maximum, ended") %
                           id);
        FailReception(id, std::wstring());
        return false;
    }
    if (data.length != 0)
        return writer && writer->Write(data.data.get(), data.length);
    if (const auto fin = ReadU8(command, kParamChunkFin)) {
        if (*fin == kFinEndOfFile) {
            if (!writer) {
                RD_LOG_LIMITED(m_log, L"ProcessChunksCommand end of unknown", Error,
                               L"DT: DataTransceiverInstanceRDStreams: received RDCmdFileChunks_FinFile_Ok for invalid "
                               L"file, file has already be removed");
                return false;
            }
            {
                std::lock_guard lock(m_receptionLock);
                const auto found = m_receptions.find(id);
                if (found == m_receptions.end() || !found->second->groupReceived)
                    return false;
                ++found->second->cursor;
            }
            writer->Close(true);
            return OpenNextEntry(id);
        }
        if (*fin == kFinAbort) {
            bool fileEntry = false;
            {
                std::lock_guard lock(m_receptionLock);
                const auto found = m_receptions.find(id);
                if (found == m_receptions.end()) {
                    RD_LOG_LIMITED(m_log, L"ProcessChunksCommand abort unknown", Error,
                                   boost::wformat(L"DT: DataTransceiverInstanceRDStreams: Transmission %1% not in map "
                                                  L"anymore.") %
                                       id);
                    return false;
                }
                const ReceptionRecord& reception = *found->second;
                fileEntry = reception.cursor < reception.group.Size() &&
                            !reception.group.At(reception.cursor).IsDirectory();
            }
            if (!fileEntry) {
                RD_LOG_LIMITED(m_log, L"ProcessChunksCommand not processed", Error,
                               L"DT: DataTransceiverInstanceRDStreams: could not process RDCmdDataTransceiverChunks "
                               L"command");
                return false;
            }
            return writer && writer->AbortFile();
        }
        RD_LOG_LIMITED(m_log, L"ProcessChunksCommand malformed fin", Error,
                       L"DT: DataTransceiverInstanceRDStreams: Received malformed FileStream_Fin packet");
        return false;
    }
    if (const auto cancel = ReadU8(command, kParamChunkCancel)) {
        if (*cancel == 1 || *cancel == 2) {
            if (!writer) {
                RD_LOG_LIMITED(m_log, L"ProcessChunksCommand cancel unknown", Error,
                               boost::wformat(L"DT: DataTransceiverInstanceRDStreams: Transmission %1% not in map "
                                              L"anymore.") %
                                   id);
                return false;
            }
            return CancelReception(id);
        }
        RD_LOG_LIMITED(m_log, L"ProcessChunksCommand not processed", Error,
                       L"DT: DataTransceiverInstanceRDStreams: could not process RDCmdDataTransceiverChunks command");
        return false;
    }
    RD_LOG_LIMITED(m_log, L"ProcessChunksCommand malformed", Error,
                   L"DT: DataTransceiverInstanceRDStreams: Received malformed packet");
    return false;
}

void DataTransceiverInstanceRDStreams::OnWriterEvent(const std::shared_ptr<void>& owner, const FileWriterEvent& event)
{
    if (owner)
        static_cast<DataTransceiverInstanceRDStreams*>(owner.get())->OnWriterResult(event);
}

void DataTransceiverInstanceRDStreams::OnWriterResult(const FileWriterEvent& event)
{
    const uint32_t id = uint32_t(event.receptionId);
    switch (event.type) {
    case DataWritten: {
        LegacyFileEventObject progress(FileEventProgress);
        progress.SetByteCount(event.bytes);
        progress.SetTransferID(id);
        Report(progress);
        return;
    }
    case FileAborted: {
        uint32_t entryId = 0;
        {
            std::lock_guard lock(m_receptionLock);
            const auto found = m_receptions.find(id);
            if (found == m_receptions.end()) {
                RD_LOG(Error, boost::wformat(L"DT: DataTransceiverInstanceRDStreams: ReceptionID %1% not found in "
                                             L"Receptionmap") %
                                  id);
            } else if (found->second->cursor < found->second->group.Size()) {
                entryId = found->second->group.At(found->second->cursor).GetID();
            }
        }
        LegacyFileEventObject aborted(FileEventAbortedBySender);
        aborted.SetFileID(entryId);
        aborted.SetTransferID(id);
        Report(aborted);
        return;
    }
    case TransferAborted: {
        SendSubscription(id, false);
        const std::shared_ptr<ReceptionRecord> gone = EraseReception(id);
        if (!gone)
            RD_LOG(Error, boost::wformat(L"DT: DataTransceiverInstanceRDStreams: ReceptionID %1% not found in "
                                         L"Receptionmap") %
                              id);
        LegacyFileEventObject cancelled(FileEventReceptionCancelled);
        cancelled.SetFileID(gone ? gone->group.GetGroupID() : 0);
        cancelled.SetTransferID(id);
        Report(cancelled);
        return;
    }
    case TransferFinished: {
        SendSubscription(id, false);
        uint32_t groupId = 0;
        std::shared_ptr<ReceptionRecord> gone;
        {
            std::lock_guard lock(m_receptionLock);
            const auto found = m_receptions.find(id);
            if (found == m_receptions.end()) {
                RD_LOG(Error, boost::wformat(L"DT: DataTransceiverInstanceRDStreams: ReceptionID %1% not found in "
                                             L"Reception map") %
                                  id);
                return;
            }
            groupId = found->second->group.GetGroupID();
            if (groupId == 0) {
                RD_LOG(Error, boost::wformat(L"DT: DataTransceiverInstanceRDStreams: FileID %1% is not a valid ID") % 0);
                return;
            }
            gone = std::move(found->second);
            m_receptions.erase(found);
        }
        LegacyFileEventObject complete(FileEventTransferComplete);
        complete.SetFileID(groupId);
        complete.SetTransferID(id);
        complete.SetPath(event.path);
        Report(complete);
        return;
    }
    case FileCreateFailed:
        FailReception(id, event.path);
        return;
    default:
        return;
    }
}

bool DataTransceiverInstanceRDStreams::CancelReception(uint32_t receptionId)
{
    std::shared_ptr<CFileWriterLinux> writer;
    {
        std::lock_guard lock(m_receptionLock);
        const auto found = m_receptions.find(receptionId);
        if (found == m_receptions.end())
            return false;
        if (!found->second->groupReceived) {
            m_receptions.erase(found);
            SendSubscription(receptionId, false);
            return true;
        }
        writer = found->second->writer;
    }
    if (writer && writer->AbortTransfer())
        return true; // its result unsubscribed and erased the reception
    // No file was open (the sender aborted the current one, or it lay between files): the
    // reception ends all the same, or it would hold its subscription for good.
    LegacyFileEventObject cancelled(FileEventReceptionCancelled);
    {
        std::lock_guard lock(m_receptionLock);
        const auto found = m_receptions.find(receptionId);
        if (found == m_receptions.end())
            return true;
        cancelled.SetFileID(found->second->group.GetGroupID());
        m_receptions.erase(found);
    }
    SendSubscription(receptionId, false);
    cancelled.SetTransferID(receptionId);
    Report(cancelled);
    return true;
}

bool DataTransceiverInstanceRDStreams::CancelAllReceptions()
{
    std::vector<uint32_t> ids;
    {
        std::lock_guard lock(m_receptionLock);
        for (const auto& [id, reception] : m_receptions)
            ids.push_back(id);
    }
    bool all = true;
    for (const uint32_t id : ids)
        all = CancelReception(id) && all;
    return all;
}

void DataTransceiverInstanceRDStreams::OnStreamRemoved(const rdhelper::DataStream& stream)
{
    const uint32_t id = stream.streamId;
    const std::shared_ptr<ReceptionRecord> gone = EraseReception(id);
    if (gone) {
        if (gone->writer)
            gone->writer->Discard();
        LegacyFileEventObject removed(FileEventStreamRemoved);
        removed.SetPath(gone->requestedName);
        for (const LegacyFileInfo& entry : gone->group.Records())
            if (entry.GetID() == id) {
                removed.SetPath(entry.GetFileName());
                break;
            }
        removed.SetSenderName(gone->group.GetText());
        removed.SetFileID(id);
        removed.SetTransferID(id);
        Report(removed);
    }
    bool remote = false;
    {
        std::lock_guard lock(m_remoteFileLock);
        remote = m_remoteFiles.count(id) != 0;
    }
    if (remote)
        RemoveRemoteFile(id);
}

void DataTransceiverInstanceRDStreams::HandleEvent(rdshared::eEventType type,
                                                   const std::shared_ptr<rdshared::CEventProperties>& properties)
{
    const auto params = LockConnectParams();
    if (!params || IsForeignEvent(properties))
        return;
    const uint32_t id = StreamIdOf(*properties);
    const auto manager = params->ParticipantManager;
    const bool local = manager && manager->GetStreamSource(id) == manager->GetMyParticipantIdentifier();
    switch (type) {
    case rdshared::EVENT_MEETING_RESTART_CACHED_STREAM: {
        LegacyFileEventObject restarted(FileEventStreamRestarted);
        restarted.SetTransferID(id);
        if (local) {
            {
                std::lock_guard lock(m_transmissionLock);
                m_restartedTransmissions.insert(id);
            }
            EraseTransmission(id);
            const uint32_t state = GetTransmissionState(id);
            SetTransmissionState(0, id);
            Report(restarted);
            if (state == 1 && !StartSharingFile(id))
                RD_LOG(Error, boost::wformat(L"DT: DataTransceiverInstanceRDStreams::HandleEvent(): Could not send file "
                                             L"with ID %1%") %
                                  id);
            return;
        }
        std::shared_ptr<CFileWriterLinux> writer;
        bool known = false;
        {
            std::lock_guard lock(m_receptionLock);
            if (const auto found = m_receptions.find(id); found != m_receptions.end()) {
                known = true;
                writer = found->second->writer;
            }
        }
        if (!known)
            RD_LOG_LIMITED(m_log, L"HandleEvent restart unknown", Error,
                           boost::wformat(L"DT: DataTransceiverInstanceRDStreams::HandleEvent(): Subscribed, but "
                                          L"ReceptionID %1% is not in ReceptionMap") %
                               id);
        if (writer) {
            writer->Discard();
            SendSubscription(id, false);
            SendSubscription(id, true);
        } else {
            RD_LOG_LIMITED(m_log, L"HandleEvent restart without writer", Error,
                           L"DT: DataTransceiverInstanceRDStreams::HandleEvent(): No Writer available for TransmissionID");
        }
        Report(restarted);
        return;
    }
    case rdshared::EVENT_MEETING_RESET_CACHED_STREAM: {
        if (!local) {
            RD_LOG_LIMITED(m_log, L"HandleEvent reset remote", Error,
                           boost::wformat(L"DT: DataTransceiverInstanceRDStreams::HandleEvent(): Got "
                                          L"EVENT_MEETING_RESET_CACHED_STREAM although I'm not the owner of the file with "
                                          L"ID %1%") %
                               id);
            return;
        }
        SetTransmissionState(0, id);
        {
            std::lock_guard lock(m_transmissionLock);
            m_restartedTransmissions.insert(id);
        }
        EraseTransmission(id);
        LegacyFileEventObject reset(FileEventCachedStreamReset);
        reset.SetTransferID(id);
        Report(reset);
        return;
    }
    case rdshared::EVENT_NEW_CLIENT_UP_AND_RUNNING:
        if (IsInitialized() && properties->GetInt64(rdshared::EventParam::ParticipantID) != 0)
            SendInitSignal(true);
        return;
    default:
        RD_LOG(Error, boost::wformat(L"DT: DataTransceiverInstanceRDStreams::HandleEvent(): Unhandled event type: %1% has "
                                     L"been catched") %
                          int32_t(type));
        return;
    }
}

} // namespace rddatatransceiver
