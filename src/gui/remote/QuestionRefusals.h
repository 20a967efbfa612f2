// The local user's no's to one kind of question that a partner asks (to see this screen, to
// control it): a partner that asks again at once after each no would nag without end, so after a
// few no's within a window its further questions of that kind are answered no without a box.
// Both sides' sessions keep one a subject, under their own lock.
#pragma once

#include "platform/MonotonicClock.h"

#include <cstdint>

namespace rdgui {

class QuestionRefusals {
public:
    static constexpr uint32_t kMaxRefusals = 3;
    static constexpr uint64_t kWindowMilliseconds = 60000;

    // Whether the partner's next question of this kind is answered no without asking.
    bool RefusedOften() const
    {
        return m_count >= kMaxRefusals && rdplatform::MonotonicClock::NowMilliseconds() - m_since < kWindowMilliseconds;
    }
    // Counts a no (a button, the count-down or the closed box); the window starts with the first.
    void NoteRefusal()
    {
        const uint64_t now = rdplatform::MonotonicClock::NowMilliseconds();
        if (m_count == 0 || now - m_since >= kWindowMilliseconds) {
            m_since = now;
            m_count = 0;
        }
        ++m_count;
    }

private:
    uint64_t m_since = 0;
    uint32_t m_count = 0;
};

} // namespace rdgui
