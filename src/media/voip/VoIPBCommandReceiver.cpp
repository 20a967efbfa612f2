/*
 * Learns which voice version one partner speaks from the streams it registers and the init
 * commands it sends, and lets its voice commands through by that version and the stream IDs learnt
 * with it. Create wires the stream announcements to OnDataStreamRegistered, which records the IDs
 * and subscribes; ProcessCommand turns data, reset and stop commands into items for the output
 * port. Version, packet period and statistics object change together, because the statistics are
 * sized by the period. The last init command is kept for observers that connect later. Items that
 * arrive while no output port is set are dropped.
 */
#include "media/voip/VoIPBCommandReceiver.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "core/WallClock.h"
#include "media/audio/AudioFrameEncoded.h"
#include "media/audio/ControlDataMuteChannel.h"
#include "media/pipeline/PipeInterfaces.h"
#include "media/stats/PacketStatistics.h"
#include "media/stats/VoIPStatisticsPeriod.h"
#include "media/voip/VoIPChannelsOfSession.h"
#include "session/CParticipantManager.h"
#include "session/CServerClientBase.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/format.hpp>

namespace rdmultimedia {

namespace {

constexpr uint32_t kLateLimit = 4294967295u;

} // namespace

std::shared_ptr<VoIPBCommandReceiver> VoIPBCommandReceiver::Create(const rdhelper::ParticipantIdentifier& partner,
                                                                   uint32_t sessionId, const std::wstring& name,
                                                                   SessionFinder finder, Poster poster)
{
    // The constructor is private, so std::make_shared cannot be used here.
    std::shared_ptr<VoIPBCommandReceiver> receiver(new VoIPBCommandReceiver(
        partner, sessionId, name, finder ? std::move(finder) : VoIPChannelsOfSession::DefaultSessionFinder()));
    const auto manager = receiver->ParticipantManager();
    // Without a participant manager the receiver is returned unconnected and Create makes no later
    // attempt; init commands passed to ProcessCommand can still set its version.
    if (!manager)
        return receiver;
    // The slot holds the receiver weakly: a strong pointer would form a cycle, since the receiver
    // owns the connection. This is also why the connecting is done here, after a shared_ptr owns
    // the object, and not in the constructor.
    const std::weak_ptr<VoIPBCommandReceiver> weak = receiver;
    rdshared::CParticipantManager::StreamSlot slot;
    if (poster)
        slot = [weak, poster = std::move(poster)](const rdhelper::DataStream& stream) {
            // The stream is copied into the posted task, because the reference ends with the
            // announcement. The receiver may be gone by the time the task runs; the lock then
            // fails and the announcement is dropped.
            poster([weak, stream] {
                if (const auto self = weak.lock())
                    self->OnDataStreamRegistered(stream);
            });
        };
    else
        slot = [weak](const rdhelper::DataStream& stream) {
            if (const auto self = weak.lock())
                self->OnDataStreamRegistered(stream);
        };
    receiver->m_streamConnection = manager->ConnectStreamRegistered(slot);
    return receiver;
}

VoIPBCommandReceiver::VoIPBCommandReceiver(const rdhelper::ParticipantIdentifier& partner, uint32_t sessionId,
                                           const std::wstring& name, SessionFinder finder)
    : m_partner(partner), m_sessionId(sessionId), m_finder(std::move(finder)), m_limiter([this] { return m_logPrefix; })
{
    // The prefix comes first because ResetPacketStatistics passes m_name to the new object. No
    // statistics exist yet at this point, hence the null check in SetLogPrefix.
    SetLogPrefix(name, std::wstring());
    m_periodMs = kV1PeriodMs;
    ResetPacketStatistics();
    RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"%1%created") % m_logPrefix);
}

VoIPBCommandReceiver::~VoIPBCommandReceiver() = default;

// The session is looked up at each call and not stored, so the receiver does not keep it alive;
// callers must expect null.
std::shared_ptr<rdshared::CParticipantManager> VoIPBCommandReceiver::ParticipantManager() const
{
    const auto session = m_finder ? m_finder(m_sessionId) : nullptr;
    return session ? session->GetParticipantManager() : nullptr;
}

void VoIPBCommandReceiver::SetLogPrefix(const std::wstring& prefix, const std::wstring&)
{
    m_name = prefix;
    m_logPrefix = (boost::wformat(L"%sVoIPBCommandReceiver: ") % m_name).str();
    m_reader.SetLogPrefix(m_logPrefix);
    if (m_statistics)
        m_statistics->SetLogPrefix(m_name);
}

boost::signals2::connection VoIPBCommandReceiver::ConnectInit(const InitSlot& slot, const std::weak_ptr<void>& tracked)
{
    // With a tracked object, the signal drops the slot once that object is gone and holds it alive
    // while the slot runs.
    decltype(m_initSignal)::slot_type tracking(slot);
    if (!tracked.expired())
        tracking.track_foreign(tracked);
    m_initConnection = m_initSignal.connect(tracking);
    // An init command that came before the observer is replayed during the connect, with the
    // version and period in force now.
    if (m_initCommand)
        m_initSignal(m_initCommand, m_version, m_periodMs);
    return m_initConnection;
}

boost::signals2::connection VoIPBCommandReceiver::ConnectIntNotification(const IntSlot& slot)
{
    return m_switchedToV3.connect(slot);
}

void VoIPBCommandReceiver::OnDataStreamRegistered(const rdhelper::DataStream& stream)
{
    if (stream.source != m_partner)
        return;
    const auto session = m_finder ? m_finder(m_sessionId) : nullptr;
    if (!session)
        return;
    switch (stream.type) {
    case VoIPV3::kDataStreamType:
        // The data stream is recorded but does not change the version; that is left to the control
        // stream or the V3 init command. Whether it is subscribed depends on m_streamIsUsed.
        m_dataStream = stream;
        RD_LOG(rdhelper::LogLevel::Info,
               boost::wformat(L"%1%partner registered data stream with id %2%") % m_logPrefix % stream.streamId);
        CheckSubscribeAudioData();
        return;
    case rdhelper::BCommand::StreamType_Audio: {
        // Version 2 is the value this class keeps for the V3 protocol. Once it is set, an audio
        // stream registered later does not take the partner back to version 1.
        if (m_version == 2)
            return;
        m_v1StreamId = stream.streamId;
        m_version = 1;
        m_periodMs = kV1PeriodMs;
        ResetPacketStatistics();
        RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"%1%partner registered v1 stream, using Voip V1") % m_logPrefix);
        if (const auto manager = session->GetParticipantManager())
            manager->CheckAndSubscribeNewStream(stream);
        return;
    }
    case VoIPV3::kControlStreamType: {
        // On the change from version 1 the old audio stream is given up. Its ID goes to 0, so
        // version-1 commands that name a stream are refused by OnStream from then on.
        if (m_version == 1 && m_v1StreamId != 0) {
            UnsubscribeAudioStream(m_v1StreamId);
            m_v1StreamId = 0;
        }
        m_version = 2;
        m_periodMs = kV3PeriodMs;
        m_controlStreamId = stream.streamId;
        ResetPacketStatistics();
        RD_LOG(rdhelper::LogLevel::Info,
               boost::wformat(L"%1%partner registered control stream %2% with id %3%, switching to Voip V3") %
                   m_logPrefix % rdhelper::StreamTypeName(stream.type, true) % stream.streamId);
        if (const auto manager = session->GetParticipantManager())
            manager->CheckAndSubscribeNewStream(stream);
        // Raised last, so an observer that asks this receiver finds version 2, the 20 ms period
        // and the control stream ID already in place.
        m_switchedToV3(int(m_sessionId));
        return;
    }
    default:
        return;
    }
}

void VoIPBCommandReceiver::SetStatusStreamIsUsed(bool used)
{
    m_streamIsUsed = used;
    CheckSubscribeAudioData();
}

// Runs when the use status is set and when the data stream is registered, so the two may come in
// either order: the first call finds half of what it needs, the second subscribes.
void VoIPBCommandReceiver::CheckSubscribeAudioData()
{
    const auto manager = ParticipantManager();
    if (!manager) {
        RD_LOG(rdhelper::LogLevel::Warning, boost::wformat(L"%1%CheckSubscribeAudioData before pm is available") % m_logPrefix);
        return;
    }
    if (!m_streamIsUsed) {
        if (m_dataStream.streamId != 0) {
            RD_LOG(rdhelper::LogLevel::Info,
                   boost::wformat(L"%1%Unsubscribe audio stream %2%") % m_logPrefix % m_dataStream.streamId);
            UnsubscribeAudioStream(m_dataStream.streamId);
        }
        // The mute item goes out even when no data stream is known yet.
        Push(std::make_shared<ControlDataMuteChannel>(0));
        return;
    }
    if (m_dataStream.streamId == 0)
        return;
    RD_LOG(rdhelper::LogLevel::Verbose, boost::wformat(L"%1%Subscribe audio stream %2%") % m_logPrefix % m_dataStream.streamId);
    manager->CheckAndSubscribeNewStream(m_dataStream);
    Push(std::make_shared<ControlDataMuteChannel>(0));
}

void VoIPBCommandReceiver::UnsubscribeAudioStream(uint32_t streamId)
{
    if (const auto manager = ParticipantManager())
        manager->UnsubscribeStream(streamId);
}

void VoIPBCommandReceiver::ResetPacketStatistics()
{
    // A zero period would divide by zero. The same statistics time holds four times as many
    // packets at 20 ms as at 80 ms: 8000 would give 400 against 100. The old object is destroyed
    // here, so a pointer from GetPacketStatistics must not be kept across a version change.
    const uint32_t period = m_periodMs ? uint32_t(GetVoIPStatisticsPeriod() / m_periodMs) : 0;
    m_statistics = std::make_unique<PacketStatistics>(L"Periods VoIPBCommandReceiver incoming", m_name, period,
                                                      uint32_t(m_periodMs / 10), kLateLimit);
}

bool VoIPBCommandReceiver::OnStream(const rdhelper::BCommand& command, uint32_t expected, const wchar_t* what)
{
    if (!command.HasParam(rdhelper::BCommand::ParamStreamId))
        return true;
    const uint32_t stream = command.GetParamU32(rdhelper::BCommand::ParamStreamId).value;
    // An expected ID of 0 means the stream is not known yet, and a command that names any stream
    // is then refused. With 7 expected, a command on 7 passes and one on 9 is dropped with a
    // rate-limited warning.
    if (expected != 0 && stream == expected)
        return true;
    RD_LOG_LIMITED(m_limiter, L"VoIPBCommandReceiver foreign stream", rdhelper::LogLevel::Warning,
                   (boost::wformat(L"%1%%2% command %3% on stream %4% dropped: the partner's stream is %5%") %
                    m_logPrefix % what % int(command.GetType()) % stream % expected)
                       .str());
    return false;
}

// Returns true on every path, so the result does not tell whether a command was used or dropped.
bool VoIPBCommandReceiver::ProcessCommand(const std::shared_ptr<rdhelper::BCommand>& command)
{
    if (!command)
        return true;
    switch (command->GetType()) {
    case kV1InitCommand:
        // A partner that speaks version 3 still sends its version-1 description to the
        // participants that only know that one. Taken here it would build a Speex decoder for the
        // Opus frames, which then decodes to silence; over a path that reorders, it arrives after
        // the V3 description as often as before it.
        if (m_version == 2)
            break;
        HandleInitCommand(command);
        break;
    case VoIPV3::kInitCommand:
        // Version, period and statistics are set before HandleInitCommand, which passes the first
        // two on to the observers.
        m_version = 2;
        m_periodMs = kV3PeriodMs;
        ResetPacketStatistics();
        HandleInitCommand(command);
        break;
    case kV1DataCommand:
        if (m_version != 1 || !OnStream(*command, m_v1StreamId, L"V1"))
            break;
        // The number given to a version-1 frame is a local count of arrivals: the first accepted
        // frame is 1, and a lost packet leaves no gap.
        ++m_v1Counter;
        PushEncodedFrame(command->GetParam(kV1ParamFrame), m_v1Counter);
        break;
    case kV1StopCommand:
        if (!OnStream(*command, m_v1StreamId, L"V1"))
            break;
        // The mute item carries the number of the last frame pushed: after 50 frames it is 50.
        Push(std::make_shared<ControlDataMuteChannel>(int32_t(m_v1Counter)));
        m_statistics->StreamStopped(m_v1Counter);
        break;
    case VoIPV3::kDataCommand:
        if (OnStream(*command, m_dataStream.streamId, L"V3"))
            HandleV3Data(*command);
        break;
    case VoIPV3::kResetBufferCommand:
        if (OnStream(*command, m_controlStreamId, L"V3"))
            Push(std::make_shared<MultimediaPipeline::ControlDataReset>(true));
        break;
    case VoIPV3::kStopCommand: {
        if (!OnStream(*command, m_controlStreamId, L"V3"))
            break;
        const uint32_t number = command->GetParamU32(VoIPV3::kParamStopCounter).value;
        Push(std::make_shared<ControlDataMuteChannel>(int32_t(number)));
        m_statistics->StreamStopped(number);
        break;
    }
    default:
        break;
    }
    return true;
}

void VoIPBCommandReceiver::HandleV3Data(const rdhelper::BCommand& command)
{
    // One frame in parameter 1 is every packet's form: read without the block reader's lists.
    rdhelper::ByteArrayTuple frame = command.GetParam(VoIPV3::kParamFrame);
    if (!frame.empty()) {
        const uint32_t number = command.GetParamU32(VoIPV3::kParamCounter).value;
        PushEncodedFrame(std::move(frame), number);
        m_statistics->RecordPacket(number, command.GetParamInt64(VoIPV3::kParamSenderTime).value);
        return;
    }
    const V3Command read = m_reader.Read(command);
    // Each frame shares the parameter's bytes: a frame of the block points into it.
    for (const V3FrameSpan& span : read.frames) {
        // The aliasing constructor shares ownership of the whole payload while pointing at one
        // frame. A span with offset 120 and length 40 covers bytes 120 to 159, and the payload
        // lives until its last frame is released.
        std::shared_ptr<uint8_t[]> bytes(read.payload.data, read.payload.data.get() + span.offset);
        PushEncodedFrame(rdhelper::ByteArrayTuple(span.length, std::move(bytes)), span.number);
    }
    // Recorded once for the whole command, under the command's own counter, however many frames
    // the block held.
    m_statistics->RecordPacket(read.counter, read.senderTimeUs);
}

void VoIPBCommandReceiver::HandleInitCommand(const std::shared_ptr<rdhelper::BCommand>& command)
{
    // The command is stored and the transport read before the signal, so an observer that calls
    // GetDataStreamInfo from its slot gets the value of this description.
    m_initCommand = command;
    RefreshTransport();
    m_initSignal(command, m_version, m_periodMs);
    AnnounceAudioSource();
}

void VoIPBCommandReceiver::AnnounceAudioSource()
{
    if (const auto session = m_finder ? m_finder(m_sessionId) : nullptr)
        session->AnnounceMediaSource(m_partner);
}

void VoIPBCommandReceiver::PushEncodedFrame(rdhelper::ByteArrayTuple bytes, uint32_t number) const
{
    if (!m_output)
        return;
    auto frame = AudioFrameEncoded::Create();
    frame->SetSequenceNumber(int32_t(number));
    frame->SetEncodedData(bytes);
    // The timestamp is the local time of arrival, not the sender's time.
    frame->SetTimestamp(rdhelper::GetTimeOfDayMicroseconds());
    m_output->Push(frame);
}

void VoIPBCommandReceiver::Push(const MultimediaPipeline::DataPtr& item) const
{
    if (m_output)
        m_output->Push(item);
}

void VoIPBCommandReceiver::RefreshTransport()
{
    const auto session = m_finder ? m_finder(m_sessionId) : nullptr;
    // Any connection type other than "UDP", in upper or lower case, counts as reliable; a missing
    // session counts as unreliable.
    const bool reliable = session && boost::to_upper_copy(session->GetConnectionTypeText()) != L"UDP";
    m_transport.store(reliable ? kReliable : kUnreliable, std::memory_order_release);
}

MultimediaPipeline::DataStreamInfo VoIPBCommandReceiver::GetDataStreamInfo() const
{
    // The jitter buffer asks for every packet, on a pool thread: the answer is the one taken
    // when the partner's description arrived, or a fresh look-up before any.
    uint8_t transport = m_transport.load(std::memory_order_acquire);
    if (transport == kUnknown) {
        const auto session = m_finder ? m_finder(m_sessionId) : nullptr;
        // This look-up is not stored, so it is repeated on each call until an init command has set
        // m_transport.
        transport = session && boost::to_upper_copy(session->GetConnectionTypeText()) != L"UDP" ? kReliable : kUnreliable;
    }
    const bool reliable = transport == kReliable;
    return {reliable, reliable};
}

} // namespace rdmultimedia
