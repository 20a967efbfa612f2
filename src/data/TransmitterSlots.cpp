#include "data/TransmitterSlots.h"

#include <utility>

namespace rddatatransceiver {

namespace {

struct Deferral {
    int depth = 0;
    std::deque<std::pair<TransmitterSlots::Start, std::shared_ptr<TransmitterSlots::Slot>>> starts;
};
thread_local Deferral t_deferral;

} // namespace

TransmitterSlots::DeferredStarts::DeferredStarts() { ++t_deferral.depth; }

TransmitterSlots::DeferredStarts::~DeferredStarts()
{
    if (--t_deferral.depth != 0)
        return;
    // Starts run one after the other here: the guards they open themselves only queue.
    t_deferral.depth = 1;
    while (!t_deferral.starts.empty()) {
        auto [start, slot] = std::move(t_deferral.starts.front());
        t_deferral.starts.pop_front();
        start(std::move(slot));
    }
    t_deferral.depth = 0;
}

TransmitterSlots::Slot::~Slot()
{
    if (const auto slots = m_slots.lock())
        slots->Release();
}

TransmitterSlots::Result TransmitterSlots::Request(Start start)
{
    {
        std::lock_guard lock(m_lock);
        if (m_running >= kMaxRunning) {
            if (m_waiting.size() >= kMaxWaiting)
                return Result::Refused;
            m_waiting.push_back(std::move(start));
            return Result::Queued;
        }
        ++m_running;
    }
    start(std::make_shared<Slot>(weak_from_this()));
    return Result::Started;
}

void TransmitterSlots::Release()
{
    Start next;
    {
        std::lock_guard lock(m_lock);
        if (m_waiting.empty()) {
            --m_running;
            return;
        }
        // The freed slot passes straight to the first waiting request.
        next = std::move(m_waiting.front());
        m_waiting.pop_front();
    }
    auto slot = std::make_shared<Slot>(weak_from_this());
    if (t_deferral.depth > 0) {
        t_deferral.starts.emplace_back(std::move(next), std::move(slot));
        return;
    }
    next(std::move(slot));
}

std::size_t TransmitterSlots::Running() const
{
    std::lock_guard lock(m_lock);
    return m_running;
}

std::size_t TransmitterSlots::Waiting() const
{
    std::lock_guard lock(m_lock);
    return m_waiting.size();
}

} // namespace rddatatransceiver
