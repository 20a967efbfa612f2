#include "platform/camera/PacedCameraStream.h"

#include "platform/MonotonicClock.h"

#include <algorithm>
#include <chrono>
#include <exception>

namespace rdplatform {

namespace {
// A manual clock announces nothing: its steps are looked for this often.
constexpr std::chrono::milliseconds kPacedManualClockPoll(2);
} // namespace

PacedCameraStream::PacedCameraStream(CameraFrame format, uint32_t rateNumerator, uint32_t rateDenominator,
                                     Renderer render, CameraFrameHandler onFrame, CameraEndedHandler onEnded)
    : m_state(std::make_shared<State>())
{
    m_state->format = format;
    m_state->rateNumerator = std::max<uint32_t>(rateNumerator, 1);
    m_state->rateDenominator = std::max<uint32_t>(rateDenominator, 1);
    m_state->render = std::move(render);
    m_state->onFrame = std::move(onFrame);
    m_state->onEnded = std::move(onEnded);
    m_state->start = MonotonicClock::NowMilliseconds();
    m_thread = std::thread([state = m_state] { Run(state); });
}

PacedCameraStream::~PacedCameraStream()
{
    Stop();
    // Dropped from within its own callback: the thread ends by itself once the callback returns,
    // with the state it shares.
    if (m_thread.joinable())
        m_thread.detach();
}

CameraFrame PacedCameraStream::Format() const { return m_state->format; }

void PacedCameraStream::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_state->lock);
        m_state->stopping = true;
    }
    m_state->wake.notify_all();
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

uint64_t PacedCameraStream::State::DueMilliseconds(uint64_t k) const
{
    // Rounded up, so that picture k is never handed on before its time.
    return start + (k * 1000 * rateDenominator + rateNumerator - 1) / rateNumerator;
}

void PacedCameraStream::Run(const std::shared_ptr<State>& state)
{
    State& s = *state;
    bool first = true;
    uint64_t last = 0;
    for (;;) {
        const uint64_t now = MonotonicClock::NowMilliseconds();
        const uint64_t k = now > s.start ? (now - s.start) * s.rateNumerator / (1000 * s.rateDenominator) : 0;
        if (first || k > last) {
            CameraFrame frame = s.format;
            std::string reason;
            bool rendered = false;
            try {
                rendered = s.render(k, frame, reason);
            } catch (const std::exception& e) {
                reason = e.what();
            }
            if (!rendered) {
                std::lock_guard<std::mutex> lock(s.lock);
                if (s.stopping)
                    return;
                // Reported outside the lock: the handler may look at the stream.
            }
            if (!rendered) {
                if (s.onEnded)
                    s.onEnded(reason);
                return;
            }
            first = false;
            last = k;
            try {
                if (s.onFrame)
                    s.onFrame(frame);
            } catch (...) {
                // A receiver's failure costs it this picture, not the stream.
            }
        }
        std::unique_lock<std::mutex> lock(s.lock);
        if (s.stopping)
            return;
        const uint64_t due = s.DueMilliseconds(last + 1);
        const uint64_t after = MonotonicClock::NowMilliseconds();
        std::chrono::milliseconds wait(due > after ? due - after : 0);
        if (MonotonicClock::IsManual())
            wait = std::min<std::chrono::milliseconds>(wait, kPacedManualClockPoll);
        if (wait.count() > 0)
            s.wake.wait_for(lock, wait, [&s] { return s.stopping; });
        if (s.stopping)
            return;
    }
}

} // namespace rdplatform
