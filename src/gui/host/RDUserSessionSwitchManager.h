// Keeps the one observer that wants to hear when this computer's user session is switched (fast
// user switching). The program's own observer does nothing with it, and nothing registers one yet,
// so registering only keeps the observer; the manager lets go of it when destroyed.
#pragma once

#include <memory>
#include <mutex>

namespace rdgui {

class RDUserSessionSwitchHandling {
public:
    virtual ~RDUserSessionSwitchHandling() = default;
    // active: the session became active (true) or was switched away from (false).
    virtual void sessionSwitch(bool active) = 0;
};

class RDUserSessionSwitchManager {
public:
    RDUserSessionSwitchManager() = default;
    ~RDUserSessionSwitchManager();
    RDUserSessionSwitchManager(const RDUserSessionSwitchManager&) = delete;
    RDUserSessionSwitchManager& operator=(const RDUserSessionSwitchManager&) = delete;

    // A null observer leaves the one registered as it was.
    void registerSessionSwitchObserver(std::shared_ptr<RDUserSessionSwitchHandling> observer);
    void unregisterSessionSwitchObserver();
    std::shared_ptr<RDUserSessionSwitchHandling> registeredObserver() const;
    void setRegisteredObserver(std::shared_ptr<RDUserSessionSwitchHandling> observer);

    // Hands a switch to the registered observer, when there is one.
    void postSessionSwitch(bool active) const;

private:
    mutable std::mutex m_lock;
    std::shared_ptr<RDUserSessionSwitchHandling> m_observer;
};

} // namespace rdgui
