#include "media/remoteaudio/CRemoteAudioReceiver.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "media/remoteaudio/IRemoteAudioPlayer.h"
#include "session/DataStream.h"

#include <boost/format.hpp>

#include <cstdlib>

namespace rdmultimedia {

namespace {

// The properties (107) a subscriber may be asked to support on a remote-audio stream.
constexpr uint64_t kRemoteAudioPropertyMask = 1;

std::wstring SourceText(const rdhelper::ParticipantIdentifier& participant)
{
    return (boost::wformat(L"[%1%,%2%]") % uint32_t(participant.GetHigh()) % participant.GetLow()).str();
}

} // namespace

std::shared_ptr<CRemoteAudioReceiver> CRemoteAudioReceiver::Factory(std::weak_ptr<IRemoteAudioSession> session,
                                                                    RemoteAudioPlayerFactory playerFactory)
{
    RD_LOG(rdhelper::LogLevel::Info, L"RA: RemoteAudioReceiver::Factory started");
    return std::shared_ptr<CRemoteAudioReceiver>(new CRemoteAudioReceiver(std::move(session), std::move(playerFactory)));
}

CRemoteAudioReceiver::CRemoteAudioReceiver(std::weak_ptr<IRemoteAudioSession> session, RemoteAudioPlayerFactory playerFactory)
    : m_session(std::move(session)), m_playerFactory(std::move(playerFactory)), m_limiter([] { return std::wstring(L"RA"); })
{
}

CRemoteAudioReceiver::~CRemoteAudioReceiver()
{
    if (m_playerCreated)
        Disable();
}

bool CRemoteAudioReceiver::IsControlSubscribed() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_controlSubscribed;
}

bool CRemoteAudioReceiver::IsDataSubscribed() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_dataSubscribed;
}

uint32_t CRemoteAudioReceiver::GetControlStreamId() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_controlStreamId;
}

uint32_t CRemoteAudioReceiver::GetDataStreamId() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_dataStreamId;
}

bool CRemoteAudioReceiver::IsFromStream(const rdhelper::BCommand& command, const rdhelper::ParticipantIdentifier& source,
                                        uint32_t streamId) const
{
    if (streamId == 0 || source == rdhelper::ParticipantIdentifier() || command.GetParticipantId() != source)
        return false;
    const auto stream = command.GetParamU32(rdhelper::BCommand::ParamStreamId);
    return stream.length == 4 && stream.value == streamId;
}

void CRemoteAudioReceiver::ProcessInitCommand(const rdhelper::BCommand& command)
{
    for (uint8_t id = RemoteAudioCommands::kParamCodecType; id <= RemoteAudioCommands::kParamFramesPerPacket; ++id) {
        if (command.GetParamU32(id).length != 4)
            return;
    }
    bool taken = false;
    uint32_t controlStreamId = 0;
    uint64_t generation = 0;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // The init command comes on the private stream to this participant, whose ID its 246 names:
        // only its source tells it from another's.
        taken = m_controlSubscribed && m_controlStreamId != 0 && m_controlSource != rdhelper::ParticipantIdentifier() &&
                command.GetParticipantId() == m_controlSource;
        controlStreamId = m_controlStreamId;
        generation = m_generation;
    }
    if (!taken) {
        RD_LOG_LIMITED(m_limiter, L"RA: init command refused", rdhelper::LogLevel::Warning,
                       boost::wformat(L"RA: RemoteAudioReceiver ignores an init command from %1% outside the subscribed "
                                      L"control stream %2%") %
                           SourceText(command.GetParticipantId()) % controlStreamId);
        return;
    }
    const uint32_t channels = command.GetParamU32(RemoteAudioCommands::kParamChannels).value;
    const uint32_t sampleRate = command.GetParamU32(RemoteAudioCommands::kParamSampleRate).value;
    // The partner may repeat its init command at any rate.
    RD_LOG_LIMITED(m_limiter, L"RA: Audio client initiated", rdhelper::LogLevel::Info,
                   boost::wformat(L"RA: Audio client initiated with [ch = %1%, sr = %2%]") % channels % sampleRate);
    const AudioFormat format{sampleRate, 16, channels, AudioFormat::kKindRemoteAudio};
    const auto copy = std::make_shared<rdhelper::BCommand>(command);
    bool recreate = true;
    std::shared_ptr<IRemoteAudioPlayer> old;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (generation != m_generation)
            return;
        if (const auto player = GetPlayer()) {
            m_resetArmed = true;
            recreate = player->NeedsRecreation(format, copy);
            if (recreate) {
                player->SetPlaying(false);
                m_playerCreated = false;
                m_startPending = false;
                old = player;
                std::atomic_store(&m_player, std::shared_ptr<IRemoteAudioPlayer>());
            }
        }
    }
    // The old player goes before the new one registers: one player per receiver.
    old.reset();
    if (recreate) {
        auto player = m_playerFactory ? m_playerFactory(format, copy) : nullptr;
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (generation != m_generation)
            return;
        m_playerCreated = player != nullptr;
        m_startPending = m_playerCreated;
        std::atomic_store(&m_player, std::move(player));
    }
    UpdateDataSubscription();
}

void CRemoteAudioReceiver::ProcessDataCommand(const rdhelper::BCommand& command)
{
    bool refused = false;
    bool reset = false;
    uint32_t dataStreamId = 0;
    {
        // Held across the player's calls: a Disable on another thread either comes first and
        // refuses this command, or comes after it and stops the player it started.
        const std::lock_guard<std::mutex> lock(m_mutex);
        const auto player = GetPlayer();
        if (!m_playerCreated || !player)
            return;
        dataStreamId = m_dataStreamId;
        refused = !m_dataSubscribed || !IsFromStream(command, m_dataSource, m_dataStreamId);
        if (!refused) {
            const int32_t id = command.GetParamInt32(RemoteAudioCommands::kParamPacketId).value;
            player->AddPacket(command.GetParam(RemoteAudioCommands::kParamPayload), uint32_t(id));
            reset = m_resetArmed && std::llabs(int64_t(id) - int64_t(m_lastPacketId)) > kMaxPacketIdStep;
            if (reset)
                player->ResetStream();
            m_lastPacketId = id;
            if (m_startPending) {
                player->SetPlaying(true);
                m_startPending = false;
            }
            m_resetArmed = false;
        }
    }
    if (refused)
        RD_LOG_LIMITED(m_limiter, L"RA: data command refused", rdhelper::LogLevel::Warning,
                       boost::wformat(L"RA: RemoteAudioReceiver ignores a data command from %1% outside the subscribed "
                                      L"data stream %2%") %
                           SourceText(command.GetParticipantId()) % dataStreamId);
    if (reset)
        RD_LOG_LIMITED(m_limiter, L"CRemoteAudioReceiver send reset", rdhelper::LogLevel::Info,
                       L"CRemoteAudioReceiver send reset cuased by packet id diff");
}

void CRemoteAudioReceiver::OnStreamRegistered(const rdhelper::DataStream& stream)
{
    const auto session = m_session.lock();
    if (!session || stream.source == session->GetRemoteAudioOwnParticipant())
        return;
    // Another participant's stream (a meeting's third party) is not the sound of the computer
    // this side controls.
    const rdhelper::ParticipantIdentifier partner = session->GetRemoteAudioPartner();
    const bool accepted = (stream.requiredFeatures & ~kRemoteAudioPropertyMask) == 0 &&
                          partner != rdhelper::ParticipantIdentifier() && stream.source == partner;
    if (stream.type == rdhelper::BCommand::StreamType_RemoteAudio) {
        if (accepted) {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_dataStreamId = stream.streamId;
            m_dataSource = stream.source;
        }
        UpdateDataSubscription();
    } else if (stream.type == rdhelper::BCommand::StreamType_RemoteAudioControl) {
        if (!accepted)
            return;
        std::shared_ptr<IRemoteAudioPlayer> released;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (m_controlStreamId != 0)
                released = ReleasePlayerLocked();
            m_controlStreamId = stream.streamId;
            m_controlSource = stream.source;
        }
        released.reset();
        UpdateControlSubscription();
    }
}

void CRemoteAudioReceiver::OnStreamRemoved(const rdhelper::DataStream& stream)
{
    std::shared_ptr<IRemoteAudioPlayer> released;
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (stream.type == rdhelper::BCommand::StreamType_RemoteAudio && stream.streamId == m_dataStreamId &&
        stream.source == m_dataSource) {
        if (const auto player = GetPlayer())
            player->SetPlaying(false);
        m_dataStreamId = 0;
        m_dataSource = {};
        m_dataSubscribed = false;
    } else if (stream.type == rdhelper::BCommand::StreamType_RemoteAudioControl && stream.streamId == m_controlStreamId &&
               stream.source == m_controlSource) {
        released = ReleasePlayerLocked();
    }
}

void CRemoteAudioReceiver::Enable()
{
    bool old = false;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        old = m_enabled.exchange(true);
    }
    m_enabledSignal(old, true);
    UpdateControlSubscription();
}

void CRemoteAudioReceiver::Disable()
{
    bool old = false;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        old = m_enabled.exchange(false);
    }
    m_enabledSignal(old, false);
    UpdateDataSubscription();
    UpdateControlSubscription();
}

boost::signals2::connection CRemoteAudioReceiver::ConnectEnabledObserver(const std::function<void(bool)>& slot)
{
    return m_enabledSignal.connect([slot](const bool&, const bool& now) { slot(now); }, boost::signals2::at_back);
}

std::shared_ptr<IRemoteAudioPlayer> CRemoteAudioReceiver::ReleasePlayerLocked()
{
    m_controlStreamId = 0;
    m_controlSource = {};
    m_playerCreated = false;
    m_dataStreamId = 0;
    m_dataSource = {};
    m_controlSubscribed = false;
    m_dataSubscribed = false;
    ++m_generation;
    auto player = GetPlayer();
    std::atomic_store(&m_player, std::shared_ptr<IRemoteAudioPlayer>());
    return player;
}

// The state is set before sending, as the partner's answer (its init or data) may arrive on
// another thread before the send returns, and taken back when the command could not leave: a
// subscription that was not sent is tried again at the next change instead of being taken for
// done. The socket is called outside the lock, so the wish may change meanwhile: each round
// decides afresh until the state sent is the one wanted.
void CRemoteAudioReceiver::UpdateControlSubscription()
{
    const auto session = m_session.lock();
    if (!session)
        return;
    for (;;) {
        bool want = false;
        uint32_t streamId = 0;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            want = m_enabled;
            streamId = m_controlStreamId;
            if (want == m_controlSubscribed || streamId == 0)
                return;
            m_lastPacketId = 0;
            m_controlSubscribed = want;
        }
        rdhelper::BCommand command = RemoteAudioCommands::MakeSubscriptionCommand(streamId, want);
        if (session->SendRemoteAudioCommand(command, true))
            continue;
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_controlStreamId == streamId && m_controlSubscribed == want)
            m_controlSubscribed = !want;
        return;
    }
}

void CRemoteAudioReceiver::UpdateDataSubscription()
{
    const auto session = m_session.lock();
    if (!session)
        return;
    for (;;) {
        std::shared_ptr<IRemoteAudioPlayer> player;
        bool want = false;
        uint32_t streamId = 0;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            player = GetPlayer();
            if (!player)
                return;
            want = m_enabled && player->IsOutputRegistered();
            streamId = m_dataStreamId;
            if (want == m_dataSubscribed || !m_playerCreated || streamId == 0)
                return;
            m_dataSubscribed = want;
            if (want)
                m_startPending = true;
        }
        rdhelper::BCommand command = RemoteAudioCommands::MakeSubscriptionCommand(streamId, want);
        const bool sent = session->SendRemoteAudioCommand(command, false);
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (!sent && m_dataStreamId == streamId && m_dataSubscribed == want)
            m_dataSubscribed = !want;
        if (!sent && want) {
            m_startPending = false;
            return;
        }
        if (want) {
            m_startPending = true;
        } else {
            // The user switched the sound off: this side stops playing even when the partner could
            // not be told.
            m_startPending = false;
            if (player->IsOutputRegistered())
                player->SetPlaying(false);
        }
        if (!sent)
            return;
    }
}

} // namespace rdmultimedia
