#include "media/VoiceReceiver.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "gui/host/CServerClientBaseGUI.h"
#include "gui/host/MultipleSessionManager.h"
#include "media/CMediaManager.h"
#include "media/audio/CAudioDriver.h"
#include "media/pipeline/PipelineFactory.h"
#include "media/pipeline/ThreadPool.h"
#include "media/voip/VoIPChannelsOfSession.h"
#include "session/CEventProperties.h"
#include "session/CParticipantManager.h"
#include "session/CServerClientBase.h"
#include "session/EventType.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <boost/asio/post.hpp>
#include <boost/format.hpp>

#include <algorithm>
#include <thread>

namespace rdmultimedia {

namespace {

constexpr unsigned kMaxThreads = 4;

bool ReceiverEnabledSetting()
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    return settings ? settings->GetBool(rdshared::UserSettingsKeys::MultiMedia_AudioVoiceReceiverEnabled) : true;
}

} // namespace

unsigned VoiceReceiver::ThreadCountFor(unsigned hardwareThreads)
{
    return hardwareThreads == 0 ? 1 : std::min(hardwareThreads, kMaxThreads);
}

std::shared_ptr<VoiceReceiver> VoiceReceiver::Create() { return Create(Options()); }

std::shared_ptr<VoiceReceiver> VoiceReceiver::Create(Options options)
{
    auto receiver = std::make_shared<VoiceReceiver>(std::move(options));
    receiver->EnsureStarted();
    return receiver;
}

VoiceReceiver::VoiceReceiver() : VoiceReceiver(Options()) {}

VoiceReceiver::VoiceReceiver(Options options) : m_options(std::move(options))
{
    InitThreadsAndPipeline();
}

VoiceReceiver::~VoiceReceiver()
{
    if (const auto& hub = Hub()) {
        hub->TryUnregisterEvent(rdshared::EVENT_MEETING_NEW_PARTICIPANT, this);
        hub->TryUnregisterEvent(rdshared::EVENT_MEETING_REMOVED_PARTICIPANT, this);
    }
    m_audioDriver.reset();
    m_factory.reset();
    m_strand.reset();
    m_implementation.reset();
}

void VoiceReceiver::InitThreadsAndPipeline()
{
    m_threadCount = ThreadCountFor(m_options.hardwareThreads ? *m_options.hardwareThreads
                                                             : std::thread::hardware_concurrency());
    auto pool = MultimediaPipeline::ThreadPool::Create(m_threadCount, m_poolName);
    m_factory = std::make_shared<MultimediaPipeline::PipelineFactory>(pool, m_options.synchronousPipeline);
    RD_LOG(rdhelper::LogLevel::Info,
           boost::wformat(L"VoIP: using pipeline factory async = %1%") % (m_factory->IsAsynchronous() ? 1 : 0));
    m_strand = std::shared_ptr<Strand>(m_factory->CreateStrand());
    if (!(m_options.enabled ? *m_options.enabled : ReceiverEnabledSetting())) {
        RD_LOG(rdhelper::LogLevel::Warning, L"VoIP: VoiceReceiver disabled by setting");
        return;
    }
    VoiceReceiverImplementation::Options implementation = m_options.implementation;
    implementation.poster = [strand = m_strand, pool](std::function<void()> task) {
        boost::asio::post(*strand, std::move(task));
    };
    m_implementation = VoiceReceiverImplementation::Create(m_factory, std::move(implementation));
}

void VoiceReceiver::EnsureStarted()
{
    std::call_once(m_started, [this] {
        if (!m_implementation)
            return;
        // The driver is listened to before this returns: a device change announced right after
        // the receiver's first use would otherwise go out before the first strand task connected,
        // and the receiver would keep playing on the old device.
        ConnectAudioDriver();
        Post([self = shared_from_this()] { self->InitEventsAndObservers(); });
    });
}

void VoiceReceiver::ConnectAudioDriver()
{
    m_audioDriver = CAudioDriver::getInstance();
    if (!m_audioDriver)
        return;
    const std::weak_ptr<VoiceReceiver> weak = weak_from_this();
    CAudioDriver::DevicesChangedSignal::slot_type devices(
        [weak](const AudioDeviceIdentifier& output, const AudioDeviceIdentifier& input) {
            if (const auto self = weak.lock())
                self->OnAudioDeviceChanged(output, input);
        });
    m_audioDriver->ConnectDevicesChanged(devices);
}

template <class Task>
void VoiceReceiver::Post(Task&& task)
{
    boost::asio::post(*m_strand, std::forward<Task>(task));
}

void VoiceReceiver::InitEventsAndObservers()
{
    if (!m_implementation)
        return;
    const std::weak_ptr<VoiceReceiver> weak = weak_from_this();
    AudioSinkFilter::VolumeSignal::slot_type volume([weak](int32_t value) {
        if (const auto self = weak.lock())
            self->OnPlaybackVolume(value);
    });
    Post([implementation = m_implementation, volume] { implementation->ConnectPlaybackVolumeObserver(volume); });
    VoiceReceiverImplementation::StatusSignal::slot_type status([weak](VoiceReceiverPlaybackStatus value) {
        if (const auto self = weak.lock())
            self->OnPlaybackStatus(value);
    });
    ConnectPlaybackStatusObserver(status);
    if (const auto& hub = Hub()) {
        const std::shared_ptr<rdshared::IEventHandler> handler = shared_from_this();
        hub->RegisterEvent(rdshared::EVENT_MEETING_NEW_PARTICIPANT, handler);
        hub->RegisterEvent(rdshared::EVENT_MEETING_REMOVED_PARTICIPANT, handler);
    }
    // A receiver the sessions made on first use starts after some partners joined: their events
    // came before the registration.
    AddExistingParticipants();
}

void VoiceReceiver::AddExistingParticipants()
{
    // Taken with no session running, the receiver still hears the devices chosen from now on.
    EnsureStarted();
    if (const auto sessions = rdgui::MultipleSessionManager::FindInstance())
        for (const auto& session : sessions->GetSessions(0, false))
            if (session)
                AddParticipantsOf(*session);
}

void VoiceReceiver::AddParticipantsOf(const rdshared::CServerClientBase& session)
{
    const auto manager = session.GetParticipantManager();
    if (!manager)
        return;
    const rdhelper::ParticipantIdentifier own = session.GetMyParticipantIdentifier();
    for (const rdhelper::ParticipantIdentifier& participant : manager->GetSortedParticipantIdentifiers())
        if (participant != own)
            AddParticipant(participant, session.GetSessionID());
}

void VoiceReceiver::HandleEvent(rdshared::eEventType type, const std::shared_ptr<rdshared::CEventProperties>& properties)
{
    if (!properties ||
        (type != rdshared::EVENT_MEETING_NEW_PARTICIPANT && type != rdshared::EVENT_MEETING_REMOVED_PARTICIPANT))
        return;
    const uint32_t sessionId = rdshared::EventSessionId(*properties);
    const uint64_t id = uint64_t(properties->GetInt64(rdshared::EventParam::ParticipantID));
    const rdhelper::ParticipantIdentifier participant(uint32_t(id), int32_t(uint32_t(id >> 32)));
    const auto& finder = m_options.implementation.finder;
    const auto session = finder ? finder(sessionId) : VoIPChannelsOfSession::DefaultSessionFinder()(sessionId);
    if (!session)
        return;
    // The local participant is never played.
    if (participant == session->GetMyParticipantIdentifier())
        return;
    if (type == rdshared::EVENT_MEETING_REMOVED_PARTICIPANT)
        RemoveParticipant(participant, sessionId);
    else
        AddParticipant(participant, sessionId);
}

void VoiceReceiver::AddParticipant(const rdhelper::ParticipantIdentifier& participant, uint32_t sessionId)
{
    EnsureStarted();
    if (m_implementation)
        Post([implementation = m_implementation, participant, sessionId] {
            implementation->AddParticipant(participant, sessionId);
        });
}

void VoiceReceiver::RemoveParticipant(const rdhelper::ParticipantIdentifier& participant, uint32_t sessionId)
{
    EnsureStarted();
    if (m_implementation)
        Post([implementation = m_implementation, participant, sessionId] {
            implementation->RemoveParticipant(participant, sessionId);
        });
}

void VoiceReceiver::ProcessCommand(const std::shared_ptr<rdhelper::BCommand>& command, uint32_t sessionId)
{
    EnsureStarted();
    if (!m_implementation || !command)
        return;
    // Sessions read faster than a stalled strand takes: what waits is bounded, the rest dropped.
    if (m_waitingCommands->fetch_add(1, std::memory_order_relaxed) >= kMaxWaitingCommands) {
        m_waitingCommands->fetch_sub(1, std::memory_order_relaxed);
        RD_LOG_LIMITED(m_limiter, L"VoiceReceiver commands waiting", rdhelper::LogLevel::Warning,
                       (boost::wformat(L"%1%Command of session %2% dropped: %3% commands wait for the receiver") %
                        m_logPrefix % sessionId % kMaxWaitingCommands)
                           .str());
        return;
    }
    Post([implementation = m_implementation, command, sessionId, waiting = m_waitingCommands] {
        waiting->fetch_sub(1, std::memory_order_relaxed);
        implementation->ProcessCommand(command, sessionId);
    });
}

void VoiceReceiver::SetPlaybackActive(bool active)
{
    EnsureStarted();
    if (m_implementation)
        Post([implementation = m_implementation, active] { implementation->SetPlaybackActive(active); });
}

void VoiceReceiver::SetPlaybackState(bool play)
{
    RD_LOG(rdhelper::LogLevel::Verbose, boost::wformat(L"%1%Set PlaybackState to %2%") % m_logPrefix % (play ? 1 : 0));
    EnsureStarted();
    if (m_implementation)
        Post([implementation = m_implementation, play] { implementation->SetPlaybackState(play); });
}

void VoiceReceiver::ConnectPlaybackStatusObserver(const VoiceReceiverImplementation::StatusSignal::slot_type& slot)
{
    EnsureStarted();
    if (m_implementation)
        Post([implementation = m_implementation, slot] { implementation->ConnectPlaybackStatusObserver(slot); });
}

void VoiceReceiver::RegisterPlaybackDataObserver(const MultimediaPipeline::IDataSupplier::Receiver& observer)
{
    EnsureStarted();
    if (m_implementation)
        Post([implementation = m_implementation, observer] { implementation->RegisterPlaybackDataObserver(observer); });
}

void VoiceReceiver::GetPlaybackDataSupplier(const VoiceReceiverImplementation::SupplierCallback& callback)
{
    EnsureStarted();
    if (m_implementation)
        Post([implementation = m_implementation, callback] { implementation->GetPlaybackDataSupplier(callback); });
}

void VoiceReceiver::Inspect(std::function<void(const std::shared_ptr<VoiceReceiverImplementation>&)> task)
{
    Post([implementation = m_implementation, task = std::move(task)] { task(implementation); });
}

void VoiceReceiver::OnPlaybackVolume(int32_t volume)
{
    if (const auto manager = CMediaManager::GetExistingInstance())
        manager->NotifyCallbacks(CallbackDescriptor::WithInt(CallbackDescriptor::kStatus, volume));
}

void VoiceReceiver::OnPlaybackStatus(VoiceReceiverPlaybackStatus status)
{
    if (status != VoiceReceiverPlaybackStatus::Playing)
        return;
    if (const auto hub = rdshared::CEventHub::GetInstance())
        hub->RaiseEvent(rdshared::EVENT_VOICE_RECEIVER_STATE, nullptr);
}

void VoiceReceiver::OnAudioDeviceChanged(const AudioDeviceIdentifier& output, const AudioDeviceIdentifier& input)
{
    if (m_implementation)
        Post([implementation = m_implementation, input, output] { implementation->SetAudioDevices(input, output); });
}

} // namespace rdmultimedia
