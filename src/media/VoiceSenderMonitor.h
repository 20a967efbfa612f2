// Feeds the microphone level meters while this computer sends voice: every 100 ms it reads the
// noise gate's threshold and input levels from the voice sender's audio pipeline (0 and 0 while
// the pipeline does not run) and posts them as media events 265 and 255. The voice sender makes
// one, sets its pipeline and starts it when transmission starts, and stops it when it stops.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>

namespace rdhelper {
class RecurringTimer;
}

namespace rdmultimedia {

class CMediaManager;

class VoiceSenderMonitor : public std::enable_shared_from_this<VoiceSenderMonitor> {
public:
    static constexpr std::chrono::microseconds kInterval{100000};

    // What the monitor reads of the sender's audio pipeline.
    class ILevels {
    public:
        virtual ~ILevels() = default;
        virtual bool IsRunning() const = 0;
        virtual float GetThresholdMeterLevel() const = 0;
        virtual float GetInputMeterLevel() const = 0;
    };

    static std::shared_ptr<VoiceSenderMonitor> Create();
    ~VoiceSenderMonitor();
    VoiceSenderMonitor(const VoiceSenderMonitor&) = delete;
    VoiceSenderMonitor& operator=(const VoiceSenderMonitor&) = delete;

    void SetPipeline(std::shared_ptr<ILevels> pipeline);
    // The timer holds the monitor until Stop. Throws std::bad_weak_ptr unless the monitor is
    // held by a shared pointer.
    void Start();
    void Stop();
    void Tick();

private:
    VoiceSenderMonitor();

    const std::shared_ptr<CMediaManager> m_manager;
    std::mutex m_lock;
    std::shared_ptr<ILevels> m_pipeline;
    std::shared_ptr<rdhelper::RecurringTimer> m_timer;
};

} // namespace rdmultimedia
