// The level of the received voice for the meters: sees every item that goes to playback, measures
// every fifth mono frame and reports the level ÷ 90.35 (0 to just under 1) as media event 261
// through the media manager, which carries it to the main thread. An inactive sender reports 0.
// The voice receiver makes one and registers its data slot with the receiver's pipeline.
//
// No lock: the pipeline delivers playback data on one thread at a time.
#pragma once

#include "media/audio/AudioLevelMeter.h"
#include "media/pipeline/FilterInterfaces.h"

#include <cstdint>
#include <memory>

namespace rdmultimedia {

class CMediaManager;

class VoiceReceiverMonitor : public std::enable_shared_from_this<VoiceReceiverMonitor> {
public:
    static constexpr int32_t kReportEvery = 5;
    static constexpr float kFullScaleDb = 90.35f;

    static std::shared_ptr<VoiceReceiverMonitor> Create();
    VoiceReceiverMonitor(const VoiceReceiverMonitor&) = delete;
    VoiceReceiverMonitor& operator=(const VoiceReceiverMonitor&) = delete;

    // A receiver that calls OnData while this monitor lives and does nothing after. Throws
    // std::bad_weak_ptr on a monitor that no shared pointer owns.
    MultimediaPipeline::IDataSupplier::Receiver GetDataSlot();
    void OnData(const MultimediaPipeline::DataPtr& item);
    void ReportLevel(float levelDb);

    uint32_t GetFrameCounter() const { return m_FrameCounter; }

private:
    VoiceReceiverMonitor();

    const std::shared_ptr<CMediaManager> m_MediaManager;
    LevelMeter m_Meter;
    uint32_t m_FrameCounter = 0;
};

} // namespace rdmultimedia
