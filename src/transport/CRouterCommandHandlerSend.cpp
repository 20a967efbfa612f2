#include "transport/CRouterCommandHandlerSend.h"

#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/RouterCmd.h"
#include "ipc/CIOService.h"
#include "transport/AsioSettings.h"
#include "transport/CAsioStatistics.h"
#include "transport/RoutingMap.h"
#include "transport/TransportSettings.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <mutex>

namespace rdasiolib {

CRouterCommandHandlerSend::CRouterCommandHandlerSend(SendHelper helper) : m_Helper(std::move(helper)) {}

CRouterCommandHandlerSend::~CRouterCommandHandlerSend() = default;

uint32_t CRouterCommandHandlerSend::OwnClientId()
{
    const std::shared_ptr<AsioSettings> settings = GetTransportSettings();
    return settings ? static_cast<uint32_t>(settings->GetClientID()) : 0;
}

void CRouterCommandHandlerSend::Send(uint32_t targetId, const rdhelper::BCommand& command,
                                     rdhelper::RCmdAckMap::AckHandler callback, std::chrono::milliseconds timeout)
{
    CAsioStatistics::GetInstance()->AddToTotal(CAsioStatistics::Total_SentRouterCommand, 1);
    const Chunks chunks = rdhelper::RouterCmd::MakeCCommandsFromBCommand(command, targetId, OwnClientId(),
                                                                         std::move(callback), timeout);
    SendRCmd(targetId, chunks, m_Helper);
}

CRouterCommandHandlerBase::Routes CRouterCommandHandlerSend::GetRoutes(uint32_t targetId)
{
    Routes routes = RoutingMap::GetRoutes(static_cast<int32_t>(targetId));
    SortRoutes(targetId, routes);
    return routes;
}

void CRouterCommandHandlerSend::HandleNoRoutes(const rdhelper::RouterCmdHeader& header, const Chunks& chunks,
                                               const SendHelper&)
{
    SendToKeepAliveChannel(chunks, ResendAfterReconnect(header.contentKind));
}

void CRouterCommandHandlerSend::HandleRCmdResult(const rdhelper::RouterCmdHeader& header, uint32_t result,
                                                 const SendHelper&)
{
    if (!(header.flags & rdhelper::RouterCmdHeader::Flag_AnswerRequested))
        return;
    const uint32_t commandId = header.commandId, targetId = header.targetId, senderId = header.senderId;
    boost::asio::post(*rdhelper::CIOService::GetIOService(), [=] {
        rdhelper::RCmdAckMap::RemoveAckHandler(commandId, targetId, senderId, static_cast<rdrcmd::AckResult>(result),
                                               {});
    });
}

std::unique_ptr<CRouterCommandHandlerSend>
CRouterCommandHandlerSendFactory::Create(std::shared_ptr<CRouterCommandHandlerSendHelper> helper)
{
    return std::make_unique<CRouterCommandHandlerSend>(std::move(helper));
}

namespace {

std::mutex g_SendFactoryLock;
std::shared_ptr<CRouterCommandHandlerSendFactory> g_SendFactory;

} // namespace

void CRouterCommandHandlerSendFactory::Install() { SetInstance(std::make_shared<CRouterCommandHandlerSendFactory>()); }

std::shared_ptr<CRouterCommandHandlerSendFactory> CRouterCommandHandlerSendFactory::Get()
{
    std::lock_guard held(g_SendFactoryLock);
    return g_SendFactory;
}

void CRouterCommandHandlerSendFactory::SetInstance(std::shared_ptr<CRouterCommandHandlerSendFactory> factory)
{
    std::lock_guard held(g_SendFactoryLock);
    g_SendFactory = std::move(factory);
}

} // namespace rdasiolib
