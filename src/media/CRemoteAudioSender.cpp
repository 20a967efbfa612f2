/*
 * Offers captured sound to the session as a control stream and a data stream, and to local
 * subscribers through a signal. Setting a quality yields the init command, without which no
 * control stream is registered. Control or local subscribers make a capture thread run; it
 * registers the data stream once packets appear and sends blocks while that stream has
 * subscribers. Events, registration answers and subscriptions change the same state, so stream
 * IDs, subscriber sets and the thread handle sit behind one mutex, which is released before calls
 * into the session.
 */
#include "media/CRemoteAudioSender.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "core/ThreadHelpers.h"
#include "media/audio/CEncodedAudioData.h"
#include "media/remoteaudio/CRemoteAudioCaptureProcessor.h"
#include "media/remoteaudio/RemoteAudioCommands.h"
#include "media/remoteaudio/RemoteAudioMonitorSource.h"
#include "platform/MonotonicClock.h"
#include "session/CEventProperties.h"
#include "session/DataStream.h"
#include "session/EventType.h"

#include <boost/format.hpp>

#include <chrono>
#include <utility>

namespace rdmultimedia {

namespace rac = RemoteAudioCommands;
using rdhelper::BCommand;
namespace level = rdhelper::LogLevel;

namespace {

// Init registers this list and the destructor unregisters the same one; an event added here also
// needs a case in HandleEvent.
constexpr rdshared::eEventType kSenderEvents[] = {rdshared::EVENT_MEETING_PARTICIPANT_MANAGER_SYNCHRONIZED,
                                            rdshared::EVENT_RD_SESSION_END, rdshared::EVENT_MINIMUM_CAPACITY_CHANGED};
constexpr int32_t kSenderPropertySessionId = 1000;
constexpr int32_t kSenderPropertyCapacity = 1026;
// One command carries 57.5 ms: a second holds 17 or 18 of them; anything beyond is dropped.
constexpr size_t kMaxRemoteAudioCommandsPerSecond = 18;
// How long the thread waits when the processor has nothing, or the window is full.
constexpr auto kSenderIdleWait = std::chrono::milliseconds(20);

std::wstring SubscriberText(const rdhelper::ParticipantIdentifier& id)
{
    return (boost::wformat(L"%1%:%2%") % id.GetHigh() % id.GetLow()).str();
}

// Subscriptions are the participants' to repeat.
rdhelper::LogRepeatLimiter& RefusalLimiter()
{
    // Local to the function, so one limiter serves every sender in the process.
    static rdhelper::LogRepeatLimiter limiter([] { return std::wstring(L"RemoteAudioSender"); });
    return limiter;
}

} // namespace

std::shared_ptr<CRemoteAudioSender> CRemoteAudioSender::Create(std::weak_ptr<IRemoteAudioSenderSession> session,
                                                               ProcessorFactory processorFactory)
{
    std::shared_ptr<CRemoteAudioSender> sender(new CRemoteAudioSender(std::move(session), std::move(processorFactory)));
    RD_LOG(level::Info, L"RA: Creating audio server, max bandwidth ");
    // Init calls shared_from_this(), which works only once a shared pointer owns the object, so
    // the constructor cannot do this step.
    sender->Init();
    if (const auto s = sender->m_session.lock()) {
        const auto estimate = s->GetCapacityEstimate();
        // An estimate with reliability 0 or 1 is ignored; m_capacity then keeps its initial value
        // until a capacity event brings another.
        if (estimate && estimate->reliability >= 2) {
            sender->m_capacity = estimate->kbits;
            sender->ChangeQualityByCapacity();
        }
    }
    return sender;
}

CRemoteAudioSender::CRemoteAudioSender(std::weak_ptr<IRemoteAudioSenderSession> session, ProcessorFactory processorFactory)
    : m_session(std::move(session))
{
    if (processorFactory) {
        // A given factory replaces the whole processor, including the monitor source. Should it
        // return null, the methods that use the processor check for that and do nothing or report
        // failure.
        m_captureProcessor = processorFactory();
        return;
    }
    // The same frame count is requested in GetEncodedData and announced in the init command, so
    // the three uses must stay equal.
    auto processor = CRemoteAudioCaptureProcessor::Create(kFramesPerCommand);
    processor->SetSourceFactory(RemoteAudioMonitorSource::Factory());
    m_captureProcessor = std::move(processor);
}

CRemoteAudioSender::~CRemoteAudioSender()
{
    // The thread holds a reference: by now it has ended, but it may still need joining.
    std::thread thread;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        thread = std::move(m_thread);
    }
    if (thread.joinable()) {
        // The thread's own reference may be the last one, in which case this destructor runs on
        // that thread, and a thread cannot join itself.
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else
            thread.join();
    }
    if (const auto hub = rdshared::CEventHub::GetInstance())
        for (const auto event : kSenderEvents)
            hub->TryUnregisterEvent(event, this);
}

void CRemoteAudioSender::Init()
{
    if (const auto hub = rdshared::CEventHub::GetInstance())
        for (const auto event : kSenderEvents)
            hub->RegisterEvent(event, shared_from_this());
    // Asked after registering for the event, so a synchronisation that finished earlier, or in
    // between, is not missed.
    if (const auto s = m_session.lock(); s && s->IsParticipantRegistrySynchronised()) {
        m_participantsSynchronised = true;
        CreateControlStream();
    }
    OnSessionStateChanged();
}

// In a meeting only a change of state counts: exchange stores the new state and returns the old
// one, so a repeated 2 ends at once. State 1 creates the control stream, 2 and 3 remove it, and
// others are merely recorded. Going from 1 to 2 to 3 asks for removal twice, and the second
// request finds ID 0 and sends nothing.
void CRemoteAudioSender::OnSessionStateChanged()
{
    const auto s = m_session.lock();
    if (s && s->IsMeeting()) {
        const int state = s->GetMeetingSessionState();
        if (state == m_sessionState.exchange(state))
            return;
        if (state == 1)
            CreateControlStream();
        else if (state == 2 || state == 3)
            RemoveControlStream();
        return;
    }
    // Outside a meeting, or with the session gone, the state is fixed at 1 so that the state check
    // in CreateControlStream passes.
    m_sessionState = 1;
    CreateControlStream();
}

void CRemoteAudioSender::Start()
{
    // Set first, since both CreateControlStream and UpdateAudioServerThread do nothing for a
    // sender that is not started.
    m_started = true;
    ChangeQualityByCapacity();
    RD_LOG(level::Info, L"RA: RemoteAudioSender get started");
    // Needed even after the quality step, which returns early when the quality already fits or is
    // not automatic.
    CreateControlStream();
    UpdateAudioServerThread();
}

void CRemoteAudioSender::Stop()
{
    RD_LOG(level::Info, L"RA: RemoteAudioSender get stopped");
    // Cleared before the removal, so that a registration answered later is recognised as unwanted
    // and no new thread is started. Local subscribers stay counted, and a later Start captures for
    // them again.
    m_started = false;
    RemoveControlStream();
    UpdateAudioServerThread();
}

// Quality 0 hands the choice to the capacity and returns true whether or not anything changes.
// Other values end the automatic choice; a negative one then returns false and leaves the quality
// in use as it was.
bool CRemoteAudioSender::SetQuality(int quality)
{
    if (quality == 0) {
        m_automaticQuality = true;
        ChangeQualityByCapacity();
        return true;
    }
    m_automaticQuality = false;
    return quality > 0 && SetAudioQuality(uint32_t(quality));
}

uint32_t CRemoteAudioSender::GetQuality() const
{
    const auto processor = std::atomic_load(&m_captureProcessor);
    return processor ? processor->GetQuality() : 0;
}

uint32_t CRemoteAudioSender::GetControlStreamId() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_controlStreamId;
}

uint32_t CRemoteAudioSender::GetDataStreamId() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_dataStreamId;
}

void CRemoteAudioSender::HandleEvent(rdshared::eEventType type, const std::shared_ptr<rdshared::CEventProperties>& properties)
{
    // The session raises its capacity with a signed ID, other sources with an unsigned one.
    const uint32_t sessionId = !properties ? 0
                               : properties->GetUInt(kSenderPropertySessionId) != 0
                                   ? properties->GetUInt(kSenderPropertySessionId)
                                   : uint32_t(properties->GetInt(kSenderPropertySessionId));
    // Events of other sessions are dropped. Once the session object is gone there is no ID to
    // compare, and the event is handled, so a session end still stops the sender.
    if (const auto s = m_session.lock(); s && sessionId != s->GetSessionId())
        return;
    switch (type) {
    case rdshared::EVENT_MINIMUM_CAPACITY_CHANGED:
        // An event without properties counts as capacity 0.
        m_capacity = properties ? properties->GetUInt(kSenderPropertyCapacity) : 0;
        ChangeQualityByCapacity();
        break;
    case rdshared::EVENT_RD_SESSION_END:
        Stop();
        break;
    case rdshared::EVENT_MEETING_PARTICIPANT_MANAGER_SYNCHRONIZED:
        m_participantsSynchronised = true;
        CreateControlStream();
        break;
    default:
        break;
    }
}

void CRemoteAudioSender::ChangeQualityByCapacity()
{
    const auto processor = std::atomic_load(&m_captureProcessor);
    if (!m_automaticQuality || !processor)
        return;
    const uint32_t capacity = m_capacity;
    // Each bound belongs to the step above it: a capacity of exactly kMediumCapacity gives
    // kMediumQuality, and one less gives kLowQuality.
    const uint32_t target = capacity < kMediumCapacity ? kLowQuality
                            : capacity < kHighCapacity ? kMediumQuality
                                                       : kHighQuality;
    // Capacity changes within one step end here, so the streams are not torn down for them.
    if (target == processor->GetQuality())
        return;
    RD_LOG(level::Info, boost::wformat(L"RA: Change quality by capacity (%1%)") % capacity);
    SetAudioQuality(target);
}

bool CRemoteAudioSender::SetAudioQuality(uint32_t quality)
{
    const auto processor = std::atomic_load(&m_captureProcessor);
    if (!processor)
        return false;
    RD_LOG(level::Info, boost::wformat(L"RA: Audio quality set to %1%") % quality);
    if (quality == processor->GetQuality())
        return true;
    // Must come before Init: it stops the capture thread, which reads from the same processor, and
    // withdraws the stream whose subscribers were given the former init command.
    RemoveControlStream();
    auto command = rac::MakeInitCommand();
    const bool ok = processor->Init(quality, command);
    if (ok) {
        command->SetParamU32(rac::kParamFramesPerPacket, kFramesPerCommand);
        std::shared_ptr<const BCommand> stored = command;
        // Stored before CreateControlStream, which refuses to register without it, and before the
        // thread restarts, so local subscribers hear the new init command ahead of blocks in the
        // new quality.
        std::atomic_store(&m_initCommand, std::shared_ptr<BCommand>(command));
        m_localCommandSignal(*stored);
        CreateControlStream();
        UpdateAudioServerThread();
    }
    return ok;
}

// Called whenever one of its conditions may have become true, in whatever order they do; the call
// that finds all of them met registers the stream, and the others return. Repeated calls are
// therefore harmless.
void CRemoteAudioSender::CreateControlStream()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_controlStreamActive || !std::atomic_load(&m_initCommand) || !m_participantsSynchronised || !m_started ||
            m_sessionState != 1 || m_controlRegistrationPending || m_controlStreamId != 0)
            return;
        RD_LOG(level::Info, L"RA: Control stream will get created");
        // Both flags are set under the lock that checked them, so two callers cannot register the
        // stream twice.
        m_controlRegistrationPending = true;
        m_controlStreamActive = true;
    }
    if (const auto s = m_session.lock()) {
        // The lock is released by now because the answer handler takes it too. The captured
        // pointer keeps the sender alive until the answer has come.
        auto self = shared_from_this();
        s->RegisterStream(rac::kControlStreamRegistration,
                          [self](const std::shared_ptr<BCommand>& answer, int result) {
                              self->OnControlStreamRegistered(answer, result);
                          });
    }
}

void CRemoteAudioSender::OnControlStreamRegistered(const std::shared_ptr<BCommand>& answer, int result)
{
    const uint32_t id = result == 0 ? ParseStreamRegistration(answer) : 0;
    RD_LOG(level::Info, boost::wformat(L"RA: Controlstream succesfull registered with id %1%") % id);
    bool unwanted = false;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_controlStreamId = id;
        m_controlRegistrationPending = false;
        // Stopped, or the meeting's presentation ended, while the network side registered it: a
        // removal meanwhile found no stream to remove.
        unwanted = !m_started || m_sessionState != 1;
        // Without an ID, RemoveControlStream would return before clearing this flag, and a later
        // start could never register again.
        if (unwanted && id == 0)
            m_controlStreamActive = false;
    }
    // Done after the lock is released, as the removal locks m_mutex itself.
    if (unwanted && id != 0)
        RemoveControlStream();
}

void CRemoteAudioSender::RemoveControlStream()
{
    // Happens even when no control stream exists. It also ends capture for local subscribers, so a
    // caller that wants them served must call UpdateAudioServerThread afterwards.
    StopAudioServerThread();
    const auto s = m_session.lock();
    if (!s)
        return;
    uint32_t id = 0;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        id = m_controlStreamId;
    }
    // An ID of 0 means nothing is registered, or the answer is still pending; in the second case
    // OnControlStreamRegistered does the removal.
    if (id == 0)
        return;
    BCommand remove = rac::MakeRemoveStreamCommand(id);
    s->SendControlCommand(remove);
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_controlStreamId = 0;
    // These participants subscribed to the ID just removed; left in place, they would keep the
    // thread wanted without a stream.
    m_controlSubscribers.clear();
    m_controlStreamActive = false;
}

void CRemoteAudioSender::RegisterDataStream()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // One registration at a time: until the answer arrives the ID is still 0, and only the
        // pending flag prevents a second request.
        if (m_dataStreamId != 0 || m_dataRegistrationPending)
            return;
        m_dataRegistrationPending = true;
    }
    if (const auto s = m_session.lock()) {
        auto self = shared_from_this();
        s->RegisterStream(rac::kDataStreamRegistration, [self](const std::shared_ptr<BCommand>& answer, int result) {
            self->OnDataStreamRegistered(answer, result);
        });
    }
}

void CRemoteAudioSender::OnDataStreamRegistered(const std::shared_ptr<BCommand>& answer, int result)
{
    uint32_t id = 0;
    if (result != 0)
        RD_LOG(level::Warning, boost::wformat(L"RA: Unable to register stream, callback result %1%") % result);
    else
        id = ParseStreamRegistration(answer);
    RD_LOG(level::Info, boost::wformat(L"RA: Datastream registered with id %1%") % id);
    const std::lock_guard<std::mutex> lock(m_mutex);
    // A failure stores 0, so SendDataBlock drops the blocks. The thread tries again only after the
    // stream has been marked idle and a packet becomes ready.
    m_dataStreamId = id;
    m_dataRegistrationPending = false;
}

uint32_t CRemoteAudioSender::ParseStreamRegistration(const std::shared_ptr<BCommand>& answer)
{
    const auto s = m_session.lock();
    // 0 stands for "no stream" throughout the class, so a vanished session or a missing answer is
    // treated like a failed registration.
    if (!s || !answer)
        return 0;
    bool failed = false;
    const uint32_t id = rac::ReadStreamRegistration(*answer, s->GetOwnParticipant(), failed);
    if (failed)
        RD_LOG(level::Error, L"RA: Stream registration failed with error");
    return id;
}

void CRemoteAudioSender::UnregisterDataStream()
{
    const auto s = m_session.lock();
    if (!s)
        return;
    uint32_t id = 0;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        id = m_dataStreamId;
    }
    // With no ID there is nothing to withdraw from the session, but the subscribers are still
    // cleared below.
    if (id != 0) {
        BCommand remove = rac::MakeRemoveStreamCommand(id);
        s->SendControlCommand(remove);
    }
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_dataSubscribers.clear();
    m_dataStreamId = 0;
}

void CRemoteAudioSender::OnStreamSubscriptionChanged(const rdhelper::DataStream& stream,
                                                     const rdhelper::ParticipantIdentifier& participant, bool subscribed)
{
    const auto s = m_session.lock();
    if (!s)
        return;
    const auto own = s->GetOwnParticipant();
    // Only a subscription to our own streams makes a listener: one to another participant's
    // stream of the same type must not receive our sound.
    if (participant == own || stream.source != own)
        return;
    // A meeting's other participants may subscribe to our streams too: only the partner who
    // controls this computer becomes a listener.
    const bool ours = stream.type == rac::kStreamTypeControl || stream.type == rac::kStreamTypeData;
    // Only new subscriptions are refused. An unsubscription passes, so a participant who has lost
    // control in the meantime can still be taken off the lists.
    if (ours && subscribed && !s->IsControllingPartner(participant)) {
        RD_LOG_LIMITED(RefusalLimiter(), L"RA: subscriber refused", level::Warning,
                       boost::wformat(L"RA: %1% is not the controlling partner, no remote audio for it") %
                           SubscriberText(participant));
        return;
    }
    if (stream.type == rac::kStreamTypeControl) {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            // A late notice about an earlier stream carries another ID and must not touch the
            // current subscribers.
            if (m_controlStreamId == 0 || stream.streamId != m_controlStreamId)
                return;
            if (!subscribed) {
                m_controlSubscribers.erase(participant);
            }
        }
        if (subscribed) {
            if (const auto init = std::atomic_load(&m_initCommand)) {
                // Sent before the participant is entered as a subscriber, because that entry is
                // what can start the thread; the listener needs the init command before the first
                // block.
                BCommand personal = rac::PersonalisedInitCommand(*init, participant);
                if (!s->SendControlCommand(personal))
                    RD_LOG(level::Error, L"RA: Init command not send, socket disabled");
            }
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_controlSubscribers.insert(participant);
        }
        UpdateAudioServerThread();
    } else if (stream.type == rac::kStreamTypeData) {
        // Data subscribers do not start the thread; they only decide whether SendDataBlock sends.
        // The results of insert and erase keep repeated notices out of the log.
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_dataStreamId == 0 || stream.streamId != m_dataStreamId)
            return;
        if (subscribed && m_dataSubscribers.insert(participant).second)
            RD_LOG(level::Info, boost::wformat(L"RA: New remote audio data subscriber added %1%") % SubscriberText(participant));
        else if (!subscribed && m_dataSubscribers.erase(participant) != 0)
            RD_LOG(level::Info, boost::wformat(L"RA: Remove remote audio data subscriber %1%") % SubscriberText(participant));
    }
}

boost::signals2::connection CRemoteAudioSender::AddLocalSubscriber(const LocalSlot& slot)
{
    const auto init = std::atomic_load(&m_initCommand);
    // Without an init command the slot is neither connected nor counted. The caller gets an empty
    // connection and has to subscribe again once a quality has been set.
    if (!init) {
        UpdateAudioServerThread();
        return {};
    }
    boost::signals2::connection connection;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        ++m_localSubscriberCount;
        connection = m_localCommandSignal.connect(slot);
    }
    // The signal carried the init command before this slot was connected, so it is handed over
    // directly, with the lock released so that the slot may call back into the sender.
    slot(*init);
    UpdateAudioServerThread();
    return connection;
}

void CRemoteAudioSender::RemoveLocalSubscriber(boost::signals2::connection connection)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // The count drops whatever the connection is, so call this once for each add that returned
        // a live connection. The check keeps the count from going below 0.
        if (m_localSubscriberCount > 0)
            --m_localSubscriberCount;
        connection.disconnect();
    }
    UpdateAudioServerThread();
}

// To be called after a change to m_started, the control subscribers or the local count. With the
// sender started, one control subscriber and no local one, capture is wanted; when that subscriber
// leaves, the next call stops it. The decision is made under the lock and carried out after it,
// since starting and stopping both lock m_mutex.
void CRemoteAudioSender::UpdateAudioServerThread()
{
    bool start = false;
    bool stop = false;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        const bool wanted = m_started && (!m_controlSubscribers.empty() || m_localSubscriberCount > 0);
        start = wanted && !m_threadRunning;
        stop = !wanted && m_threadRunning;
    }
    if (start)
        StartAudioServerThread();
    else if (stop)
        StopAudioServerThread();
}

void CRemoteAudioSender::StartAudioServerThread()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Two callers may both have decided to start; the second finds the first one's thread here.
    if (m_thread.joinable()) {
        RD_LOG(level::Warning, L"RA: StartAudioServerThread not performed, already a thread running");
        return;
    }
    m_threadRunning = true;
    // Each thread gets a flag of its own. A detached thread that is still finishing keeps its
    // cleared flag and is not revived by the next start.
    m_run = std::make_shared<std::atomic<bool>>(true);
    m_thread = std::thread([self = shared_from_this(), run = m_run] { self->AudioServerThread(run); });
}

void CRemoteAudioSender::StopAudioServerThread()
{
    std::thread thread;
    bool wasRunning = false;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Moving the handle out under the lock leaves it to one caller to join. The join itself
        // waits until the lock is released, because the thread takes m_mutex in its loop.
        thread = std::move(m_thread);
        wasRunning = m_threadRunning;
        m_threadRunning = false;
        if (m_run)
            *m_run = false;
    }
    m_wake.notify_all();
    if (wasRunning) {
        // Ends a capture the thread may be waiting in.
        if (const auto processor = std::atomic_load(&m_captureProcessor))
            processor->Stop();
        RD_LOG(level::Info, L"RA: RemoteAudioSender stopping...");
        // Marks the stream as unused, so the next thread registers a new one at its first ready
        // packet.
        m_dataStreamIdle = true;
        UnregisterDataStream();
    }
    if (thread.joinable()) {
        // Reached when a stop is requested on the capture thread itself, for instance from a local
        // slot; the cleared flag then ends its loop.
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else
            thread.join();
    }
}

void CRemoteAudioSender::WaitBriefly(const std::atomic<bool>& run)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Returns after 20 ms, or at once when the run flag clears. The flag is cleared under m_mutex,
    // so a stop cannot slip in between the check and the wait.
    m_wake.wait_for(lock, kSenderIdleWait, [&run] { return !run.load(); });
}

void CRemoteAudioSender::OnDataCommandDelivered(int /*result*/)
{
    // Answered, timed out and not delivered all end the command's time in the window: a command
    // that was never delivered must not hold its slot for good.
    ++m_acknowledgedCount;
    m_wake.notify_all();
}

// Sends one command however many data subscribers there are, or drops the block; nothing is queued
// for later. Sent minus acknowledged commands gives the number under way, which must stay below
// kSendWindow.
void CRemoteAudioSender::SendDataBlock(IRemoteAudioSenderSession& session, BCommand& command)
{
    size_t subscribers = 0;
    uint32_t streamId = 0;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        subscribers = m_dataSubscribers.size();
        streamId = m_dataStreamId;
    }
    // A block made before the data stream was registered names no stream it could travel on.
    if (subscribers == 0 || streamId == 0 || command.GetParamU32(BCommand::ParamStreamId).value != streamId ||
        m_sentCount - m_acknowledgedCount >= kSendWindow)
        return;
    const uint64_t now = rdplatform::MonotonicClock::NowMilliseconds();
    // Keeps the sends of the last second. With 18 sends at 0, 50 and so on up to 850 ms, a block
    // at 900 ms is dropped; at 1000 ms the first entry is exactly 1000 ms old and goes, leaving
    // 17, so the block may be sent.
    while (!m_recentSends.empty() && now - m_recentSends.front() >= 1000)
        m_recentSends.pop_front();
    if (m_recentSends.size() >= kMaxRemoteAudioCommandsPerSecond)
        return;
    auto self = shared_from_this();
    if (session.SendDataCommand(command, [self](int result) { self->OnDataCommandDelivered(result); })) {
        // Counted only if the session took the command, so a refused one uses up neither the
        // window nor the rate.
        ++m_sentCount;
        m_recentSends.push_back(now);
    }
}

void CRemoteAudioSender::AudioServerThread(const std::shared_ptr<std::atomic<bool>>& run)
{
    rdhelper::SetThreadName(L"RemoteAudioSender");
    // Held for the whole run, so the session object outlives the loop.
    const auto session = m_session.lock();
    const auto processor = std::atomic_load(&m_captureProcessor);
    if (!session || !processor)
        return;
    if (!processor->IsCaptureSupported()) {
        RD_LOG(level::Info, L"RA: RemoteAudioSender unable to start audio processor");
        // Withdraws the start, so subscribers arriving later do not make capture wanted until
        // Start is called again.
        m_started = false;
        return;
    }
    uint32_t packetCounter = 0;
    while (*run) {
        if (!session->IsSocketEnabled())
            break;
        std::shared_ptr<CEncodedAudioData> data;
        int64_t timeStamp = 0;
        const int r = processor->GetEncodedData(kFramesPerCommand, data, timeStamp);
        bool send = false;
        if (r == IRemoteAudioCaptureProcessor::kPacketReady) {
            // The registration is answered later. Blocks made until then carry ID 0; local
            // subscribers receive them, but SendDataBlock drops them.
            if (m_dataStreamIdle)
                RegisterDataStream();
            m_dataStreamIdle = false;
            send = true;
        } else if (r == IRemoteAudioCaptureProcessor::kCaptureInactive) {
            // exchange returns the former value, so the stream is unregistered once when capture
            // turns inactive, not on every pass.
            if (!m_dataStreamIdle.exchange(true))
                UnregisterDataStream();
            WaitBriefly(*run);
        } else if (r == IRemoteAudioCaptureProcessor::kNothingReady) {
            WaitBriefly(*run);
        } else {
            // Other results neither open nor close the stream; their data, if there is any, goes
            // out only while the stream is in use.
            send = !m_dataStreamIdle;
        }
        if (!send || !data)
            continue;
        // The counter starts at 1 for each thread and also counts blocks that SendDataBlock then
        // drops, so the numbers sent may have gaps.
        BCommand command = rac::MakeDataCommand(GetDataStreamId(), ++packetCounter, *data, timeStamp);
        // Local slots run on this thread and get every block, ahead of the window and rate limits;
        // a slow slot delays the capture loop.
        m_localCommandSignal(command);
        SendDataBlock(*session, command);
    }
    RD_LOG(level::Info, L"RA: RemoteAudioSender stopped");
}

} // namespace rdmultimedia
