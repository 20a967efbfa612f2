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
    : m_format(format), m_rateNumerator(std::max<uint32_t>(rateNumerator, 1)),
      m_rateDenominator(std::max<uint32_t>(rateDenominator, 1)), m_render(std::move(render)),
      m_onFrame(std::move(onFrame)), m_onEnded(std::move(onEnded)), m_start(MonotonicClock::NowMilliseconds())
{
    m_thread = std::thread([this] { Run(); });
}

PacedCameraStream::~PacedCameraStream()
{
    Stop();
    // Dropped from within its own callback: the thread ends by itself once the callback returns.
    if (m_thread.joinable())
        m_thread.detach();
}

void PacedCameraStream::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

uint64_t PacedCameraStream::DueMilliseconds(uint64_t k) const
{
    // Rounded up, so that picture k is never handed on before its time.
    return m_start + (k * 1000 * m_rateDenominator + m_rateNumerator - 1) / m_rateNumerator;
}

void PacedCameraStream::Run()
{
    bool first = true;
    uint64_t last = 0;
    for (;;) {
        const uint64_t now = MonotonicClock::NowMilliseconds();
        const uint64_t k = now > m_start ? (now - m_start) * m_rateNumerator / (1000 * m_rateDenominator) : 0;
        if (first || k > last) {
            CameraFrame frame = m_format;
            std::string reason;
            bool rendered = false;
            try {
                rendered = m_render(k, frame, reason);
            } catch (const std::exception& e) {
                reason = e.what();
            }
            if (!rendered) {
                std::lock_guard<std::mutex> lock(m_lock);
                if (m_stopping)
                    return;
                // Reported outside the lock: the handler may look at the stream.
            }
            if (!rendered) {
                if (m_onEnded)
                    m_onEnded(reason);
                return;
            }
            first = false;
            last = k;
            try {
                if (m_onFrame)
                    m_onFrame(frame);
            } catch (...) {
                // A receiver's failure costs it this picture, not the stream.
            }
        }
        std::unique_lock<std::mutex> lock(m_lock);
        if (m_stopping)
            return;
        const uint64_t due = DueMilliseconds(last + 1);
        const uint64_t after = MonotonicClock::NowMilliseconds();
        std::chrono::milliseconds wait(due > after ? due - after : 0);
        if (MonotonicClock::IsManual())
            wait = std::min<std::chrono::milliseconds>(wait, kPacedManualClockPoll);
        if (wait.count() > 0)
            m_wake.wait_for(lock, wait, [this] { return m_stopping; });
        if (m_stopping)
            return;
    }
}

} // namespace rdplatform
