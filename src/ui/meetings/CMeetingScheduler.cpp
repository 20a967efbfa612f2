#include "ui/meetings/CMeetingScheduler.h"

#include "core/Logging.h"

namespace rdgui {

std::shared_ptr<CMeetingScheduler> CMeetingScheduler::GetInstance()
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"CMeetingScheduler::GetInstance");
    static const std::shared_ptr<CMeetingScheduler> instance(new CMeetingScheduler);
    return instance;
}

} // namespace rdgui
