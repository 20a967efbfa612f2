#include "gui/support/SessionManagerMeetingClient.h"

#include "core/Logging.h"

namespace rdgui {

std::shared_ptr<SessionManagerMeetingClient> SessionManagerMeetingClient::getInstance()
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"SessionManagerMeetingClient::getInstance");
    static const std::shared_ptr<SessionManagerMeetingClient> instance(new SessionManagerMeetingClient);
    return instance;
}

} // namespace rdgui
