#include "media/VoiceSenderMonitor.h"

#include "core/RecurringTimer.h"
#include "media/CMediaManager.h"

namespace rdmultimedia {

std::shared_ptr<VoiceSenderMonitor> VoiceSenderMonitor::Create()
{
    return std::shared_ptr<VoiceSenderMonitor>(new VoiceSenderMonitor());
}

VoiceSenderMonitor::VoiceSenderMonitor() : m_manager(CMediaManager::GetInstance()) {}

VoiceSenderMonitor::~VoiceSenderMonitor()
{
    Stop();
}

void VoiceSenderMonitor::SetPipeline(std::shared_ptr<ILevels> pipeline)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_pipeline = std::move(pipeline);
}

void VoiceSenderMonitor::Start()
{
    std::shared_ptr<VoiceSenderMonitor> self = shared_from_this();
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_timer)
        return;
    m_timer = rdhelper::RecurringTimer::Create([self] { self->Tick(); }, kInterval, false);
    m_timer->Start();
}

void VoiceSenderMonitor::Stop()
{
    std::shared_ptr<rdhelper::RecurringTimer> timer;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        timer = std::move(m_timer);
    }
    if (timer)
        timer->Stop();
}

void VoiceSenderMonitor::Tick()
{
    std::shared_ptr<ILevels> pipeline;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        pipeline = m_pipeline;
    }
    if (!pipeline)
        return;
    const bool running = pipeline->IsRunning();
    const float threshold = running ? pipeline->GetThresholdMeterLevel() : 0.0f;
    const float input = running ? pipeline->GetInputMeterLevel() : 0.0f;
    m_manager->PostNotifyCallbacks(CallbackDescriptor::WithFloat(CallbackDescriptor::kThresholdLevel, threshold));
    m_manager->PostNotifyCallbacks(CallbackDescriptor::WithFloat(CallbackDescriptor::kInputLevel, input));
}

} // namespace rdmultimedia
