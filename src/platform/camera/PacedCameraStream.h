// A stream whose pictures are made, not captured: its thread hands on the newest picture due by
// the monotonic clock (picture k at k / rate after the start), skipping those a jump of the clock
// passed over. The test pattern and the Y4M player render through it; on a manual clock the
// pictures follow the test's steps.
#pragma once

#include "platform/camera/ICameraSystem.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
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
    CameraFrame Format() const override;

private:
    // What the thread works with, shared with it: a stream dropped from within its own callback
    // is gone before the thread looks at its stop flag again.
    struct State {
        CameraFrame format;
        uint64_t rateNumerator = 1;
        uint64_t rateDenominator = 1;
        Renderer render;
        CameraFrameHandler onFrame;
        CameraEndedHandler onEnded;
        uint64_t start = 0;
        std::mutex lock;
        std::condition_variable wake;
        bool stopping = false;

        uint64_t DueMilliseconds(uint64_t k) const;
    };
    static void Run(const std::shared_ptr<State>& state);

    const std::shared_ptr<State> m_state;
    std::thread m_thread;
};

} // namespace rdplatform
