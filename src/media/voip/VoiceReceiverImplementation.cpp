/*
 * Keeps a map of voice channels by session and participant, one audio pipeline that mixes and
 * plays them, and the playback status. AddParticipant makes a channel, ProcessCommand feeds it,
 * and once the channel reports ready, OnChannelReady puts its pipeline into the mixer. Status
 * comes back the other way: a sink state is posted to the strand, reaches OnSinkState and goes on
 * to the observers and the channels. There are no locks here, so the map and the status depend on
 * all calls sharing one strand.
 */
#include "media/voip/VoiceReceiverImplementation.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "gui/client/PartnerText.h"
#include "media/voip/VoIPBCommandReceiver.h"
#include "media/voip/VoIPChannelsOfSession.h"
#include "media/voip/VoiceReceiverChannel.h"
#include "media/voip/VoiceReceiverChannelPipeline.h"
#include "media/voip/VoiceReceiverMonitor.h"
#include "session/CParticipantManager.h"
#include "session/CServerClientBase.h"

#include <boost/format.hpp>

#include <optional>

namespace rdmultimedia {

namespace {

const wchar_t* const kPoolPrefix = L"VoIP: Receiver: ";
constexpr std::size_t kNameLength = 60;

} // namespace

std::shared_ptr<VoiceReceiverImplementation>
VoiceReceiverImplementation::Create(const std::shared_ptr<MultimediaPipeline::PipelineFactory>& factory, Options options)
{
    // The constructor is private, so the object is made with new, which also lets the pointer
    // carry its own deleter. Playback is stopped there while all members still exist.
    std::shared_ptr<VoiceReceiverImplementation> implementation(
        new VoiceReceiverImplementation(factory, std::move(options)), [](VoiceReceiverImplementation* doomed) {
            // The audio pipeline is made in Init, so it is still null if Init throws before that
            // point.
            if (doomed->m_audio)
                doomed->m_audio->SetPlaying(false);
            RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"%sTerminate") % kPoolPrefix);
            delete doomed;
        });
    // Init is separate from the constructor because weak_from_this yields an empty pointer until a
    // shared_ptr owns the object.
    implementation->Init();
    return implementation;
}

VoiceReceiverImplementation::VoiceReceiverImplementation(std::shared_ptr<MultimediaPipeline::PipelineFactory> factory,
                                                         Options options)
    : m_factory(std::move(factory)), m_options(std::move(options)), m_limiter([] { return std::wstring(kPoolPrefix); })
{
    // This must be settled before Init, which copies the finder into the receiver factory.
    if (!m_options.finder)
        m_options.finder = VoIPChannelsOfSession::DefaultSessionFinder();
}

void VoiceReceiverImplementation::Init()
{
    // The callbacks hold only this weak pointer. One of them is stored in m_options, where a
    // shared pointer would make the object keep itself alive for ever.
    const std::weak_ptr<VoiceReceiverImplementation> weak = weak_from_this();
    auto& parts = m_options.parts;
    if (!parts.makeReceiver)
        parts.makeReceiver = [finder = m_options.finder, poster = m_options.poster](
                                 const rdhelper::ParticipantIdentifier& participant, int32_t sessionId,
                                 const std::wstring& prefix) -> std::shared_ptr<IVoIPBCommandReceiver> {
            return VoIPBCommandReceiver::Create(participant, uint32_t(sessionId), prefix, finder, poster);
        };
    if (!parts.makePipeline)
        parts.makePipeline = VoiceReceiverChannelPipeline::Maker();
    if (!parts.describe)
        parts.describe = [weak](int32_t sessionId, const rdhelper::ParticipantIdentifier& participant) {
            const auto self = weak.lock();
            return self ? self->DisplayName(uint32_t(sessionId), participant) : std::wstring();
        };
    m_audio = VoiceReceiverAudioPipeline::Create(m_factory, m_options.buffers);
    m_monitor = VoiceReceiverMonitor::Create();
    m_audio->RegisterPlaybackDataObserver(m_monitor->GetDataSlot());
    // The sink reports from whichever thread drives it; the status changes on the strand.
    m_sinkState = m_audio->ConnectStateChanged([weak](AudioSinkState state) {
        const auto self = weak.lock();
        if (!self)
            return;
        // The task takes the weak pointer again and locks it a second time, because the receiver
        // may be gone by the time the poster runs it.
        self->Post([weak, state] {
            if (const auto alive = weak.lock())
                alive->OnSinkState(state);
        });
    });
}

void VoiceReceiverImplementation::Post(std::function<void()> task) const
{
    // Without a poster the task has already run when Post returns; with one it may run later, so
    // callers must not count on either order.
    if (m_options.poster)
        m_options.poster(std::move(task));
    else
        task();
}

std::wstring VoiceReceiverImplementation::DisplayName(uint32_t sessionId,
                                                      const rdhelper::ParticipantIdentifier& participant) const
{
    // Each step may find nothing, for instance once the session has ended; the result is then an
    // empty name.
    const auto session = m_options.finder ? m_options.finder(sessionId) : nullptr;
    const auto manager = session ? session->GetParticipantManager() : nullptr;
    return manager ? manager->GetParticipantDisplayName(participant, rdshared::CParticipantManager::kUsualNameFlags)
                   : std::wstring();
}

bool VoiceReceiverImplementation::IsMember(uint32_t sessionId, const rdhelper::ParticipantIdentifier& participant) const
{
    const auto session = m_options.finder ? m_options.finder(sessionId) : nullptr;
    const auto manager = session ? session->GetParticipantManager() : nullptr;
    // A session that cannot be found counts as a refusal, just like an unlisted participant. The
    // session's own participant is refused even though the registry may list it.
    if (!manager || participant == manager->GetMyParticipantIdentifier() || !manager->HasParticipant(participant)) {
        RD_LOG(rdhelper::LogLevel::Verbose, boost::wformat(L"%1%No channel for participant %2%: not a partner in session %3%") %
                                                kPoolPrefix % ParticipantLogText(participant) % sessionId);
        return false;
    }
    return true;
}

void VoiceReceiverImplementation::AddParticipant(const rdhelper::ParticipantIdentifier& participant, uint32_t sessionId)
{
    const Key key{sessionId, participant};
    // Adding a participant again keeps the existing channel and its pipeline. It only marks the
    // stream as used once more, and only during playback.
    if (const auto found = m_channels.find(key); found != m_channels.end()) {
        if (m_status == VoiceReceiverPlaybackStatus::Playing)
            found->second.channel->SetStatusStreamIsUsed(true);
        return;
    }
    if (!IsMember(sessionId, participant))
        return;
    // Ended sessions are swept only when the map is full, as the sweep looks up every session in
    // it. If two channels belonged to an ended session, two places come free and the second size
    // test lets this participant in.
    if (m_channels.size() >= kMaxChannels)
        RemoveChannelsOfEndedSessions();
    if (m_channels.size() >= kMaxChannels) {
        RD_LOG_LIMITED(m_limiter, L"VoiceReceiverImplementation full", rdhelper::LogLevel::Warning,
                       (boost::wformat(L"%1%No channel for participant %2% of session %3%: the mixer takes %4% "
                                       L"participants") %
                        kPoolPrefix % ParticipantLogText(participant) % sessionId % kMaxChannels)
                           .str());
        return;
    }
    const std::wstring prefix = (boost::wformat(L"Session %u:") % sessionId).str();
    auto channel = VoiceReceiverChannel::Create(participant, int32_t(sessionId), VoiceReceiverAudioPipeline::FrameType(),
                                                m_factory, m_audio->GetClock(), prefix, m_options.parts);
    const std::wstring name = rdgui::PartnerText(m_options.parts.describe(int32_t(sessionId), participant), kNameLength);
    RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"%1%Channel created for participant %2% called %3%") %
                                         kPoolPrefix % ParticipantLogText(participant) % name);
    // The entry is in the map before the ready slot is connected, because OnChannelReady looks the
    // key up and ignores a signal for a key it does not find.
    Entry& entry = m_channels[key];
    entry.channel = channel;
    const std::weak_ptr<VoiceReceiverImplementation> weak = weak_from_this();
    entry.ready = channel->ConnectReady([weak, key](const rdhelper::ParticipantIdentifier&) {
        if (const auto self = weak.lock())
            self->OnChannelReady(key);
    });
    // SwitchPlaybackStatus tells the channels only when the status changes, so a channel made
    // during playback has to be told here.
    if (m_status == VoiceReceiverPlaybackStatus::Playing)
        channel->SetStatusStreamIsUsed(true);
}

void VoiceReceiverImplementation::OnChannelReady(const Key& key)
{
    const auto found = m_channels.find(key);
    if (found == m_channels.end())
        return;
    Entry& entry = found->second;
    const auto& pipeline = entry.channel->GetPipeline();
    // The ready signal can come again for a pipeline that is already mixed. Adding it twice would
    // be wrong, since each AddToMixer call makes a new mixer port and remembers only the latest.
    if (!pipeline || pipeline == entry.inMixer)
        return;
    // A pipeline the channel replaced would hold its mixer input open and stall the mix.
    if (entry.inMixer)
        m_audio->RemoveChannel(*entry.inMixer);
    // The entry shares ownership of the mixed pipeline, so it can still be taken out of the mixer
    // after the channel has moved on to another one.
    entry.inMixer = pipeline;
    m_audio->AddChannel(*pipeline);
}

void VoiceReceiverImplementation::RemoveParticipant(const rdhelper::ParticipantIdentifier& participant, uint32_t sessionId)
{
    const auto found = m_channels.find(Key{sessionId, participant});
    if (found == m_channels.end())
        return;
    // The entry leaves the map first, so anything that runs during the teardown no longer finds
    // this channel. The local copy keeps the channel and its pipeline alive until the mixer has
    // let go of the input.
    Entry entry = std::move(found->second);
    m_channels.erase(found);
    // The slot is cut before the channel is disconnected, so that no late ready signal from it
    // reaches this object.
    entry.ready.disconnect();
    entry.channel->Disconnect();
    if (entry.inMixer)
        m_audio->RemoveChannel(*entry.inMixer);
}

void VoiceReceiverImplementation::RemoveChannelsOfEndedSessions()
{
    // An ending session raises no removal for its participants; its channels would fill the mixer.
    // The keys are ordered by session: one look-up per session.
    std::vector<Key> ended;
    // Starts empty and not at 0, so that a session numbered 0 is looked up as well.
    std::optional<uint32_t> checked;
    bool gone = false;
    for (const auto& [key, entry] : m_channels) {
        // With keys (5, a), (5, b) and (7, c) the finder runs twice, for 5 and for 7, and the
        // answer for 5 also serves the second key.
        if (checked != key.first) {
            checked = key.first;
            gone = !m_options.finder || !m_options.finder(key.first);
        }
        if (gone)
            ended.push_back(key);
    }
    // The removal waits until the loop above is done, because RemoveParticipant erases from the
    // map and would invalidate the iterator in use there.
    for (const Key& key : ended)
        RemoveParticipant(key.second, key.first);
}

void VoiceReceiverImplementation::ProcessCommand(const std::shared_ptr<rdhelper::BCommand>& command, uint32_t sessionId)
{
    if (!command)
        return;
    // The participant must be one the delivering session announced, and a command that names a
    // session must name that one: a partner cannot speak for a participant of another session.
    const rdhelper::ParticipantIdentifier participant = command->GetParticipantId();
    const auto named = command->GetParamU32(rdhelper::BCommand::ParamSessionId);
    const auto found = m_channels.find(Key{sessionId, participant});
    // A length of 0 means that the command names no session, and the delivering session alone
    // decides. For a command delivered by session 5, naming 5 or nothing passes, while naming 7
    // drops it.
    if (found == m_channels.end() || (named.length != 0 && named.value != sessionId)) {
        RD_LOG_LIMITED(m_limiter, L"voice command dropped", rdhelper::LogLevel::Warning,
                       (boost::wformat(L"%1%Voice command of participant %2% from session %3% dropped: no channel of "
                                       L"that session's participant") %
                        kPoolPrefix % ParticipantLogText(participant) % sessionId)
                           .str());
        return;
    }
    // A copy of the channel: the command may make the channel replace its pipeline.
    const auto channel = found->second.channel;
    channel->HandleCommand(command);
}

void VoiceReceiverImplementation::SetPlaybackActive(bool active)
{
    m_audio->SetActive(active);
}

void VoiceReceiverImplementation::SetPlaybackState(bool play)
{
    m_audio->SetPlaying(play);
}

void VoiceReceiverImplementation::ConnectPlaybackVolumeObserver(const VolumeSlot& slot)
{
    m_audio->ConnectVolumeChanged(slot);
}

void VoiceReceiverImplementation::ConnectPlaybackStatusObserver(const StatusSignal::slot_type& slot)
{
    m_statusSignal.connect(slot);
    // A late observer learns the current status at once, unless no sink state has been taken over
    // yet. The signal reaches all connected observers, so earlier ones can get the same status
    // again without a change.
    if (m_status != VoiceReceiverPlaybackStatus::None)
        m_statusSignal(m_status);
}

void VoiceReceiverImplementation::RegisterPlaybackDataObserver(const MultimediaPipeline::IDataSupplier::Receiver& observer)
{
    if (!m_audio)
        return;
    RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"%sVoiceReceiverAudioPipeline RegisterPlaybackDataObserver") % kPoolPrefix);
    m_audio->RegisterPlaybackDataObserver(observer);
}

void VoiceReceiverImplementation::GetPlaybackDataSupplier(const SupplierCallback& callback)
{
    if (!callback) {
        RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"%1% try to get PlaybackDataSupplier with invalid slot") % kPoolPrefix);
        return;
    }
    // The callback runs before this method returns and gets a weak pointer, which it must lock
    // before each use.
    callback(m_audio->GetPlaybackDataSupplier());
}

void VoiceReceiverImplementation::SetAudioDevices(const AudioDeviceIdentifier& input, const AudioDeviceIdentifier& output)
{
    // An unknown output holds back the whole call, so a new input device given with it is not
    // passed on either. SetDevices takes the output first, the reverse of this method's order.
    if (output != AudioDeviceIdentifier::UnknownDevice())
        m_audio->SetDevices(output, input);
}

void VoiceReceiverImplementation::OnSinkState(AudioSinkState state)
{
    // The state is converted by its number, so the values of AudioSinkState must stay in step with
    // the status enum. Other values are ignored, None among them, so the status never returns to
    // None once it has left it.
    const auto status = VoiceReceiverPlaybackStatus(int32_t(state));
    if (status != VoiceReceiverPlaybackStatus::Failed && status != VoiceReceiverPlaybackStatus::Ready &&
        status != VoiceReceiverPlaybackStatus::Playing)
        return;
    const bool changed = status != m_status;
    // The new status is stored before SwitchPlaybackStatus runs, because that method reads
    // m_status and not an argument. The states Ready, Playing, Playing lead to two switches, as
    // the repeat changes nothing.
    m_status = status;
    if (changed)
        SwitchPlaybackStatus();
    // A failed start leaves every stream unused, even when it failed before.
    if (status == VoiceReceiverPlaybackStatus::Failed)
        for (auto& [key, entry] : m_channels)
            entry.channel->SetStatusStreamIsUsed(false);
}

void VoiceReceiverImplementation::SwitchPlaybackStatus()
{
    // Ready and Failed both count as not playing, so the channels see a plain yes or no while the
    // observers get the exact status.
    const bool playing = m_status == VoiceReceiverPlaybackStatus::Playing;
    RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"%sSwitch actual playback status to %d") % kPoolPrefix % (playing ? 1 : 0));
    m_statusSignal(m_status);
    for (auto& [key, entry] : m_channels)
        entry.channel->SetStatusStreamIsUsed(playing);
}

std::shared_ptr<VoiceReceiverChannel>
VoiceReceiverImplementation::FindChannel(uint32_t sessionId, const rdhelper::ParticipantIdentifier& participant) const
{
    const auto found = m_channels.find(Key{sessionId, participant});
    return found != m_channels.end() ? found->second.channel : nullptr;
}

std::vector<VoiceReceiverImplementation::Key> VoiceReceiverImplementation::GetChannelKeys() const
{
    // The keys are copied in map order, by session and then by participant, so a caller can add or
    // remove channels while going through them.
    std::vector<Key> keys;
    keys.reserve(m_channels.size());
    for (const auto& [key, entry] : m_channels)
        keys.push_back(key);
    return keys;
}

} // namespace rdmultimedia
