#include "media/voip/VoiceSenderImplementation.h"

#include "core/Logging.h"
#include "media/VoiceSenderMonitor.h"
#include "media/audio/AudioFrameMonoPCMInt16.h"
#include "media/audio/CAudioDriver.h"
#include "media/pipeline/DistributionPipe.h"
#include "media/pipeline/ForwardingFilter.h"
#include "media/pipeline/PipeInterfaces.h"
#include "media/pipeline/PipelineFactory.h"
#include "media/pipeline/ShuttingPipe.h"
#include "media/pipeline/TapFilter.h"
#include "media/voip/VoIPVersion.h"
#include "media/voip/VoiceSenderAudioPipeline.h"
#include "media/voip/VoiceSenderFormatChannel.h"
#include "media/voip/VoiceSenderSession.h"
#include "media/voip/VoiceSenderSessionFormatChannelManager.h"
#include "session/CConnectParam.h"
#include "session/CEventHub.h"
#include "session/CServerClientBase.h"

#include <boost/format.hpp>

namespace rdmultimedia {

using rdhelper::LogLevel::Info;
using rdhelper::LogLevel::Verbose;

namespace {

// What the level monitor reads of the capture pipeline: its noise gate's meters while it captures.
class CaptureLevels : public VoiceSenderMonitor::ILevels {
public:
    explicit CaptureLevels(std::shared_ptr<VoiceSenderAudioPipeline> pipeline) : m_pipeline(std::move(pipeline)) {}
    bool IsRunning() const override { return m_pipeline->IsRunning(); }
    float GetThresholdMeterLevel() const override { return m_pipeline->GetNoiseGateThresholdIndicator(); }
    float GetInputMeterLevel() const override { return m_pipeline->GetInputLevelIndicator(); }

private:
    const std::shared_ptr<VoiceSenderAudioPipeline> m_pipeline;
};

} // namespace

std::shared_ptr<VoiceSenderImplementation> VoiceSenderImplementation::Create(std::shared_ptr<MultimediaPipeline::ThreadPool> pool,
                                                                             Options options)
{
    return std::shared_ptr<VoiceSenderImplementation>(new VoiceSenderImplementation(std::move(pool), std::move(options)));
}

VoiceSenderImplementation::VoiceSenderImplementation(std::shared_ptr<MultimediaPipeline::ThreadPool> pool, Options options)
    : m_ThreadPool(std::move(pool)),
      m_SessionFinder(options.sessionFinder ? std::move(options.sessionFinder) : VoIPChannelsOfSession::DefaultSessionFinder()),
      m_Factory(std::make_shared<MultimediaPipeline::PipelineFactory>(m_ThreadPool, options.synchronousPipeline))
{
}

VoiceSenderImplementation::~VoiceSenderImplementation()
{
    // The monitor's timer holds the monitor, and through it the pipeline, until it stops.
    if (m_Monitor)
        m_Monitor->Stop();
}

void VoiceSenderImplementation::InitSenderImplementation()
{
    const std::shared_ptr<CAudioDriver> driver = CAudioDriver::getInstance();
    BuildSenderGraph(driver->GetDefaultInputDevice(), driver->GetDefaultOutputDevice());
    CreateFormatChannels();
    RD_LOG(Info, boost::wformat(L"%sInitialzed") % m_SenderPrefix);
    RD_LOG(Verbose, boost::wformat(L"%sInitSenderImplementation done") % m_ImplPrefix);
}

void VoiceSenderImplementation::BuildSenderGraph(const AudioDeviceIdentifier& input, const AudioDeviceIdentifier& output)
{
    if (m_Monitor)
        m_Monitor->Stop();
    m_Monitor = VoiceSenderMonitor::Create();
    m_TapFilter = std::make_shared<MultimediaPipeline::TapFilter>();
    m_ShuttingPipe = m_Factory->CreateShuttingPipe();
    m_TapFilter->SetOutput(m_ShuttingPipe->CreateInputPort());
    const auto forwarding = std::make_shared<MultimediaPipeline::ForwardingFilter>();
    m_ShuttingPipe->SetOutput(forwarding);
    auto distribution = m_Factory->CreateDistributionPipe();
    distribution->SetLogPrefix(m_SenderPrefix, L"");
    forwarding->SetOutput(distribution->CreateInputPort());
    {
        const std::lock_guard lock(m_ChannelLock);
        m_DistributionPipe = std::move(distribution);
    }
    CreateCapturePipeline(input, output);
}

void VoiceSenderImplementation::CreateFormatChannels()
{
    const DataTypeAudioFramePCM type =
        AudioFrameMonoPCMInt16::MonoType(VoiceSenderAudioPipeline::kSampleRate, VoiceSenderAudioPipeline::kFrameSamples);
    // Throws std::bad_weak_ptr unless Create made this object.
    const std::shared_ptr<VoiceSenderImplementation> self = shared_from_this();
    auto makeChannel = [&](int version) {
        auto channel = std::make_shared<VoiceSenderFormatChannel>(version, type, m_Factory);
        channel->SetLogPrefix(m_SenderPrefix);
        const std::weak_ptr<VoiceSenderImplementation> weak = self;
        channel->ConnectActivityObserver([weak, version](bool active) {
            if (const auto live = weak.lock())
                live->OnFormatChannelActive(version, active);
        });
        return channel;
    };
    auto v3 = makeChannel(VoIP_V3);
    auto v1 = makeChannel(VoIP_V1);
    const std::lock_guard lock(m_ChannelLock);
    m_FormatChannelV3 = std::move(v3);
    m_FormatChannelV1 = std::move(v1);
}

void VoiceSenderImplementation::OnFormatChannelActive(int version, bool active)
{
    std::shared_ptr<VoiceSenderFormatChannel> channel;
    std::shared_ptr<MultimediaPipeline::DistributionPipe> distribution;
    {
        const std::lock_guard lock(m_ChannelLock);
        channel = version == VoIP_V3 ? m_FormatChannelV3 : version == VoIP_V1 ? m_FormatChannelV1 : nullptr;
        distribution = m_DistributionPipe;
    }
    if (!channel || !distribution)
        return;
    // A channel taken up during a talk hears of it first: else its sessions never get its end.
    if (active)
        distribution->AddFilterToldOfTalk(channel->GetInput());
    else
        distribution->RemoveFilter(channel->GetInput());
}

void VoiceSenderImplementation::CreateCapturePipeline(const AudioDeviceIdentifier& input, const AudioDeviceIdentifier& output)
{
    auto pipeline = VoiceSenderAudioPipeline::Create(m_ThreadPool, m_Factory);
    pipeline->SetLogPrefix(m_SenderPrefix);
    pipeline->SetDevices(input, output);
    if (!pipeline->Build()) {
        SwitchActivityStatus(VoiceSenderActivity::Unavailable);
        return;
    }
    pipeline->GetOutputPipe()->SetOutput(m_TapFilter);
    if (m_Monitor) {
        m_Monitor->SetPipeline(std::make_shared<CaptureLevels>(pipeline));
        m_Monitor->Start();
    }
    m_CapturePipeline = pipeline;
    pipeline->SetPlaybackDataSupplier(m_PlaybackDataSupplier);
    SwitchActivityStatus(VoiceSenderActivity::Idle);
    if (m_RecordingVolumeObserver)
        pipeline->ConnectAgcLevelObserver(*m_RecordingVolumeObserver);
    if (m_RecordingVolume)
        pipeline->SetAgcLevel(*m_RecordingVolume);
}

void VoiceSenderImplementation::DestroyCapturePipeline()
{
    if (!m_CapturePipeline)
        return;
    if (m_ActivityStatus == VoiceSenderActivity::Transmitting)
        CloseTransmission();
    m_CapturePipeline->Shutdown();
    if (m_Monitor)
        m_Monitor->SetPipeline(nullptr);
    m_CapturePipeline.reset();
    SwitchActivityStatus(VoiceSenderActivity::Idle);
}

void VoiceSenderImplementation::ChangeAudioDevices(const AudioDeviceIdentifier& input, const AudioDeviceIdentifier& output)
{
    DestroyCapturePipeline();
    CreateCapturePipeline(input, output);
    ApplyRequestedActivity();
}

void VoiceSenderImplementation::SwitchActivityStatus(VoiceSenderActivityStatus status)
{
    if (status == m_ActivityStatus)
        return;
    if (status == VoiceSenderActivity::Unavailable)
        m_TransmissionEnabled = false;
    m_ActivityStatus = status;
    RD_LOG(Verbose, boost::wformat(L"%1%Switch ActivityStatus to %2%") % m_ImplPrefix % status);
    m_ActivityStatusChanged(status);
    if (status != VoiceSenderActivity::Transmitting)
        return;
    if (const std::shared_ptr<rdshared::CEventHub> hub = rdshared::CEventHub::GetInstance())
        hub->RaiseEvent(rdshared::EVENT_VOICE_SENDER_ACTIVITY_STATUS, std::make_shared<rdshared::CEventProperties>());
}

void VoiceSenderImplementation::StartCapturing()
{
    if (!m_CapturePipeline || m_ActivityStatus != VoiceSenderActivity::Idle)
        return;
    m_CapturePipeline->Start();
    SwitchActivityStatus(VoiceSenderActivity::Capturing);
}

void VoiceSenderImplementation::OpenTransmission()
{
    if (!m_CapturePipeline || m_ActivityStatus != VoiceSenderActivity::Capturing)
        return;
    SwitchActivityStatus(VoiceSenderActivity::Transmitting);
    m_ShuttingPipe->SetShut(false);
}

void VoiceSenderImplementation::CloseTransmission()
{
    if (!m_CapturePipeline || m_ActivityStatus != VoiceSenderActivity::Transmitting)
        return;
    SwitchActivityStatus(VoiceSenderActivity::Capturing);
    m_ShuttingPipe->SetShut(true);
}

void VoiceSenderImplementation::StopCapturing()
{
    if (!m_CapturePipeline)
        return;
    m_CapturePipeline->Stop();
    SwitchActivityStatus(VoiceSenderActivity::Idle);
}

void VoiceSenderImplementation::ApplyRequestedActivity()
{
    if (!m_TransmissionEnabled && !m_CaptureRequested)
        return;
    StartCapturing();
    if (m_TransmissionEnabled)
        OpenTransmission();
}

void VoiceSenderImplementation::EnableTransmission()
{
    RD_LOG(Info, boost::wformat(L"%sEnable transmission") % m_SenderPrefix);
    RD_LOG(Verbose, boost::wformat(L"%sStartTransmission") % m_ImplPrefix);
    m_TransmissionEnabled = true;
    ApplyRequestedActivity();
}

void VoiceSenderImplementation::DisableTransmission()
{
    RD_LOG(Info, boost::wformat(L"%sDisable transmission") % m_SenderPrefix);
    RD_LOG(Verbose, boost::wformat(L"%sStopTransmission") % m_ImplPrefix);
    m_TransmissionEnabled = false;
    CloseTransmission();
    StopCapturing();
}

void VoiceSenderImplementation::SetSessionTransmission(int sessionId, bool on)
{
    // The capture and the shutting pipe are shared: any session's stop ends sending to all.
    if (on)
        EnableTransmission();
    else
        DisableTransmission();
    if (const auto session = FindSession(sessionId); session && session->IsInitialised())
        session->SetTransmission(on);
}

void VoiceSenderImplementation::StartCapture()
{
    m_CaptureRequested = true;
    ApplyRequestedActivity();
}

bool VoiceSenderImplementation::IsSessionModeWithVoice(int sessionId) const
{
    const std::shared_ptr<rdshared::CServerClientBase> session = m_SessionFinder ? m_SessionFinder(uint32_t(sessionId)) : nullptr;
    const auto params = session ? session->GetConnectParam() : nullptr;
    if (!params)
        return true;
    const uint32_t mode = params->GetConnectionMode();
    return mode == rdshared::CConnectParam::ModeRemoteControl || mode == rdshared::CConnectParam::ModeRemoteSupport ||
           mode == rdshared::CConnectParam::ModeMeeting;
}

void VoiceSenderImplementation::AddSession(int sessionId)
{
    if (!IsSessionModeWithVoice(sessionId))
        return;
    const std::shared_ptr<VoiceSenderSession> session = FindOrCreateSession(sessionId);
    if (session->IsInitialised())
        return;
    std::shared_ptr<VoiceSenderFormatChannel> v3, v1;
    {
        const std::lock_guard lock(m_ChannelLock);
        v3 = m_FormatChannelV3;
        v1 = m_FormatChannelV1;
    }
    auto manager = VoiceSenderSessionFormatChannelManager::Create(sessionId, v3, v1, m_ThreadPool, m_SenderPrefix, m_SessionFinder);
    session->Init(sessionId, manager, m_SenderPrefix);
    RD_LOG(Info, boost::wformat(L"%1%Session %2% added") % m_SenderPrefix % sessionId);
}

void VoiceSenderImplementation::RemoveSession(int sessionId)
{
    const auto found = m_Sessions.find(sessionId);
    if (found == m_Sessions.end())
        return;
    found->second->Terminate();
    m_Sessions.erase(found);
    RD_LOG(Info, boost::wformat(L"%1%Session %2% removed") % m_SenderPrefix % sessionId);
}

std::shared_ptr<VoiceSenderSession> VoiceSenderImplementation::FindSession(int sessionId) const
{
    const auto found = m_Sessions.find(sessionId);
    return found == m_Sessions.end() ? nullptr : found->second;
}

std::shared_ptr<VoiceSenderSession> VoiceSenderImplementation::FindOrCreateSession(int sessionId)
{
    std::shared_ptr<VoiceSenderSession>& session = m_Sessions[sessionId];
    if (!session)
        session = std::make_shared<VoiceSenderSession>();
    return session;
}

void VoiceSenderImplementation::ConnectActivityStatusObserver(const ActivityStatusSlot& slot)
{
    m_ActivityStatusChanged.connect(slot);
    m_ActivityStatusChanged(m_ActivityStatus);
}

void VoiceSenderImplementation::ConnectTransmissionObserver(int sessionId, const TransmissionSlot& slot)
{
    // The record's signal takes plain functions: the tracked objects are held during each call.
    FindOrCreateSession(sessionId)->ConnectTransmissionObserver([slot](bool on) {
        const auto held = slot.lock();
        if (!slot.expired())
            slot(on);
    });
}

void VoiceSenderImplementation::DisconnectTransmissionObservers(int sessionId)
{
    if (const auto session = FindSession(sessionId))
        session->DisconnectAllTransmissionObservers();
}

void VoiceSenderImplementation::ConnectSentCommandsObserver(const IVoIPBCommandSender::SentCommandsSlot& slot, int sessionId)
{
    FindOrCreateSession(sessionId)->ConnectSentCommandsObserver(slot);
}

void VoiceSenderImplementation::DisconnectSentCommandsObserver(int sessionId)
{
    if (const auto session = FindSession(sessionId))
        session->DisconnectSentCommandsObserver();
}

void VoiceSenderImplementation::SetRecordingVolumeObserver(const VolumeSlot& slot)
{
    m_RecordingVolumeObserver = slot;
    if (m_CapturePipeline)
        m_CapturePipeline->ConnectAgcLevelObserver(slot);
}

void VoiceSenderImplementation::SetRecordingVolume(int volume)
{
    m_RecordingVolume = volume;
    if (m_CapturePipeline)
        m_CapturePipeline->SetAgcLevel(volume);
}

void VoiceSenderImplementation::SetPlaybackDataSupplier(const std::weak_ptr<MultimediaPipeline::IDataSupplier>& supplier)
{
    if (m_CapturePipeline)
        m_CapturePipeline->SetPlaybackDataSupplier(supplier);
    m_PlaybackDataSupplier = supplier;
}

void VoiceSenderImplementation::Terminate()
{
    RD_LOG(Info, boost::wformat(L"%sTerminate") % m_SenderPrefix);
    m_TapFilter.reset();
    DestroyCapturePipeline();
    if (m_Monitor)
        m_Monitor->Stop();
    m_Monitor.reset();
    std::shared_ptr<MultimediaPipeline::DistributionPipe> distribution;
    {
        const std::lock_guard lock(m_ChannelLock);
        m_FormatChannelV3.reset();
        m_FormatChannelV1.reset();
    }
    SwitchActivityStatus(VoiceSenderActivity::Unavailable);
    for (const auto& [id, session] : m_Sessions)
        session->Terminate();
    m_Sessions.clear();
    {
        const std::lock_guard lock(m_ChannelLock);
        distribution = std::move(m_DistributionPipe);
    }
    RD_LOG(Verbose, boost::wformat(L"%sTerminate done") % m_ImplPrefix);
}

} // namespace rdmultimedia
