#include "session/RemoteSupportSessionManager.h"

#include "core/Logging.h"

namespace rdremotesupport {

std::shared_ptr<RemoteSupportSessionManager> RemoteSupportSessionManager::getInstance()
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"RemoteSupportSessionManager::getInstance");
    static const std::shared_ptr<RemoteSupportSessionManager> instance(new RemoteSupportSessionManager);
    return instance;
}

} // namespace rdremotesupport
