// The object itself: construction, the Init handshake, the connection to the session, the queue
// of files that wait for their stream, and the helpers both directions share.
#include "data/DataTransceiverInstanceRDStreams.h"

#include "core/FileSystemText.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "data/DataTransceiverCommands.h"
#include "data/DataTransceiverInstanceRDStreamsRecords.h"
#include "data/FileInfoList.h"
#include "data/FileNameComponent.h"
#include "session/CConnectParam.h"
#include "session/CFileManager.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "session/HelperFuncs.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cstring>
#include <optional>

#include <sys/stat.h>

namespace rddatatransceiver {

using rdhelper::LogLevel::Critical;
using rdhelper::LogLevel::Error;
using rdhelper::LogLevel::Info;
using rdhelper::LogLevel::Warning;
using namespace rdstreams;

namespace rdstreams {

bool IsSingleComponentName(const std::wstring& name)
{
    return IsOneFileNameComponent(rdhelper::WStringToUtf8(name));
}

std::wstring Shown(const std::wstring& text)
{
    return rdclientbase::HelperFuncs::LogField(text, kLoggedNameLength);
}

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name)
{
    if (folder.empty())
        return name;
    return folder.back() == L'/' ? folder + name : folder + L'/' + name;
}

rdhelper::ByteArrayTuple SerializeGroup(const LegacyFileInfoGroup& group)
{
    std::unique_ptr<uint8_t[]> record = LegacyFileInfoGroup::Serialize(group, true);
    if (!record)
        return {};
    uint32_t length = 0;
    std::memcpy(&length, record.get(), sizeof length);
    return rdhelper::ByteArrayTuple(length, std::shared_ptr<uint8_t[]>(record.release()));
}

std::optional<ReadGroup> ReadGroupRecord(const rdhelper::ByteArrayTuple& record)
{
    // The length word and a known version first: anything else is no record.
    if (record.length <= 8 || record.length > kMaxGroupRecordBytes)
        return std::nullopt;
    uint32_t words[3] = {};
    std::memcpy(words, record.data.get(), std::min<size_t>(sizeof words, record.length));
    if (words[0] != record.length || (words[1] != 2 && words[1] != 3))
        return std::nullopt;
    ReadGroup read{LegacyFileInfoGroup(record.data.get(), record.length), true};
    // Entries the reader left out (names that are no single component, entries past the cap or
    // past the record's end) make the record incomplete.
    read.complete = record.length >= 12 && read.group.Count() == words[2];
    return read;
}

} // namespace rdstreams

namespace {

// The counter behind NextSequenceNumber, shared by every instance of the process.
std::atomic<int32_t> g_sequenceNumber{0};

} // namespace

DataTransceiverInstanceRDStreams::DataTransceiverInstanceRDStreams(
    uint32_t transceiverId, std::shared_ptr<rdshared::CPseudoSocket> socket, FileEventCallback callback, int32_t kind,
    int32_t mode, std::weak_ptr<rdshared::CConnectParam> connectParams, uint64_t maxFileSize)
    : m_guiCallback(std::move(callback)), m_maxFileSize(maxFileSize), m_version(L"2.0"), m_socket(std::move(socket)),
      m_kind(kind), m_mode(mode), m_transceiverId(transceiverId), m_connectParams(std::move(connectParams)),
      m_log([] { return std::wstring(L"DataTransceiverInstanceRDStreams"); })
{
}

DataTransceiverInstanceRDStreams::~DataTransceiverInstanceRDStreams()
{
    for (const auto type : {rdshared::EVENT_MEETING_RESET_CACHED_STREAM, rdshared::EVENT_MEETING_RESTART_CACHED_STREAM,
                            rdshared::EVENT_NEW_CLIENT_UP_AND_RUNNING})
        Hub()->TryUnregisterEvent(type, this);
    // The session's streams of the files this side still shares go with it, and so do the
    // subscriptions of what it still receives.
    std::set<uint32_t> registered;
    {
        std::lock_guard lock(m_registeredLock);
        m_subscriptionConnection.disconnect();
        m_removalConnection.disconnect();
        registered.swap(m_registeredStreams);
    }
    for (const uint32_t id : registered)
        SendStreamRemoval(id);
    std::map<uint32_t, std::shared_ptr<ReceptionRecord>> receptions;
    {
        std::lock_guard lock(m_receptionLock);
        receptions.swap(m_receptions);
    }
    for (const auto& [id, reception] : receptions) {
        SendSubscription(id, false);
        if (reception->writer)
            reception->writer->Discard();
    }
    std::map<uint32_t, std::shared_ptr<TransmissionRecord>> transmissions;
    {
        std::lock_guard lock(m_transmissionLock);
        transmissions.swap(m_transmissions);
    }
}

std::shared_ptr<rdshared::CConnectParam> DataTransceiverInstanceRDStreams::LockConnectParams() const
{
    return m_connectParams.lock();
}

bool DataTransceiverInstanceRDStreams::SendCommand(rdhelper::BCommand& command, uint32_t sendClass)
{
    return m_socket && m_socket->Send(command, sendClass, rdshared::CPseudoSocket::DestinationService, {}, 0);
}

bool DataTransceiverInstanceRDStreams::SendStreamRemoval(uint32_t fileId)
{
    rdhelper::BCommand command(kMeetingRemoveStream, rdhelper::BCommand::ClassMeeting);
    command.SetParamU32(kParamStreamId, fileId);
    command.SetParamU32(kParamError, 0);
    const bool sent = SendCommand(command, kSendClassCommands);
    if (sent) {
        std::lock_guard lock(m_registeredLock);
        m_registeredStreams.erase(fileId);
    }
    return sent;
}

bool DataTransceiverInstanceRDStreams::SendSubscription(uint32_t fileId, bool subscribe)
{
    rdhelper::BCommand command(kMeetingSubscription, rdhelper::BCommand::ClassMeeting);
    command.SetParamU32(kParamStreamId, fileId);
    command.SetParamU32(kParamError, 0);
    command.SetParamU8(kParamSubscribe, subscribe ? 1 : 0);
    return SendCommand(command, kSendClassCommands);
}

bool DataTransceiverInstanceRDStreams::SendInitSignal(bool reannounce)
{
    RD_LOG(Info, boost::wformat(L"DT: Sending InitSignal to DT %1%") % GetDataTransceiverID());
    const bool wasInitialised = m_initialised.load();
    InitCommand command = MakeInit(GetDataTransceiverID(), TransceiverFeature(uint8_t(m_kind)), reannounce);
    if (!SendCommand(command, kSendClassCommands))
        return false;
    m_initialised = true;
    SendFileInfos();
    if (!wasInitialised)
        ConnectToSession();
    return true;
}

bool DataTransceiverInstanceRDStreams::OnInitSignalReceived()
{
    if (m_initialised.exchange(true))
        return false;
    ConnectToSession();
    return true;
}

void DataTransceiverInstanceRDStreams::ConnectToSession()
{
    // Both ways into the initialised state may race; only one connects.
    if (m_connected.exchange(true))
        return;
    if (const auto self = GetWeakSelf().lock()) {
        for (const auto type : {rdshared::EVENT_MEETING_RESET_CACHED_STREAM,
                                rdshared::EVENT_MEETING_RESTART_CACHED_STREAM, rdshared::EVENT_NEW_CLIENT_UP_AND_RUNNING})
            Hub()->RegisterEvent(type, self);
    }
    const auto params = LockConnectParams();
    if (!params || !params->ParticipantManager) {
        RD_LOG(Error, L"CDataTransceiverInstanceRDStreams ConnectParam not available");
        return;
    }
    const std::weak_ptr<DataTransceiverInstanceRDStreams> weak = GetWeakSelf();
    auto connection = params->ParticipantManager->ConnectStreamClosed([weak](const rdhelper::DataStream& stream) {
        if (const auto self = weak.lock())
            self->OnStreamRemoved(stream);
    });
    std::lock_guard lock(m_registeredLock);
    m_removalConnection = std::move(connection);
}

uint32_t DataTransceiverInstanceRDStreams::CallGuiCallback(const LegacyFileEventObject& event)
{
    FileEventCallback callback;
    {
        std::lock_guard lock(m_callbackLock);
        callback = m_guiCallback;
    }
    if (!callback) {
        RD_LOG(Critical, L"DataTransceiver.CallGuiCallback: callback empty");
        return 0;
    }
    return callback(event);
}

void DataTransceiverInstanceRDStreams::SetGuiCallback(FileEventCallback callback)
{
    {
        std::lock_guard lock(m_callbackLock);
        m_guiCallback = std::move(callback);
    }
    Report(LegacyFileEventObject(FileEventRemoteListChanged));
}

void DataTransceiverInstanceRDStreams::SetWeakSelf(std::weak_ptr<DataTransceiverInstanceRDStreams> self)
{
    std::lock_guard lock(m_selfLock);
    m_self = std::move(self);
}

std::weak_ptr<DataTransceiverInstanceRDStreams> DataTransceiverInstanceRDStreams::GetWeakSelf() const
{
    std::lock_guard lock(m_selfLock);
    return m_self;
}

int32_t DataTransceiverInstanceRDStreams::GetFileCount() const
{
    size_t count = 0;
    {
        std::lock_guard lock(m_localFileLock);
        count += m_localFiles.size();
    }
    {
        std::lock_guard lock(m_remoteFileLock);
        count += m_remoteFiles.size();
    }
    {
        std::lock_guard lock(m_pendingLock);
        count += m_pendingPaths.size();
    }
    return int32_t(count);
}

int32_t DataTransceiverInstanceRDStreams::NextSequenceNumber()
{
    return g_sequenceNumber.fetch_add(1);
}

bool DataTransceiverInstanceRDStreams::AddFile(const std::wstring& path, bool defer)
{
    const std::string narrow = rdhelper::NarrowFromWString(path);
    const auto readable = rdclientbase::CFileManager::CheckReadable(narrow);
    const auto kind = rdclientbase::CFileManager::GetPathKind(narrow);
    if (kind == rdclientbase::CFileManager::PathKindDirectory) {
        LegacyFileEventObject event(FileEventIsFolder);
        event.SetPath(path);
        Report(event);
        return false;
    }
    if (readable == rdclientbase::CFileManager::ReadableYes && m_maxFileSize != 0 &&
        rdclientbase::CFileManager::GetFileSize(narrow) > m_maxFileSize) {
        Report(LegacyFileEventObject(FileEventTooLarge));
        return false;
    }
    {
        std::lock_guard lock(m_pendingLock);
        m_pendingPaths.push_back(path);
    }
    return defer ? true : RegisterFileStreams(false);
}

bool DataTransceiverInstanceRDStreams::RegisterFileStreams(bool allPending)
{
    const auto params = LockConnectParams();
    if (!params) {
        RD_LOG(Error, L"CDataTransceiverInstanceRDStreams::RegisterFileStreams: weak pointer to connection parameters "
                      L"has expired!");
        return false;
    }
    const std::shared_ptr<rdshared::CParticipantManager> manager = params->ParticipantManager;
    if (!manager) {
        RD_LOG(Error, L"CDataTransceiverInstanceRDStreams::RegisterFileStreams: pointer to participant manager is invalid!");
        return false;
    }
    size_t count = 1;
    if (allPending) {
        std::lock_guard lock(m_pendingLock);
        count = m_pendingPaths.size();
        m_registerAllPending = true;
        if (count == 0) {
            RD_LOG(Error, L"CDataTransceiverInstanceRDStreams::RegisterFileStreams: no file(s) to be registered, cannot "
                          L"register new stream(s)");
            return false;
        }
    }
    const std::weak_ptr<DataTransceiverInstanceRDStreams> weak = GetWeakSelf();
    // One subscription slot serves every stream of the instance; it ends with the instance. It is
    // connected without the lock: the manager first replays the known subscriptions to it.
    bool connected = false;
    {
        std::lock_guard lock(m_registeredLock);
        connected = m_subscriptionConnection.connected();
    }
    if (!connected) {
        boost::signals2::connection connection = manager->ConnectSubscriptionChanged(
            [weak](const rdhelper::DataStream& stream, const rdhelper::ParticipantIdentifier& participant,
                   bool subscribed) {
                if (const auto self = weak.lock())
                    self->OnStreamSubscriptionChanged(stream, participant, subscribed);
            });
        std::lock_guard lock(m_registeredLock);
        if (m_subscriptionConnection.connected())
            connection.disconnect(); // another call was first
        else
            m_subscriptionConnection = connection;
    }
    bool all = true;
    for (size_t i = 0; i < count; ++i) {
        all = manager->RegisterNewStream(
                  kStreamType,
                  [weak](const rdhelper::BCommand& answer, rdclientbase::ECallbackResult result) {
                      if (const auto self = weak.lock())
                          self->OnStreamRegistered(answer, result);
                  },
                  64, false, 2, true, false, 1, rdhelper::ParticipantIdentifier()) &&
              all;
    }
    if (!all)
        RD_LOG(Error, L"CDataTransceiverInstanceRDStreams::RegisterFileStreams: one or more streams failed registration!");
    return all;
}

bool DataTransceiverInstanceRDStreams::GetAnsweredID(const rdhelper::BCommand& answer,
                                                     rdclientbase::ECallbackResult result, uint32_t& id,
                                                     rdhelper::LogRepeatLimiter* limiter)
{
    switch (result) {
    case rdclientbase::CallbackAnswered:
        break;
    case rdclientbase::CallbackFailed:
        RD_LOG_LIMITED_IF(limiter, L"GetAnsweredID cancelled", Warning,
                          L"DT: DataTransceiverInstanceRDStreams: Callback_Canceled");
        return false;
    case rdclientbase::CallbackTimedOut:
        RD_LOG_LIMITED_IF(limiter, L"GetAnsweredID timeout", Error,
                          L"DT: DataTransceiverInstanceRDStreams: Callback_Timeout");
        return false;
    default:
        RD_LOG_LIMITED_IF(limiter, L"GetAnsweredID unknown", Error,
                          L"DT: DataTransceiverInstanceRDStreams: Unknown CallbackResult");
        return false;
    }
    if (ReadU32(answer, kParamError).value_or(0) != 0) {
        RD_LOG_LIMITED_IF(limiter, L"GetAnsweredID error", Error, L"DT: DataTransceiverInstanceRDStreams: error");
        return false;
    }
    uint32_t found = ReadU32(answer, kParamStreamId).value_or(0);
    if (found == 0)
        found = ReadU32(answer, rdhelper::BCommand::ParamStreamId).value_or(0);
    if (found == 0) {
        RD_LOG_LIMITED_IF(limiter, L"GetAnsweredID zero", Error,
                          boost::wformat(L"DT: DataTransceiverInstanceRDStreams: StreamID/FileID %1% not allowed.") % 0);
        return false;
    }
    id = found;
    return true;
}

void DataTransceiverInstanceRDStreams::OnStreamRegistered(const rdhelper::BCommand& answer,
                                                          rdclientbase::ECallbackResult result)
{
    uint32_t streamId = 0;
    if (!GetAnsweredID(answer, result, streamId, &m_log)) {
        RD_LOG(Warning, L"DT: DataTransceiverInstanceRDStreams::OnStreamRegistered(): streamID could not be determined!");
        return;
    }
    {
        std::lock_guard lock(m_registeredLock);
        m_registeredStreams.insert(streamId);
    }
    std::wstring path;
    bool moreFollow = false;
    {
        std::lock_guard lock(m_pendingLock);
        if (m_pendingPaths.empty()) {
            RD_LOG(Error, L"DT: DataTransceiverInstanceRDStreams::OnStreamRegistered(): FileQueue waiting for registry is "
                          L"empty");
            // Nothing will be shared on it: the stream is not kept.
            SendStreamRemoval(streamId);
            return;
        }
        path = std::move(m_pendingPaths.front());
        m_pendingPaths.pop_front();
        moreFollow = m_registerAllPending && !m_pendingPaths.empty();
    }
    const auto params = LockConnectParams();
    if (!params || !params->ParticipantManager) {
        RD_LOG(Error, L"DT: Invalid connection parameters (Ptr invalid)");
        SendStreamRemoval(streamId);
        return;
    }
    LegacyFileInfo info(rdhelper::NarrowFromWString(path), streamId);
    if (info.GetID() == 0) {
        RD_LOG(Error, boost::wformat(L"DT: DataTransceiverInstanceRDStreams::OnStreamRegistered(): FileInfoID %1% is not "
                                     L"allowed") %
                          0);
        SendStreamRemoval(streamId);
        return;
    }
    const rdhelper::ParticipantIdentifier own = params->ParticipantManager->GetMyParticipantIdentifier();
    info.SetOwner(own);
    info.SetOwnerName(params->ParticipantManager->GetMyParticipant().GetName());
    // The file as it is shared now: only this file, and no more of it than it holds now, is ever
    // sent under its ID.
    struct stat status {};
    std::optional<FileTableStream::Identity> identity;
    if (::lstat(rdhelper::NarrowFromWString(path).c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
        identity = FileTableStream::Identity{uint64_t(status.st_dev), uint64_t(status.st_ino), uint64_t(status.st_size)};
        info.SetSize(identity->size);
    }
    {
        std::lock_guard lock(m_localFileLock);
        m_localFiles.insert_or_assign(streamId, info);
        if (identity)
            m_localIdentities.insert_or_assign(streamId, *identity);
        else
            m_localIdentities.erase(streamId);
    }
    if (!moreFollow) {
        Report(LegacyFileEventObject(FileEventLocalListChanged));
        if (!SendFileInfos())
            RD_LOG(Error, L"DT: DataTransceiverInstanceRDStreams::OnStreamRegistered(): FileInfos could not be sent");
    }
}

} // namespace rddatatransceiver
