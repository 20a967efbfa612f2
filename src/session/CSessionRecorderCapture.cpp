// The session recorder's capture: which of the session's commands it records and in what form,
// the state commands that every block repeats, keyframes that divide the recording into blocks,
// and the blocks written into the file.
#include "session/CSessionRecorder.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "gui/ScreenUpdateHelpers.h"
#include "platform/MonotonicClock.h"
#include "session/BitmapHelper.h"
#include "session/CBitmapBuffer.h"
#include "session/CParticipantManager.h"
#include "session/CServerClientBase.h"
#include "session/CTileArraySessionRecorder.h"
#include "session/RecordedSessionWriter.h"
#include "session/RectParam.h"
#include "settings/Settings.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "session/ClientSettingsKeys.h"

#include <boost/format.hpp>

namespace rdgui {

namespace csessionrecordercapture {
namespace {

constexpr uint8_t kTypeScreenUpdate = 2;
constexpr uint8_t kTypeDisplayParams = 1;
constexpr uint8_t kTypeCursor = 12;
constexpr uint8_t kTypeCompressedUpdate = 36;
constexpr uint8_t kTypeSourceInfo = 41;
constexpr uint8_t kTypeMarker = 73;
constexpr uint8_t kTypeStateInfo = 74;
constexpr uint8_t kTypeVoIPInitReceiver = 84;
constexpr uint8_t kTypeVoIPData = 85;
constexpr uint8_t kTypeVoIPChannelData = 87;
constexpr uint8_t kParamVideoStatus = 20;
constexpr uint8_t kParamVideoTime = 21;
constexpr uint8_t kParamVideoFlags = 34;
constexpr uint8_t kParamNoRecording = 15;
constexpr uint8_t kParamSender = 245;
constexpr uint32_t kSendClassScreen = 136;
constexpr int kNameOptions = 60;

uint32_t NowMs()
{
    return static_cast<uint32_t>(rdplatform::MonotonicClock::NowMilliseconds());
}

bool IsVideoStop(uint8_t status)
{
    return status == 4 || status == 6;
}

} // namespace
} // namespace csessionrecordercapture

namespace capture = csessionrecordercapture;

bool CSessionRecorder::Send(rdhelper::BCommand& command, uint32_t /*sendClass*/, uint32_t /*destinations*/,
                            ReplyCallback /*reply*/, uint32_t /*timeoutSeconds*/)
{
    const rdhelper::ByteArrayTuple bytes = command.Serialize();
    std::scoped_lock locks(m_BufferLock, m_StateLock);
    if (bytes.data && bytes.length)
        m_Pending.Append(bytes.data.get(), bytes.length);
    ProcessPending();
    return true;
}

void CSessionRecorder::ProcessPending()
{
    if (m_Pending.IsEmpty())
        return;
    switch (m_Pending.ByteAt(0)) {
    case rds::kTypeKeyframe:
        FlushKeyframe();
        m_KeyframeFlushEnabled = true;
        return;
    case capture::kTypeScreenUpdate:
    default:
        // The host session sends only updates and keyframes; anything else is recorded as it
        // came, so that it cannot stay and hold up everything sent after it.
        AddToBuffer(m_Pending.GetData(), m_Pending.GetSize());
        m_Pending.Reset(0);
        return;
    }
}

void CSessionRecorder::FlushKeyframe()
{
    bool hasBlock;
    {
        std::lock_guard buffer(m_BufferLock);
        hasBlock = !m_Block.empty();
    }
    if (hasBlock && m_KeyframeFlushEnabled)
        WriteCompressedBlock();
    m_KeyframeFlushEnabled = false;
    AddToBuffer(m_Pending.GetData(), m_Pending.GetSize());
    m_Pending.Reset(0);
    ++m_KeyframeCount;
}

void CSessionRecorder::AddCommand(const rdhelper::BCommand& command, bool withMarker)
{
    const rdhelper::ByteArrayTuple bytes = command.Serialize();
    if (bytes.data && bytes.length)
        AddToBuffer(bytes.data.get(), bytes.length, withMarker);
}

void CSessionRecorder::AddRecord(uint32_t time, const uint8_t* bytes, uint32_t count)
{
    if (!bytes || count == 0)
        return;
    const auto header = RecordHeader(time);
    m_Block.insert(m_Block.end(), header.begin(), header.end());
    m_Block.insert(m_Block.end(), bytes, bytes + count);
}

void CSessionRecorder::AddToBuffer(const uint8_t* bytes, uint32_t count, bool withMarker)
{
    std::lock_guard lock(m_StateLock);
    const uint32_t state = m_State.load();
    if (state != Recording && state != Paused) {
        if (state != Starting)
            RD_LOG(rdhelper::LogLevel::Info,
                   boost::wformat(L"SessionRecorder: Command not added to buffer due to recorder state %1%") % state);
        return;
    }
    if (!bytes || count == 0)
        return;
    std::lock_guard buffer(m_BufferLock);
    const uint32_t time = RecordingTime();
    if (bytes[0] == rds::kTypeKeyframe) {
        m_Block.clear();
        if (m_TileArrayRecorder)
            m_TileArrayRecorder->ResetJpegHeaders();
        AddKeptState(time);
        UpdateMetadataParticipants();
    }
    if (withMarker && m_MarkerCommand.data)
        AddRecord(time, m_MarkerCommand.data.get(), m_MarkerCommand.length);
    AddRecord(time, bytes, count);
}

// What a replay must know before the keyframe: the video position, the display, the cursor,
// the participants' sources and voice channels and the session state.
void CSessionRecorder::AddKeptState(uint32_t time)
{
    if (m_VideoKeyframeSeen) {
        rdhelper::BCommand index(rds::kTypeVideoKeyframeIndex, rds::kCommandClass);
        index.SetParamU32(1, static_cast<uint32_t>(m_VideoKeyframeIndex));
        const rdhelper::ByteArrayTuple bytes = index.Serialize();
        AddRecord(time, bytes.data.get(), bytes.length);
    }
    AddRecord(time, m_DisplayParams.data.get(), m_DisplayParams.length);
    AddRecord(time, m_Cursor.data.get(), m_Cursor.length);
    {
        std::lock_guard sources(m_SourceLock);
        for (const auto& [key, bytes] : m_SourceCommands)
            if (IsParticipantRecorded(key.first))
                AddRecord(time, bytes.data.get(), bytes.length);
    }
    {
        std::lock_guard voip(m_VoIPLock);
        for (const auto& [participant, channel] : m_VoIPChannels)
            if (channel && IsParticipantRecorded(participant)) {
                AddRecord(time, channel->initReceiver.data.get(), channel->initReceiver.length);
                AddRecord(time, channel->channelData.data.get(), channel->channelData.length);
            }
    }
    AddRecord(time, m_StateCommand.data.get(), m_StateCommand.length);
}

void CSessionRecorder::UpdateMetadataParticipants()
{
    const std::shared_ptr<rdshared::CServerClientBase> session = LockSession();
    if (!session)
        return;
    if (m_Metadata.marker == 0)
        m_Metadata.marker = m_MarkerSeen ? 1 : 0;
    const std::shared_ptr<rdshared::CParticipantManager> participants = session->GetParticipantManager();
    if (!participants)
        return;
    for (const rdhelper::ParticipantIdentifier& participant : participants->GetParticipantIdentifiers()) {
        RecordingMetadataParticipant& entry = m_Metadata.participants[participant];
        entry.name = rdshared::CServerClientBase::GetParticipantDisplayNameOf(session, participant, capture::kNameOptions);
        if (!IsParticipantRecorded(participant))
            continue;
        std::lock_guard sources(m_SourceLock);
        if (entry.kind4 == 0)
            entry.kind4 = m_SourceCommands.count({participant, 4}) ? 1 : 0;
        if (entry.kind1 == 0)
            entry.kind1 = m_SourceCommands.count({participant, 1}) ? 1 : 0;
    }
}

bool CSessionRecorder::BuildFileHeader(RecordedSessionHeader& header)
{
    const std::shared_ptr<rdshared::CServerClientBase> session = LockSession();
    if (!session)
        return false;
    header.date = m_DateText;
    if (const auto settings = rdshared::UserSettingsInstance.Get()) {
        header.rdVersion = settings->GetString(rdhelper::Settings::kVersion);
        header.rdServer = settings->GetString(rdhelper::Settings::kGatewayname);
        header.clientId = settings->GetInt(rdclientbase::ClientSettingsKeys::kClientIdOfSession);
    }
    header.serverId = rdshared::CServerClientBase::GetParticipantNameOf(session, capture::kNameOptions);
    if (const auto participants = session->GetParticipantManager()) {
        header.hasStreamTypes = true;
        header.localParticipantId = static_cast<int64_t>(participants->GetMyParticipantIdentifier().ToUInt64());
    }
    return true;
}

bool CSessionRecorder::WriteCompressedBlock()
{
    std::lock_guard lock(m_StateLock);
    if (!m_Writer)
        return false;
    if (!m_Writer->HeaderWritten()) {
        RecordedSessionHeader header;
        if (!BuildFileHeader(header) || !m_Writer->WriteHeader(header))
            return false;
    }
    std::lock_guard buffer(m_BufferLock);
    if (m_Block.empty())
        return true;
    const bool written = m_Writer->WriteCompressedBlock(m_Block.data(), static_cast<uint32_t>(m_Block.size()));
    m_Block.clear();
    return written;
}

bool CSessionRecorder::ShouldGenerateKeyframe()
{
    std::lock_guard lock(m_StateLock);
    const uint32_t state = m_State.load();
    if (state != Recording && state != Starting) {
        m_KeyframeRequested = false;
        return false;
    }
    if (m_KeyframeRequested)
        return true;
    const uint32_t now = capture::NowMs();
    if (now - m_LastKeyframeTime > kKeyframeIntervalMs) {
        m_LastKeyframeTime = now;
        m_KeyframeRequested = true;
        return true;
    }
    return false;
}

void CSessionRecorder::CreateUpdateFromBuffer(const std::shared_ptr<rdshared::CBitmapBuffer>& bitmap, const CRect& rect,
                                              bool keyframe)
{
    if (!bitmap) {
        RD_LOG(rdhelper::LogLevel::Error, L"CSessionRecorder::CreateUpdateFromBuffer(): Buffer is null.");
        return;
    }
    const uint8_t type = keyframe ? rds::kTypeKeyframe : capture::kTypeScreenUpdate;
    const uint32_t depth = bitmap->GetBitsPerPixel();
    if (depth > 15) {
        CreateAndSendUpdate(type, rdshared::BitmapHelper::CreateUpdate(*bitmap, rect, 100));
    } else if (depth == 4 || depth == 8) {
        for (const rdshared::EncodedUpdate& update :
             rdshared::BitmapHelper::CreatePlaneUpdates(*bitmap, rect, false, depth == 4))
            CreateAndSendUpdate(type, update);
    }
}

void CSessionRecorder::CreateAndSendUpdate(uint8_t type, const rdshared::EncodedUpdate& update)
{
    rdhelper::BCommand command(type, rds::kCommandClass);
    command.SetParamU32(capture::kParamSender, 3);
    SetUpdateCommandParams(command, update);
    if (update.buffer && update.buffer->GetLength())
        command.SetParam(5, update.buffer->GetData(), static_cast<int32_t>(update.buffer->GetLength()));
    Send(command, capture::kSendClassScreen, 0, {}, 0);
}

void CSessionRecorder::CreateUpdateFromRegion(const CRect& /*rect*/) {}

bool CSessionRecorder::SerializeUpdate(const rdhelper::BCommand& update, rdhelper::ByteArrayTuple& serialized)
{
    serialized = update.Serialize();
    return serialized.data && serialized.length;
}

bool CSessionRecorder::RestoreCachedTiles(const rdhelper::BCommand& /*update*/)
{
    return false;
}

bool CSessionRecorder::IsParticipantRecorded(const rdhelper::ParticipantIdentifier& /*participant*/) const
{
    return true;
}

bool CSessionRecorder::IsCommandOfRecordedParticipant(const rdhelper::BCommand& command) const
{
    const uint8_t type = command.GetType();
    if ((type >= 41 && type <= 44) || (type >= 84 && type <= 87))
        return IsParticipantRecorded(command.GetParticipantId());
    return true;
}

void CSessionRecorder::SetTileArraySessionRecorder(std::shared_ptr<rdshared::CTileArraySessionRecorder> recorder)
{
    std::lock_guard lock(m_StateLock);
    std::lock_guard buffer(m_BufferLock);
    m_TileArrayRecorder = std::move(recorder);
}

void CSessionRecorder::ProcessCommand(const rdhelper::BCommand& command)
{
    switch (command.GetType()) {
    case rds::kTypeKeyframe:
        // A keyframe begins a new block: the records gathered so far are written first, as for
        // one sent in through the socket road, rather than emptied with the block.
        if (IsRecording()) {
            rdhelper::BCommand keyframe(command);
            Send(keyframe, capture::kSendClassScreen, 0, {}, 0);
        }
        return;
    case 0:
    case 42:
    case 43:
    case 44:
    case 54:
        if (IsRecording() && IsCommandOfRecordedParticipant(command))
            AddCommand(command, false);
        return;
    case capture::kTypeDisplayParams:
        return RecordDisplayParams(command);
    case capture::kTypeScreenUpdate:
        return RecordCommand(command);
    case capture::kTypeCursor:
        return RecordCursor(command);
    case capture::kTypeCompressedUpdate:
        return RecordCompressedUpdate(command);
    case capture::kTypeSourceInfo:
        return RecordSourceInfo(command);
    case capture::kTypeMarker:
        return RecordMarker(command);
    case capture::kTypeStateInfo:
        return RecordStateInfo(command);
    case capture::kTypeVoIPInitReceiver:
    case capture::kTypeVoIPData:
    case capture::kTypeVoIPChannelData:
        return RecordVoIP(command);
    default:
        return;
    }
}

void CSessionRecorder::RecordDisplayParams(const rdhelper::BCommand& command)
{
    {
        std::lock_guard lock(m_StateLock);
        m_DisplayParams = command.Serialize();
        m_DisplayGeneration = command.GetParamU32(14).value;
        m_DisplayParam246 = command.GetParamU32(246).value;
        m_VideoKeyframeSeen = false;
    }
    if (IsRecording())
        AddCommand(command, true);
}

void CSessionRecorder::RecordCursor(const rdhelper::BCommand& command)
{
    const bool shape = !command.GetParam(4).empty();
    if (shape) {
        std::lock_guard lock(m_StateLock);
        m_Cursor = command.Serialize();
    }
    if (IsRecording())
        AddCommand(command, shape);
}

void CSessionRecorder::RecordSourceInfo(const rdhelper::BCommand& command)
{
    const rdhelper::ParticipantIdentifier participant = command.GetParticipantId();
    {
        std::lock_guard sources(m_SourceLock);
        const std::pair key(participant, command.GetParamU32(1).value);
        if (m_SourceCommands.size() < kMaxKeptPerKind || m_SourceCommands.count(key))
            m_SourceCommands[key] = command.Serialize();
        else
            RD_LOG(rdhelper::LogLevel::Error, L"CSessionRecorder: too many source commands, not kept");
    }
    if (IsRecording() && IsParticipantRecorded(participant))
        AddCommand(command, true);
}

void CSessionRecorder::RecordStateInfo(const rdhelper::BCommand& command)
{
    {
        std::lock_guard lock(m_StateLock);
        m_StateCommand = command.Serialize();
    }
    if (IsRecording())
        AddCommand(command, true);
}

void CSessionRecorder::RecordMarker(const rdhelper::BCommand& command)
{
    std::lock_guard lock(m_StateLock);
    if (!IsRecording())
        return;
    m_MarkerSeen = true;
    AddCommand(command, false);
}

void CSessionRecorder::RecordCompressedUpdate(const rdhelper::BCommand& command)
{
    if (!IsRecording())
        return;
    if (command.GetParamU32(6).value == 0 || (!command.GetParamBool(5).value && command.GetParam(9).empty()))
        return;
    CRect rect;
    if (command.HasParam(7)) {
        rect = rdshared::ReadRectParam(command, 7);
        rect.right += 1;
        rect.bottom += 1;
    }
    CreateUpdateFromRegion(rect);
}

void CSessionRecorder::RecordVoIP(const rdhelper::BCommand& command)
{
    const rdhelper::ParticipantIdentifier participant = command.GetParticipantId();
    switch (command.GetType()) {
    case capture::kTypeVoIPInitReceiver: {
        RD_LOG(rdhelper::LogLevel::Info,
               boost::wformat(L"CSessionRecorder::Received_VoIPInitReceiver %1%") % participant.ToUInt64());
        auto channel = std::make_shared<VoIPChannelInitialization>();
        channel->initReceiver = command.Serialize();
        std::lock_guard voip(m_VoIPLock);
        if (m_VoIPChannels.size() < kMaxKeptPerKind || m_VoIPChannels.count(participant))
            m_VoIPChannels[participant] = channel;
        else
            RD_LOG(rdhelper::LogLevel::Error, L"CSessionRecorder: too many voice channels, not kept");
        break;
    }
    case capture::kTypeVoIPChannelData: {
        std::lock_guard voip(m_VoIPLock);
        const auto found = m_VoIPChannels.find(participant);
        if (found != m_VoIPChannels.end() && found->second)
            found->second->channelData = command.Serialize();
        break;
    }
    default:
        break;
    }
    if (IsParticipantRecorded(participant))
        AddCommand(command, false);
}

bool CSessionRecorder::IsRecordableUpdate(const rdhelper::BCommand& update) const
{
    if (update.HasParam(capture::kParamNoRecording))
        return false;
    const uint8_t encoding = update.GetParamU8(0).value;
    if (encoding == 19 && !m_VideoKeyframeSeen)
        return (update.GetParamU32(capture::kParamVideoFlags).value & 1) != 0 ||
               update.HasParam(capture::kParamVideoStatus);
    return encoding != 14 && encoding != 15;
}

void CSessionRecorder::KeepGenerationUpdate(std::shared_ptr<rdhelper::BCommand>& slot, const rdhelper::BCommand& update)
{
    const uint8_t status = update.GetParamU8(capture::kParamVideoStatus).value;
    if (capture::IsVideoStop(status)) {
        slot.reset();
        return;
    }
    auto copy = std::make_shared<rdhelper::BCommand>(update);
    if (status == 3)
        copy->SetParamU8(capture::kParamVideoStatus, slot ? slot->GetParamU8(capture::kParamVideoStatus).value : 2);
    slot = std::move(copy);
}

void CSessionRecorder::RecordCommand(const rdhelper::BCommand& command)
{
    std::lock_guard lock(m_StateLock);
    if (command.HasParam(capture::kParamVideoStatus)) {
        const uint32_t generation = command.GetParamU32(246).value;
        if (generation == m_DisplayParam246)
            KeepGenerationUpdate(m_SecondGenerationUpdate, command);
        else if (generation == m_DisplayGeneration)
            KeepGenerationUpdate(m_FirstGenerationUpdate, command);
        if (capture::IsVideoStop(command.GetParamU8(capture::kParamVideoStatus).value))
            m_VideoKeyframeSeen = false;
    }
    if (!IsRecording() || !IsRecordableUpdate(command))
        return;
    const uint8_t encoding = command.GetParamU8(0).value;
    if (encoding == 16) {
        RestoreCachedTiles(command);
        return;
    }
    if (encoding == 19 && !command.HasParam(capture::kParamVideoStatus)) {
        const uint32_t frameTime = command.GetParamU32(capture::kParamVideoTime).value;
        if ((command.GetParamU32(capture::kParamVideoFlags).value & 1) && m_FirstGenerationUpdate) {
            m_VideoKeyframeSeen = true;
            m_VideoTimeBase = frameTime;
            m_VideoKeyframeIndex = m_KeyframeCount - 1;
            AddCommand(*m_FirstGenerationUpdate, false);
            if (m_SecondGenerationUpdate)
                AddCommand(*m_SecondGenerationUpdate, false);
        }
        if (frameTime != 0) {
            rdhelper::BCommand shifted(command);
            shifted.SetParamU32(capture::kParamVideoTime, frameTime - m_VideoTimeBase);
            AddCommand(shifted, false);
        } else {
            AddCommand(command, false);
        }
        return;
    }
    rdhelper::ByteArrayTuple serialized;
    if (SerializeUpdate(command, serialized) && serialized.data && serialized.length)
        AddToBuffer(serialized.data.get(), serialized.length);
}

} // namespace rdgui
