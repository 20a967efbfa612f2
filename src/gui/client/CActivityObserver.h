// Watches named activities that must finish within a time limit (the steps of setting a session
// up): logs how long each took, reports those that overran their time-out and, when it is
// destroyed, those that never finished. Its own thread sleeps until the earliest deadline.
// Deadlines are on the monotonic clock, so a change of the system time does not move them.
#pragma once

#include "core/CEvent.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rdgui {

class CActivityObserver {
public:
    // What a user interface would show for an activity: a string-table key; may be null.
    using TextKey = std::shared_ptr<const std::wstring>;

    struct Activity {
        std::wstring name;
        TextKey textKey;
        // Monotonic microseconds.
        uint64_t start = 0;
        uint64_t deadline = 0;
        bool timedOut = false;
    };

    using ActivitiesChanged = std::function<void(const std::vector<std::wstring>& names, const std::vector<TextKey>& textKeys)>;
    using TimedOut = std::function<void(const Activity& activity, const TextKey& textKey)>;

    static constexpr std::chrono::seconds kIdleWait{60};

    // Either callback may be empty. Both run outside the lock, so they may start or finish
    // activities. Starts the observer's thread.
    CActivityObserver(ActivitiesChanged activitiesChanged, TimedOut timedOut);
    // Stops and joins the thread, which reports the activities left. Must not run on that thread
    // (from one of the callbacks).
    virtual ~CActivityObserver();
    CActivityObserver(const CActivityObserver&) = delete;
    CActivityObserver& operator=(const CActivityObserver&) = delete;

    // Names need not be unique.
    void StartActivity(const std::wstring& name, TextKey textKey, std::chrono::microseconds timeout);
    // Finishes the first activity of that name, in start order.
    void FinishActivity(const std::wstring& name);

private:
    void Run();
    void NotifyChanged();
    // From now to the earliest deadline of an activity not yet timed out, at most kIdleWait.
    std::chrono::microseconds TimeToNextDeadline();
    void CheckTimeOuts();

    std::mutex m_lock;
    std::vector<Activity> m_activities;
    const ActivitiesChanged m_activitiesChanged;
    const TimedOut m_timedOut;
    rdhelper::CEvent m_event{true};
    std::thread m_thread;
};

} // namespace rdgui
