// Whether the user has left the computer alone for longer than a number of seconds, so that the
// account's presence can show as idle. The wrapper reads the threshold from "BuddyTimeUntilIdle"
// each time it is asked; nothing is cached.
#pragma once

#include <functional>
#include <memory>
#include <optional>

namespace rdgui {

class SystemState {
public:
    virtual ~SystemState() = default;
    // False when the idle time cannot be known; idle is then left as it is.
    virtual bool IsSystemIdle(int thresholdSeconds, bool& idle);
};

// Asks a source for the seconds since the last keyboard or mouse input; the X server's by default.
class SystemStateLinux : public SystemState {
public:
    using IdleSource = std::function<std::optional<double>()>;

    explicit SystemStateLinux(IdleSource source = {});
    bool IsSystemIdle(int thresholdSeconds, bool& idle) override;

private:
    IdleSource m_source;
};

std::shared_ptr<SystemState> CreateSystemState();

class SystemStateWrapper {
public:
    static SystemStateWrapper& sharedInstance();

    explicit SystemStateWrapper(std::shared_ptr<SystemState> state = CreateSystemState());

    const std::shared_ptr<SystemState>& systemState() const { return m_internalSystemState; }
    void setSystemState(std::shared_ptr<SystemState> state) { m_internalSystemState = std::move(state); }
    // Idle longer than the set seconds; false when that cannot be known.
    bool isSystemIdle() const;

private:
    std::shared_ptr<SystemState> m_internalSystemState;
};

} // namespace rdgui
