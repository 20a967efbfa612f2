#include "gui/host/SessionManagerServer.h"

#include "core/Logging.h"

namespace rdgui {

std::shared_ptr<SessionManagerServer> SessionManagerServer::getInstance()
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"SessionManagerServer::getInstance");
    static const std::shared_ptr<SessionManagerServer> instance(new SessionManagerServer);
    return instance;
}

} // namespace rdgui
