// Takes the account server's meeting commands (account class: the list 64, the answers 65 and 66,
// the further record 162) off the GUI link and hands each, on the main thread, to the process's
// meeting scheduler. Served ahead of the contacts list, which would otherwise take and drop them.
#pragma once

#include "ipc/IpcCommandHandlerBase.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace rdhelper {
class BCommand;
}
namespace rdinterprocessbase {
class InterProcessBase;
}

namespace rdgui {

class CMeetingScheduler;
class InterProcessGUI;

class ScheduledMeetingsCommandHandler : public rdinterprocessbase::IpcCommandHandlerBase,
                                        public std::enable_shared_from_this<ScheduledMeetingsCommandHandler> {
public:
    static constexpr int32_t kPriority = 3;
    static constexpr uint8_t kHandledTypes[] = {64, 65, 66, 162};

    // Whether a command came from the service over the verified link: only the service speaks for
    // the account server.
    using SenderCheck = std::function<bool(const rdhelper::BCommand& command)>;
    // The scheduler the commands go to; the process's by default.
    using SchedulerSource = std::function<std::shared_ptr<CMeetingScheduler>()>;

    // Registered with the link, trusting it for the sender.
    static std::shared_ptr<ScheduledMeetingsCommandHandler> Create(const std::shared_ptr<InterProcessGUI>& link);
    static std::shared_ptr<ScheduledMeetingsCommandHandler>
    Create(const std::shared_ptr<rdinterprocessbase::InterProcessBase>& link, SenderCheck fromService,
           SchedulerSource scheduler);

    ScheduledMeetingsCommandHandler(SenderCheck fromService, SchedulerSource scheduler);

    // On the link's thread: every command is taken (true); those from the service are posted to
    // the main thread, others dropped and counted.
    bool HandleIpcCommand(const std::shared_ptr<rdhelper::BCommand>& command) override;
    void GetCommandsToRegister(rdinterprocessbase::IpcCommandTable& table) override;
    // The main-thread step: the scheduler's operation for the command's type; other types and a
    // missing scheduler do nothing.
    void DispatchOnMainThread(const rdhelper::BCommand& command) const;

    uint64_t GetDroppedCount() const { return m_dropped.load(); }

private:
    const SenderCheck m_fromService;
    const SchedulerSource m_scheduler;
    std::atomic<uint64_t> m_dropped{0};
};

} // namespace rdgui
