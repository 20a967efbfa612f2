#include "media/VoiceSender.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "gui/host/CServerClientBaseGUI.h"
#include "gui/host/MultipleSessionManager.h"
#include "media/pipeline/ThreadPool.h"
#include "session/CEventProperties.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <boost/asio/io_context_strand.hpp>
#include <boost/asio/post.hpp>
#include <boost/format.hpp>

namespace rdmultimedia {

namespace K = rdshared::UserSettingsKeys;
using rdhelper::LogLevel::Error;
using rdhelper::LogLevel::Verbose;
using rdhelper::LogLevel::Warning;

namespace {

constexpr rdshared::eEventType kEvents[] = {rdshared::EVENT_RD_SESSION_END, rdshared::EVENT_SERVER_INFO_RECEIVED,
                                            rdshared::EVENT_MEETING_PARTICIPANT_MANAGER_SYNCHRONIZED};

// Every session of both sides, whatever its channels.
constexpr uint32_t kAllSessionsMask = 3;

bool VoiceSenderEnabled()
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    return !settings || settings->GetBool(K::MultiMedia_AudioVoiceSenderEnabled);
}

} // namespace

class VoiceSender::Strand {
public:
    explicit Strand(boost::asio::io_context& service) : m_strand(service) {}
    void Post(std::function<void()> task) { boost::asio::post(m_strand, std::move(task)); }

private:
    boost::asio::io_context::strand m_strand;
};

std::shared_ptr<VoiceSender> VoiceSender::Create(Options options)
{
    std::shared_ptr<VoiceSender> sender(new VoiceSender(std::move(options)), &VoiceSender::Delete);
    sender->InitThreadsAndPipeline();
    return sender;
}

VoiceSender::VoiceSender(Options options) : m_Options(std::move(options)) {}

VoiceSender::~VoiceSender()
{
    // The pool goes before the implementation, which its last tasks may still hold.
    m_Strand.reset();
    m_ThreadPool.reset();
    m_Implementation.reset();
}

void VoiceSender::Delete(VoiceSender* sender)
{
    for (const rdshared::eEventType type : kEvents)
        sender->Hub()->TryUnregisterEvent(type, sender);
    sender->Terminate();
    delete sender;
}

void VoiceSender::InitThreadsAndPipeline()
{
    RD_LOG(Verbose, boost::wformat(L"%sInitThreadsAndPipeline") % m_LogPrefix);
    if (!VoiceSenderEnabled()) {
        RD_LOG(Warning, L"VoIP: VoiceSender disabled by setting");
        return;
    }
    m_ThreadPool = MultimediaPipeline::ThreadPool::Create(kThreads, m_PoolName);
    if (m_ThreadPool) {
        m_Implementation = VoiceSenderImplementation::Create(m_ThreadPool, m_Options);
        m_Strand = std::make_unique<Strand>(*m_ThreadPool->GetIOService());
        m_Strand->Post([implementation = m_Implementation] { implementation->InitSenderImplementation(); });
        m_Initialised = true;
    }
    InitEventsAndObservers();
}

void VoiceSender::InitEventsAndObservers()
{
    const std::shared_ptr<IEventHandler> self(shared_from_this(), static_cast<IEventHandler*>(this));
    for (const rdshared::eEventType type : kEvents)
        Hub()->RegisterEvent(type, self);
    if (!m_Initialised)
        return;
    const std::weak_ptr<VoiceSender> weak = weak_from_this();
    Post([weak](VoiceSenderImplementation& implementation) {
        implementation.SetRecordingVolumeObserver([weak](int volume) {
            if (const auto live = weak.lock())
                live->OnRecordingVolumeChanged(volume);
        });
    });
}

void VoiceSender::Post(std::function<void(VoiceSenderImplementation&)> work)
{
    if (!m_Initialised)
        return;
    m_Strand->Post([implementation = m_Implementation, work = std::move(work)] { work(*implementation); });
}

void VoiceSender::Terminate()
{
    RD_LOG(Verbose, boost::wformat(L"%sTerminate") % m_LogPrefix);
    if (!m_Initialised.exchange(false))
        return;
    m_Strand->Post([implementation = m_Implementation] { implementation->Terminate(); });
}

void VoiceSender::HandleEvent(rdshared::eEventType type, const std::shared_ptr<rdshared::CEventProperties>& properties)
{
    if (!m_Initialised || !properties)
        return;
    // The session core writes the ID signed, other raisers unsigned.
    const int sessionId = int(rdshared::EventSessionId(*properties));
    switch (type) {
    case rdshared::EVENT_MEETING_PARTICIPANT_MANAGER_SYNCHRONIZED:
    case rdshared::EVENT_SERVER_INFO_RECEIVED:
        if (m_TrackSessions)
            AddSession(sessionId);
        break;
    case rdshared::EVENT_RD_SESSION_END:
        RemoveSession(sessionId);
        break;
    default:
        break;
    }
}

void VoiceSender::SetTrackSessions(bool track)
{
    m_TrackSessions = track;
    if (track)
        AddExistingSessions();
}

void VoiceSender::AddExistingSessions()
{
    const auto manager = rdgui::MultipleSessionManager::FindInstance();
    if (!manager) {
        RD_LOG(Error, boost::wformat(L"%sCould not retrieve existing sessions! Transmission broken!") % m_PoolName);
        return;
    }
    for (const auto& session : manager->GetSessions(kAllSessionsMask, false))
        if (session && session->GetSocket())
            AddSession(int(session->GetSessionID()));
}

void VoiceSender::AddSession(int sessionId)
{
    Post([sessionId](VoiceSenderImplementation& implementation) { implementation.AddSession(sessionId); });
}

void VoiceSender::RemoveSession(int sessionId)
{
    Post([sessionId](VoiceSenderImplementation& implementation) { implementation.RemoveSession(sessionId); });
}

void VoiceSender::StartTransmission(int sessionId)
{
    RD_LOG(Verbose, boost::wformat(L"%1%StartTransmission for session %2%") % m_LogPrefix % sessionId);
    Post([sessionId](VoiceSenderImplementation& implementation) { implementation.SetSessionTransmission(sessionId, true); });
}

void VoiceSender::StopTransmission(int sessionId)
{
    RD_LOG(Verbose, boost::wformat(L"%1%StopTransmission for session %2%") % m_LogPrefix % sessionId);
    Post([sessionId](VoiceSenderImplementation& implementation) { implementation.SetSessionTransmission(sessionId, false); });
}

void VoiceSender::StartCapture()
{
    Post([](VoiceSenderImplementation& implementation) { implementation.StartCapture(); });
}

void VoiceSender::SetAudioDevices(const AudioDeviceIdentifier& input, const AudioDeviceIdentifier& output)
{
    Post([input, output](VoiceSenderImplementation& implementation) { implementation.ChangeAudioDevices(input, output); });
}

void VoiceSender::SetRecordingVolume(int volume)
{
    Post([volume](VoiceSenderImplementation& implementation) { implementation.SetRecordingVolume(volume); });
}

void VoiceSender::SetPlaybackDataSupplier(const std::weak_ptr<MultimediaPipeline::IDataSupplier>& supplier)
{
    Post([supplier](VoiceSenderImplementation& implementation) { implementation.SetPlaybackDataSupplier(supplier); });
}

void VoiceSender::ConnectActivityStatusObserver(const ActivityStatusSlot& slot)
{
    if (!m_Initialised) {
        const auto held = slot.lock();
        if (!slot.expired())
            slot(VoiceSenderActivity::Unavailable);
        return;
    }
    Post([slot](VoiceSenderImplementation& implementation) { implementation.ConnectActivityStatusObserver(slot); });
}

void VoiceSender::ConnectTransmissionObserver(int sessionId, const TransmissionSlot& slot)
{
    if (!m_Initialised) {
        const auto held = slot.lock();
        if (!slot.expired())
            slot(false);
        return;
    }
    Post([sessionId, slot](VoiceSenderImplementation& implementation) {
        implementation.ConnectTransmissionObserver(sessionId, slot);
    });
}

void VoiceSender::DisconnectTransmissionObservers(int sessionId)
{
    Post([sessionId](VoiceSenderImplementation& implementation) { implementation.DisconnectTransmissionObservers(sessionId); });
}

void VoiceSender::ConnectSentCommandsObserver(const SentCommandsSlot& slot, int sessionId)
{
    Post([slot, sessionId](VoiceSenderImplementation& implementation) {
        implementation.ConnectSentCommandsObserver(slot, sessionId);
    });
}

void VoiceSender::DisconnectSentCommandsObserver(int sessionId)
{
    Post([sessionId](VoiceSenderImplementation& implementation) { implementation.DisconnectSentCommandsObserver(sessionId); });
}

void VoiceSender::OnRecordingVolumeChanged(int /*volume*/)
{
    // The recording volume goes to the media manager as event 263; the process has none yet.
}

} // namespace rdmultimedia
