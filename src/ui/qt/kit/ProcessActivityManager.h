// Keeps the system from suspending the program while a remote session runs: one process activity
// from the start of the first session to the end of the last, whatever the number of start
// notifications a session sends. The desktops this program runs on suspend no process of their
// own accord, so the default activity only marks the span in the log; a platform that naps
// programs supplies one that holds it off.
#pragma once

#include "ui/qt/kit/NamedNotificationCenter.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

namespace rdgui {

class ProcessActivityManager {
public:
    static constexpr const char* kActivityReason = "Rondelmark session is active";

    // Opens an activity for the reason; the activity lasts until the returned token goes.
    using BeginActivity = std::function<std::shared_ptr<void>(const char* reason)>;

    // Observes the session notifications of the centre (the default one when null) from now on.
    explicit ProcessActivityManager(NamedNotificationCenter* center = nullptr, BeginActivity begin = {});
    // Ends the open activity and stops observing.
    ~ProcessActivityManager();
    ProcessActivityManager(const ProcessActivityManager&) = delete;
    ProcessActivityManager& operator=(const ProcessActivityManager&) = delete;

    // From any thread that posts them.
    void sessionStarted(uint32_t sessionId);
    void sessionEnded(uint32_t sessionId);

    bool hasActivity() const;
    std::size_t activeSessionCount() const;

private:
    void beginActivity();
    void endActivity();

    NamedNotificationCenter& m_center;
    BeginActivity m_begin;
    mutable std::mutex m_lock;
    std::set<uint32_t> m_activeSessions;
    std::shared_ptr<void> m_activity;
    NamedNotificationCenter::ObserverId m_startObserver = 0;
    NamedNotificationCenter::ObserverId m_endObserver = 0;
};

} // namespace rdgui
