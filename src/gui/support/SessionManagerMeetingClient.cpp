#include "gui/support/SessionManagerMeetingClient.h"

#include "core/Logging.h"
#include "gui/client/SessionManagerClient.h"
#include "session/CGUIStateBeaconCommon.h"

namespace rdgui {

std::shared_ptr<SessionManagerMeetingClient> SessionManagerMeetingClient::getInstance()
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"SessionManagerMeetingClient::getInstance");
    static const std::shared_ptr<SessionManagerMeetingClient> instance(new SessionManagerMeetingClient);
    return instance;
}

bool SessionManagerMeetingClient::Connect(const std::shared_ptr<rdshared::CConnectParam>& connectParam,
                                          const std::shared_ptr<rdshared::CGUIStateBeaconCommon>& beacon)
{
    const std::shared_ptr<SessionManagerClient> manager = SessionManagerClient::getInstance();
    return manager && manager->StartConnection(connectParam, beacon, {});
}

} // namespace rdgui
