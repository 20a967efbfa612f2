#include "gui/client/SessionManagerClient.h"

#include "gui/CClient.h"
#include "gui/shell/CMessageLayer.h"
#include "gui/shell/GuiSingletons.h"
#include "gui/shell/InterProcessGUI.h"
#include "gui/shell/IpcClientCommandHandler.h"
#include "session/ISessionManager.h"

#include <utility>

namespace rdgui {

namespace {

std::mutex& SessionManagerClientLock()
{
    static std::mutex lock;
    return lock;
}

std::shared_ptr<SessionManagerClient>& SessionManagerClientInstance()
{
    static std::shared_ptr<SessionManagerClient> instance;
    return instance;
}

} // namespace

SessionManagerClient::~SessionManagerClient() = default;

std::shared_ptr<SessionManagerClient> SessionManagerClient::getInstance()
{
    const std::lock_guard<std::mutex> guard(SessionManagerClientLock());
    return SessionManagerClientInstance();
}

void SessionManagerClient::SetInstance(std::shared_ptr<SessionManagerClient> manager)
{
    // Without a link there is nothing to register with (tests install managers of their own).
    if (manager)
        if (const auto link = InterProcessGUIInstance.Get())
            AttachCommandHandler(manager, link);
    std::shared_ptr<SessionManagerClient> previous;
    {
        const std::lock_guard<std::mutex> guard(SessionManagerClientLock());
        previous = std::exchange(SessionManagerClientInstance(), std::move(manager));
    }
    // The old manager goes outside the lock: its destructor may ask for the instance.
}

void SessionManagerClient::AttachCommandHandler(const std::shared_ptr<SessionManagerClient>& manager,
                                                const std::shared_ptr<rdinterprocessbase::InterProcessBase>& link)
{
    if (!manager)
        return;
    const auto sessions = std::dynamic_pointer_cast<rdshared::ISessionManager>(manager);
    if (!sessions)
        return;
    const std::lock_guard<std::mutex> guard(manager->m_handlerLock);
    if (!manager->m_commandHandler)
        manager->m_commandHandler = IpcClientCommandHandler::Create(
            sessions, link, [](uint32_t value) { CMessageLayer::RequestSessionMessages(int32_t(value)); });
}

bool SessionManagerClient::HasCommandHandler()
{
    const std::lock_guard<std::mutex> guard(m_handlerLock);
    return m_commandHandler != nullptr;
}

std::shared_ptr<CClient> SessionManagerClient::GetClientBySessionID(uint32_t) { return {}; }

bool SessionManagerClient::IsScreenSessionMode(uint32_t connectionMode)
{
    return connectionMode == 1 || connectionMode == 9 || connectionMode == 10;
}

} // namespace rdgui
