#include "gui/shell/RunningSessionShutdownHandler.h"

#include "core/Logging.h"
#include "gui/client/SessionManagerClient.h"
#include "gui/host/SessionManagerServer.h"

namespace rdgui {

RunningSessionShutdownHandler::RunningSessionShutdownHandler(std::function<bool()> sessionRunning)
    : m_sessionRunning(std::move(sessionRunning))
{
}

bool RunningSessionShutdownHandler::AnySessionRunning()
{
    if (const auto clients = SessionManagerClient::getInstance(); clients && !clients->GetClients().empty())
        return true;
    const auto servers = SessionManagerServer::FindInstance();
    return servers && servers->HasSessions();
}

bool RunningSessionShutdownHandler::needsConfirmation()
{
    return m_sessionRunning ? m_sessionRunning() : AnySessionRunning();
}

bool RunningSessionShutdownHandler::askForConfirmation()
{
    const bool quit = showConfirmationMessageBox(L"IDS_QUIT_WITH_SESSION_TITLE", L"IDS_QUIT_WITH_SESSION_MESSAGE",
                                                 kYesButton, kNoButton);
    RD_LOG(rdhelper::LogLevel::Info, quit ? L"RunningSessionShutdownHandler: quitting ends the running session"
                                          : L"RunningSessionShutdownHandler: the quit was declined, the session goes on");
    return quit;
}

} // namespace rdgui
