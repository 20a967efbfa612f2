// A stream whose pictures are made, not captured: its thread hands on the newest picture due by
// the monotonic clock (picture k at k / rate after the start), skipping those a jump of the clock
// passed over. The test pattern and the Y4M player render through it; on a manual clock the
// pictures follow the test's steps.
#pragma once

#include "platform/camera/ICameraSystem.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace rdplatform {

class PacedCameraStream : public ICameraStream {
public:
    // Fills the picture of number k; false ends the stream with the reason given.
    using Renderer = std::function<bool(uint64_t k, CameraFrame& frame, std::string& reason)>;

    PacedCameraStream(CameraFrame format, uint32_t rateNumerator, uint32_t rateDenominator, Renderer render,
                      CameraFrameHandler onFrame, CameraEndedHandler onEnded);
    ~PacedCameraStream() override;

    void Stop() override;
    CameraFrame Format() const override { return m_format; }

private:
    void Run();
    uint64_t DueMilliseconds(uint64_t k) const;

    const CameraFrame m_format;
    const uint64_t m_rateNumerator;
    const uint64_t m_rateDenominator;
    const Renderer m_render;
    const CameraFrameHandler m_onFrame;
    const CameraEndedHandler m_onEnded;
    uint64_t m_start = 0;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace rdplatform
