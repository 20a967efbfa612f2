/*
 * Sits at the end of the playback path as a listener. The slot from GetDataSlot hands items to
 * OnData, which counts mono frames, runs the due one through the meter and passes the result to
 * ReportLevel. That call posts the scaled level and restarts the count.
 */
#include "media/voip/VoiceReceiverMonitor.h"

#include "media/CMediaManager.h"
#include "media/audio/AudioFrameMonoPCMInt16.h"
#include "media/pipeline/Data.h"

namespace rdmultimedia {

std::shared_ptr<VoiceReceiverMonitor> VoiceReceiverMonitor::Create()
{
    // The constructor is private, so std::make_shared cannot reach it. A shared owner has to exist
    // before GetDataSlot calls shared_from_this.
    return std::shared_ptr<VoiceReceiverMonitor>(new VoiceReceiverMonitor());
}

VoiceReceiverMonitor::VoiceReceiverMonitor() : m_MediaManager(CMediaManager::GetInstance()), m_Meter(16000) {}

MultimediaPipeline::IDataSupplier::Receiver VoiceReceiverMonitor::GetDataSlot()
{
    const std::weak_ptr<VoiceReceiverMonitor> weak = shared_from_this();
    return [weak](const MultimediaPipeline::DataPtr& item) {
        if (const auto self = weak.lock())
            self->OnData(item);
    };
}

void VoiceReceiverMonitor::OnData(const MultimediaPipeline::DataPtr& item)
{
    if (!item)
        return;
    switch (item->GetKind()) {
    case MultimediaPipeline::DataKind::MonoPCMFrame: {
        // Counts 1 to 4 return here; the fifth frame goes on to be measured, and ReportLevel sets
        // the count back to 0.
        if (++m_FrameCounter < uint32_t(kReportEvery))
            return;
        // The four frames between reports are not measured: the meter costs a log per sample.
        const auto& frame = static_cast<const AudioFrameMonoPCMInt16&>(*item);
        const int16_t* samples = frame.SampleData();
        float level = 0.0f;
        // The meter returns its level after each sample, and the value after the last one is
        // reported. A frame without samples reports 0.
        for (uint32_t i = 0; i < frame.GetSampleCount(); ++i)
            level = m_Meter.AddSample(samples[i]);
        ReportLevel(level);
        break;
    }
    case MultimediaPipeline::DataKind::SenderStatus:
        if (!static_cast<const MultimediaPipeline::ControlDataSenderStatus&>(*item).GetStatus())
            ReportLevel(0.0f);
        break;
    default:
        break;
    }
}

void VoiceReceiverMonitor::ReportLevel(float levelDb)
{
    m_MediaManager->PostNotifyCallbacks(
        CallbackDescriptor::WithFloat(CallbackDescriptor::kPlaybackLevel, levelDb / kFullScaleDb));
    // Reports for an inactive sender restart the count as well, so the next measured frame is the
    // fifth after that.
    m_FrameCounter = 0;
}

} // namespace rdmultimedia
