// The sending side: the file list that announces what this side shares, a transmission per
// subscription that gathers a file's subtree and sends it file after file in Chunks paced by
// their answers, and the end of sharing.
#include "data/DataTransceiverInstanceRDStreams.h"

#include "core/Logging.h"
#include "core/TextConversion.h"
#include "data/DataTransceiverCommands.h"
#include "data/DataTransceiverInstanceRDStreamsRecords.h"
#include "data/FileTableStream.h"
#include "data/TransmissionControl.h"
#include "session/CPseudoSocket.h"
#include "session/DataStream.h"

#include <boost/format.hpp>

#include <algorithm>
#include <filesystem>

namespace rddatatransceiver {

using rdhelper::LogLevel::Error;
using rdhelper::LogLevel::Info;
using namespace rdstreams;

namespace {

constexpr int32_t kGatherWalked = 1;
constexpr int32_t kGatherNoFolder = 2;
constexpr int32_t kGatherMayStart = 3;
constexpr uint32_t kUnknownFormat = ~uint32_t(0);

// The entries of a gathered group as the partner is to create them: the names of the entries
// below a shared folder made relative to the folder that holds it, every folder part emptied, so
// that only names relative to the receiver's target folder travel.
} // namespace

LegacyFileInfoGroup DataTransceiverInstanceRDStreams::GetLocalFileInfos() const
{
    LegacyFileInfoGroup group;
    std::lock_guard lock(m_localFileLock);
    for (const auto& [id, info] : m_localFiles)
        group.Add(info);
    return group;
}

bool DataTransceiverInstanceRDStreams::HasActiveTransmissions() const
{
    std::lock_guard lock(m_transmissionLock);
    return !m_transmissions.empty();
}

uint32_t DataTransceiverInstanceRDStreams::GetTransmissionState(uint32_t transmissionId) const
{
    std::lock_guard lock(m_stateLock);
    const auto found = m_transmissionStates.find(transmissionId);
    return found == m_transmissionStates.end() ? 0 : found->second;
}

void DataTransceiverInstanceRDStreams::SetTransmissionState(uint32_t state, uint32_t transmissionId)
{
    if (transmissionId == 0) {
        RD_LOG(Error, boost::wformat(L"DT: DataTransceiverInstanceRDStreams: FileGroupID %1% is not a valid") %
                          transmissionId);
        return;
    }
    std::lock_guard lock(m_stateLock);
    // Idle is what an unknown ID reads as: the map keeps only the files being or having been sent.
    if (state == 0)
        m_transmissionStates.erase(transmissionId);
    else
        m_transmissionStates[transmissionId] = state;
}

bool DataTransceiverInstanceRDStreams::SendFileInfos()
{
    if (!IsInitialized()) {
        RD_LOG(Error, L"DT: DataTransceiverInstanceRDStreams: Can't send fileInfos because DT is not initiated.");
        return false;
    }
    LegacyFileInfoGroup group = GetLocalFileInfos();
    // The list is never empty: an empty one is a single entry of ID 0, which the receiver drops.
    if (group.IsEmpty())
        group.Add(LegacyFileInfo(0, std::string(), std::string(), 0, 0, {}, {}));
    group.SetText(group.At(0).GetOwnerName());
    RD_LOG(Info, boost::wformat(L"DataTransceiverInstanceRDStreams::SendFileInfos: DT:%1% NumFiles:%2%") %
                     GetDataTransceiverID() % group.Size());
    const rdhelper::ByteArrayTuple block = SerializeGroup(group);
    if (block.empty())
        return false;
    InfosCommand command = MakeInfosFileList(GetDataTransceiverID(), block);
    return SendCommand(command, kSendClassCommands);
}

bool DataTransceiverInstanceRDStreams::StartSharingFile(uint32_t fileId)
{
    return StartSharingFiles({fileId});
}

bool DataTransceiverInstanceRDStreams::StartSharingFiles(const std::vector<uint32_t>& fileIds)
{
    LegacyFileInfoGroup group;
    {
        std::lock_guard lock(m_localFileLock);
        for (const uint32_t id : fileIds) {
            const auto found = m_localFiles.find(id);
            if (found == m_localFiles.end()) {
                RD_LOG(Error, boost::wformat(L"DT: DataTransceiverInstanceRDStreams: fileInfoID %1% is not in remote "
                                             L"FileInfoMap") %
                                  id);
                return false;
            }
            RD_LOG(Info, boost::wformat(L"DT: Start sharing file %1%") % Shown(found->second.GetFullPath()));
            group.Add(found->second);
        }
    }
    if (group.IsEmpty()) {
        RD_LOG(Error, L"DT: DataTransceiverInstanceRDStreams: It is not allowed to send 0 files");
        return false;
    }
    const uint32_t transmissionId = group.GetGroupID();
    auto record = std::make_shared<TransmissionRecord>();
    record->context = std::make_unique<GatherContext>(GatherContext{GetWeakSelf()});
    record->gathering = std::make_unique<CAsyncTreeList>(record->context.get(), &OnTreeListMessage);
    record->transmitter = std::make_shared<Transmitter>(std::weak_ptr<void>(GetWeakSelf()), &OnTransmitterEvent,
                                                        transmissionId, 0, std::make_shared<TransmissionControl>(1, 0),
                                                        rdhelper::ParticipantIdentifier());
    CAsyncTreeList* gathering = record->gathering.get();
    {
        std::lock_guard lock(m_transmissionLock);
        if (m_transmissions.count(transmissionId)) {
            RD_LOG(Error, boost::wformat(L"DT: DataTransceiverInstanceRDStreams: TransmissionID %1% is already in use") %
                              transmissionId);
            return false;
        }
        m_transmissions.emplace(transmissionId, record);
    }
    // The record is held here: a group without folders is gathered inside this call, and its
    // record may be erased meanwhile.
    gathering->StartListing(transmissionId, group);
    return true;
}

bool DataTransceiverInstanceRDStreams::OnTreeListMessage(void* userData, const TreeListMessage* message)
{
    if (message->code == kGatherMayStart)
        return true;
    const auto* context = static_cast<const GatherContext*>(userData);
    const auto self = context->self.lock();
    if (!self || !message->group)
        return false;
    // The group is valid during the call only.
    const LegacyFileInfoGroup gathered = *message->group;
    self->OnFileGroupGathered(message->code, message->listingId, gathered);
    return true;
}

void DataTransceiverInstanceRDStreams::OnFileGroupGathered(int32_t code, uint32_t transmissionId,
                                                           const LegacyFileInfoGroup& gathered)
{
    if (code != kGatherWalked && code != kGatherNoFolder)
        return;
    if (gathered.IsEmpty()) {
        RD_LOG(Error, boost::wformat(L"DT: DataTransceiverInstanceRDStreams: fileInfoGroup %1% is empty") % transmissionId);
        return;
    }
    if (gathered.GetGroupID() == 0) {
        RD_LOG(Error, L"DT: DataTransceiverInstanceRDStreams: fileInfoGroup had an invalid ID");
        return;
    }
    if (rdhelper::GetLogLevel() <= Info) {
        std::wstring text;
        for (uint32_t i = 0; i < gathered.Size(); ++i) {
            text += Shown(gathered.At(i).GetPath()) + L" ";
            if (i == 3) {
                text += L"and further files...";
                break;
            }
        }
        RD_LOG(Info, boost::wformat(L"DT: DataTransceiverStreams: Gathered all information about fileGroup %1%. "
                                    L"Containing: %2%") %
                         transmissionId % text);
    }
    const uint64_t total = gathered.GetTotalSize();
    if (gathered.Size() > kMaxGroupEntries || (m_maxFileSize != 0 && total > m_maxFileSize)) {
        std::wstring path;
        for (const LegacyFileInfo& entry : gathered.Records())
            if (entry.GetID() == gathered.GetGroupID()) {
                path = entry.GetFullPath();
                break;
            }
        LegacyFileEventObject event(FileEventTooLarge);
        event.SetPath(path);
        Report(event);
        RD_LOG(Info, boost::wformat(L"DT: DataTransceiverStreams: Not transmitting fileGroup with ID %1% because it's "
                                    L"file size is too large.") %
                         gathered.GetGroupID());
        EraseTransmission(transmissionId);
        RemoveFile(gathered.GetGroupID());
        return;
    }
    std::vector<std::wstring> fullPaths;
    gathered.GetPaths(fullPaths, true);
    // Each file is read only while it is the one shared, and never past the size it had then;
    // an entry that is no shared file of its own (found below a folder) has no identity any file
    // could match, so nothing of it is read.
    FileTableStream::Table table;
    FileTableStream::Identities identities;
    {
        std::lock_guard lock(m_localFileLock);
        for (uint32_t i = 0; i < fullPaths.size(); ++i) {
            table.emplace(i, std::filesystem::path(rdhelper::WStringToUtf8(fullPaths[i])));
            FileTableStream::Identity& identity = identities[i];
            if (i >= gathered.Size())
                continue;
            const LegacyFileInfo& entry = gathered.At(i);
            const auto shared = m_localIdentities.find(entry.GetID());
            const auto file = m_localFiles.find(entry.GetID());
            if (shared != m_localIdentities.end() && file != m_localFiles.end() &&
                file->second.GetFullPath() == entry.GetFullPath())
                identity = shared->second;
        }
    }
    // Only names travel.
    LegacyFileInfoGroup group = gathered;
    group.ClearFolders();
    group.SetText(gathered.At(0).GetOwnerName());
    bool restarted = false;
    {
        std::lock_guard lock(m_transmissionLock);
        restarted = m_restartedTransmissions.erase(transmissionId) != 0;
    }
    const rdhelper::ByteArrayTuple block = SerializeGroup(group);
    if (block.empty()) {
        RD_LOG(Error, boost::wformat(L"DT: DataTransceiverInstanceRDStreams: FileInfosWithSubtrees could not be send"));
        EraseTransmission(transmissionId);
        return;
    }
    InfosCommand command = MakeInfosGroup(GetDataTransceiverID(), group.GetGroupID(), transmissionId, restarted, block);
    {
        std::lock_guard lock(m_transmissionLock);
        const auto found = m_transmissions.find(transmissionId);
        if (found == m_transmissions.end()) {
            RD_LOG(Error, boost::wformat(L"DT: DataTransceiverInstanceRDStreams: Transmission %1% not in map anymore.") %
                              transmissionId);
            return;
        }
        found->second->group = group;
        found->second->cursor = 0;
        found->second->transmitter->SetTransmissionData(
            std::make_shared<FileTableStream>(std::move(table), std::move(identities)));
    }
    {
        std::lock_guard lock(m_localFileLock);
        const auto found = m_localFiles.find(transmissionId);
        if (found == m_localFiles.end()) {
            RD_LOG(Error, boost::wformat(L"DT: DataTransceiverInstanceRDStreams: File with ID %1% not shared anymore.") %
                              transmissionId);
            return;
        }
        found->second.SetSize(total);
    }
    LegacyFileEventObject started(FileEventTransferStarted);
    started.SetFileID(group.GetGroupID());
    started.SetTransferID(transmissionId);
    started.SetTotalSize(total);
    Report(started);
    if (GetTransmissionState(transmissionId) != 0) {
        RD_LOG(Error, boost::wformat(L"DT: DataTransceiverInstanceRDStreams: Transmission %1% is already being sent") %
                          transmissionId);
        return;
    }
    if (!SendCommand(command, kSendClassCommands)) {
        RD_LOG(Error, L"DT: DataTransceiverInstanceRDStreams: FileInfosWithSubtrees could not be send");
        return;
    }
    SetTransmissionState(1, transmissionId);
    ContinueTransmission(transmissionId);
}

void DataTransceiverInstanceRDStreams::ContinueTransmission(uint32_t transmissionId)
{
    std::shared_ptr<Transmitter> transmitter;
    int32_t index = -1;
    uint32_t groupId = 0;
    std::shared_ptr<TransmissionRecord> finished;
    {
        std::lock_guard lock(m_transmissionLock);
        const auto found = m_transmissions.find(transmissionId);
        if (found == m_transmissions.end())
            return;
        TransmissionRecord& record = *found->second;
        groupId = record.group.GetGroupID();
        while (record.cursor < record.group.Size() && record.group.At(record.cursor).IsDirectory())
            ++record.cursor;
        if (record.cursor < record.group.Size()) {
            transmitter = record.transmitter;
            index = int32_t(record.cursor);
        } else {
            // Nothing is left to send: the record goes, so that the instance no longer counts as
            // transmitting.
            finished = std::move(found->second);
            m_transmissions.erase(found);
        }
    }
    if (transmitter) {
        transmitter->Transmit(kUnknownFormat, index, 0);
        return;
    }
    SetTransmissionState(2, transmissionId);
    LegacyFileEventObject complete(FileEventTransferComplete);
    complete.SetFileID(groupId != 0 ? groupId : transmissionId);
    complete.SetTransferID(transmissionId);
    Report(complete);
}

std::shared_ptr<DataTransceiverInstanceRDStreams::TransmissionRecord>
DataTransceiverInstanceRDStreams::EraseTransmission(uint32_t transmissionId)
{
    std::lock_guard lock(m_transmissionLock);
    const auto found = m_transmissions.find(transmissionId);
    if (found == m_transmissions.end())
        return nullptr;
    std::shared_ptr<TransmissionRecord> gone = std::move(found->second);
    m_transmissions.erase(found);
    return gone;
}

void DataTransceiverInstanceRDStreams::OnTransmitterEvent(const std::shared_ptr<void>& owner,
                                                          const TransmitterEvent& event)
{
    if (owner)
        static_cast<DataTransceiverInstanceRDStreams*>(owner.get())->OnTransmitterResult(event);
}

void DataTransceiverInstanceRDStreams::OnTransmitterResult(const TransmitterEvent& event)
{
    const uint32_t id = event.transmissionID;
    ChunksCommand command;
    command.SetParamU32(rdhelper::BCommand::ParamStreamId, id);
    command.SetParamU32(dtparam::TransceiverId, GetDataTransceiverID());
    command.SetParamU32(kParamChunkId, id);
    const std::weak_ptr<DataTransceiverInstanceRDStreams> weak = GetWeakSelf();
    // An answer that does not come within the transmitter's own wait for acknowledgements would
    // leave the file unfinished for good; its time-out gives the file up instead.
    const uint32_t answerTimeout = std::max<uint32_t>(1, (TransmissionControl::GetWaitTimeout() + 999) / 1000);
    // The answer goes to `answered` of this instance while it lives.
    const auto sendAwaitingAnswer = [&](void (DataTransceiverInstanceRDStreams::*answered)(
                                            uint32_t, const rdhelper::BCommand&, rdclientbase::ECallbackResult)) {
        m_socket->Send(
            command, kSendClassChunks, rdshared::CPseudoSocket::DestinationService,
            [weak, id, answered](const std::shared_ptr<rdhelper::BCommand>& answer, uint32_t result) {
                if (const auto self = weak.lock())
                    ((*self).*answered)(id, answer ? *answer : rdhelper::BCommand(),
                                        rdclientbase::ECallbackResult(result));
            },
            answerTimeout);
    };
    switch (event.code) {
    case TransmitterEvent::PackageRead: {
        if (event.size == 0)
            return; // the end of a file that filled its last package exactly: nothing to carry
        LegacyFileEventObject progress(FileEventProgress);
        progress.SetByteCount(event.size);
        progress.SetTransferID(id);
        Report(progress);
        command.SetParam(kParamChunkData, event.data, int32_t(event.size));
        sendAwaitingAnswer(&DataTransceiverInstanceRDStreams::OnChunkAnswered);
        return;
    }
    case TransmitterEvent::Complete: {
        LegacyFileEventObject sent(FileEventFileSent);
        sent.SetFileID(id);
        sent.SetTransferID(id);
        Report(sent);
        command.SetParamU8(kParamChunkFin, kFinEndOfFile);
        sendAwaitingAnswer(&DataTransceiverInstanceRDStreams::OnEndOfFileAnswered);
        return;
    }
    case TransmitterEvent::ReadError:
        GiveUpTransmission(id, 0);
        return;
    case TransmitterEvent::Aborted:
        // Only the transmitter's own wait ends a file this way; a stop from this side is silent.
        if (event.timedOut)
            GiveUpTransmission(id, 0);
        return;
    default:
        return;
    }
}

void DataTransceiverInstanceRDStreams::GiveUpTransmission(uint32_t transmissionId, uint32_t length)
{
    const std::shared_ptr<TransmissionRecord> gone = EraseTransmission(transmissionId);
    if (!gone)
        return; // given up already
    // The next subscription may send the file again.
    SetTransmissionState(0, transmissionId);
    LegacyFileEventObject aborted(FileEventAbortedOrUnchecked);
    aborted.SetByteCount(length);
    aborted.SetTransferID(transmissionId);
    Report(aborted);
    RD_LOG(Error, L"DT: DataTransceiver(Tra): Sending FinFileAccess");
    ChunksCommand command;
    command.SetParamU32(rdhelper::BCommand::ParamStreamId, transmissionId);
    command.SetParamU32(dtparam::TransceiverId, GetDataTransceiverID());
    command.SetParamU32(kParamChunkId, transmissionId);
    command.SetParamU8(kParamChunkFin, kFinAbort);
    SendCommand(command, kSendClassChunks);
    // The record (and the transmitter that may be calling) goes after the lock is released.
}

bool DataTransceiverInstanceRDStreams::AcknowledgesPackage(uint32_t transmissionId, const rdhelper::BCommand& answer,
                                                           rdclientbase::ECallbackResult result)
{
    // A package whose answer fails or carries an error is never acknowledged; one that does not
    // come in time gives the file up, as the transmitter's own wait would.
    uint32_t answered = 0;
    if (GetAnsweredID(answer, result, answered, &m_log))
        return true;
    if (result == rdclientbase::CallbackTimedOut)
        GiveUpTransmission(transmissionId, 0);
    return false;
}

void DataTransceiverInstanceRDStreams::OnChunkAnswered(uint32_t transmissionId, const rdhelper::BCommand& answer,
                                                       rdclientbase::ECallbackResult result)
{
    if (!AcknowledgesPackage(transmissionId, answer, result))
        return;
    std::shared_ptr<Transmitter> transmitter;
    {
        std::lock_guard lock(m_transmissionLock);
        const auto found = m_transmissions.find(transmissionId);
        if (found != m_transmissions.end())
            transmitter = found->second->transmitter;
    }
    if (transmitter)
        transmitter->Ack();
}

void DataTransceiverInstanceRDStreams::OnEndOfFileAnswered(uint32_t transmissionId, const rdhelper::BCommand& answer,
                                                           rdclientbase::ECallbackResult result)
{
    if (!AcknowledgesPackage(transmissionId, answer, result))
        return;
    {
        std::lock_guard lock(m_transmissionLock);
        const auto found = m_transmissions.find(transmissionId);
        if (found == m_transmissions.end()) {
            RD_LOG(Error, boost::wformat(L"DT: DataTransceiverInstanceRDStreams: TranmissionID %1% not found in "
                                         L"Transmissionnmap") %
                              transmissionId);
            return;
        }
        ++found->second->cursor;
    }
    ContinueTransmission(transmissionId);
}

bool DataTransceiverInstanceRDStreams::RemoveFile(uint32_t fileId)
{
    {
        std::lock_guard lock(m_localFileLock);
        if (m_localFiles.erase(fileId) == 0)
            return false;
        m_localIdentities.erase(fileId);
    }
    if (!SendStreamRemoval(fileId)) {
        RD_LOG(Error, L"DT: DataTransceiverInstanceRDStreams: Couldn't remove fileStream from router");
        return false;
    }
    SetTransmissionState(0, fileId);
    if (IsInitialized() && !SendFileInfos()) {
        RD_LOG(Error, L"DT: DataTransceiverInstanceRDStreams: Can't send fileInfos.");
        return false;
    }
    Report(LegacyFileEventObject(FileEventLocalListChanged));
    EraseTransmission(fileId);
    return true;
}

bool DataTransceiverInstanceRDStreams::RemoveAllFiles()
{
    std::vector<uint32_t> ids;
    {
        std::lock_guard lock(m_localFileLock);
        for (const auto& [id, info] : m_localFiles)
            ids.push_back(id);
    }
    for (const uint32_t id : ids) {
        if (!SendStreamRemoval(id)) {
            RD_LOG(Error, L"DT: DataTransceiverInstanceRDStreams: Couldn't remove fileStream from router");
            return false;
        }
        SetTransmissionState(0, id);
        {
            std::lock_guard lock(m_localFileLock);
            m_localFiles.erase(id);
            m_localIdentities.erase(id);
        }
        EraseTransmission(id);
    }
    SendFileInfos();
    return true;
}

void DataTransceiverInstanceRDStreams::OnStreamSubscriptionChanged(const rdhelper::DataStream& stream,
                                                                   const rdhelper::ParticipantIdentifier&,
                                                                   bool subscribed)
{
    if (!IsInitialized()) {
        RD_LOG_LIMITED(m_log, L"OnStreamSubscriptionChanged not initialised", Error,
                       L"DT: DataTransceiverInstanceRDStreams::HandleEvent(): DataTransceiver is not initialized, so no "
                       L"files can be subscribed");
        return;
    }
    {
        std::lock_guard lock(m_localFileLock);
        if (!m_localFiles.count(stream.streamId))
            return;
    }
    if (!subscribed || GetTransmissionState(stream.streamId) != 0)
        return;
    // A transmission that is gathering holds the state at idle until its group Infos went out:
    // a repeated subscription meanwhile finds the ID in use.
    {
        std::lock_guard lock(m_transmissionLock);
        if (m_transmissions.count(stream.streamId))
            return;
    }
    if (!StartSharingFile(stream.streamId))
        RD_LOG(Error, boost::wformat(L"DT: DataTransceiverInstanceRDStreams::HandleEvent(): File with ID %1% could not "
                                     L"be sent") %
                          stream.streamId);
}

} // namespace rddatatransceiver
