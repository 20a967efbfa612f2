#include "data/TransmitterSlots.h"

namespace rddatatransceiver {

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
    next(std::make_shared<Slot>(weak_from_this()));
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
