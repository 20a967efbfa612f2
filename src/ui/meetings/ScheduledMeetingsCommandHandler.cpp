#include "ui/meetings/ScheduledMeetingsCommandHandler.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "gui/shell/InterProcessGUI.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/meetings/CMeetingScheduler.h"

#include <boost/format.hpp>

#include <utility>

namespace rdgui {

using rdhelper::BCommand;

namespace scheduledmeetingscommandhandler {
namespace {

rdhelper::LogRepeatLimiter& RefusedLog()
{
    static rdhelper::LogRepeatLimiter log{[] { return std::wstring(L"ScheduledMeetingsCommandHandler"); }};
    return log;
}

} // namespace
} // namespace scheduledmeetingscommandhandler

std::shared_ptr<ScheduledMeetingsCommandHandler> ScheduledMeetingsCommandHandler::Create(const std::shared_ptr<InterProcessGUI>& link)
{
    const std::weak_ptr<InterProcessGUI> weak = link;
    return Create(
        link,
        [weak](const BCommand& command) {
            const auto held = weak.lock();
            return held && held->IsTrustedServiceCommand(command);
        },
        [] { return CMeetingScheduler::GetInstance(); });
}

std::shared_ptr<ScheduledMeetingsCommandHandler>
ScheduledMeetingsCommandHandler::Create(const std::shared_ptr<rdinterprocessbase::InterProcessBase>& link,
                                        SenderCheck fromService, SchedulerSource scheduler)
{
    auto handler = rdinterprocessbase::MakeIpcCommandHandler<ScheduledMeetingsCommandHandler>(std::move(fromService),
                                                                                              std::move(scheduler));
    RegisterForCommands(handler, link);
    return handler;
}

ScheduledMeetingsCommandHandler::ScheduledMeetingsCommandHandler(SenderCheck fromService, SchedulerSource scheduler)
    : m_fromService(std::move(fromService)), m_scheduler(std::move(scheduler))
{
}

bool ScheduledMeetingsCommandHandler::HandleIpcCommand(const std::shared_ptr<BCommand>& command)
{
    if (!command)
        return true;
    // A local process relayed by the service could otherwise fill or empty the meeting lists.
    if (!m_fromService || !m_fromService(*command)) {
        ++m_dropped;
        RD_LOG_LIMITED(scheduledmeetingscommandhandler::RefusedLog(), L"not from the service",
                       rdhelper::LogLevel::Warning,
                       boost::wformat(L"ScheduledMeetingsCommandHandler::HandleIpcCommand: meeting command %1% "
                                      L"dropped, it did not come from the service") %
                           int(command->GetType()));
        return true;
    }
    const auto self = weak_from_this().lock();
    if (!self)
        return true;
    CMainThreadCall::RunOrPost([self, command] { self->DispatchOnMainThread(*command); });
    return true;
}

void ScheduledMeetingsCommandHandler::DispatchOnMainThread(const BCommand& command) const
{
    const std::shared_ptr<CMeetingScheduler> scheduler = m_scheduler ? m_scheduler() : nullptr;
    if (!scheduler)
        return;
    switch (command.GetType()) {
    case CMeetingScheduler::kTypeList: scheduler->ProcessListMeeting(command); break;
    case CMeetingScheduler::kTypeAdd: scheduler->ProcessAddMeeting(command); break;
    case CMeetingScheduler::kTypeAlter: scheduler->ProcessAlterMeeting(command); break;
    case CMeetingScheduler::kTypeRecord: scheduler->ProcessMeetingRecord(command); break;
    default: break;
    }
}

void ScheduledMeetingsCommandHandler::GetCommandsToRegister(rdinterprocessbase::IpcCommandTable& table)
{
    table[BCommand::ClassAccount][kPriority].insert(std::begin(kHandledTypes), std::end(kHandledTypes));
}

} // namespace rdgui
