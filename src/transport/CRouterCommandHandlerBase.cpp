#include "transport/CRouterCommandHandlerBase.h"

#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/CException.h"
#include "core/Logging.h"
#include "core/RouterCmd.h"
#include "core/TextConversion.h"
#include "transport/CKeepAliveChannel.h"
#include "transport/RemoteSession.h"

#include <boost/format.hpp>

#include <algorithm>

namespace rdasiolib {

using rdhelper::LogLevel::Critical;
using rdhelper::LogLevel::Error;
using rdhelper::LogLevel::Warning;

CRouterCommandHandlerBase::CRouterCommandHandlerBase() : m_Reassembly(std::make_unique<rdhelper::RouterCmd>()) {}

CRouterCommandHandlerBase::~CRouterCommandHandlerBase() = default;

bool CRouterCommandHandlerBase::IsReservedTarget(uint32_t targetId)
{
    switch (targetId) {
    case 4: case 6: case 7: case 9: case 10: case 11: case 12: return true;
    default: return false;
    }
}

bool CRouterCommandHandlerBase::ResendAfterReconnect(uint16_t contentKind)
{
    return contentKind == rdhelper::RouterCmdHeader::Content_CCommand ||
           contentKind == rdhelper::RouterCmdHeader::Content_CCommands;
}

bool CRouterCommandHandlerBase::SendToKeepAliveChannel(const Chunks& chunks, bool resendAfterReconnect)
{
    const std::shared_ptr<CKeepAliveChannel> channel = CKeepAliveChannel::GetInstance();
    if (!channel) {
        RD_LOG(Error, boost::wformat(L"CRouterCommandHandlerBase::SendToKeepAliveChannel(): no keep-alive channel, "
                                     L"%1% chunks dropped") %
                          chunks.size());
        return false;
    }
    channel->SendCmds(chunks, resendAfterReconnect ? 1u : 0u);
    return true;
}

void CRouterCommandHandlerBase::SendRCmd(uint32_t targetId, const Chunks& chunks, const SendHelper& helper)
{
    if (chunks.empty())
        return;
    const rdhelper::CCommand& lastChunk = chunks.back();
    if (lastChunk.GetLength() < rdhelper::RouterCmdHeader::kSize)
        return;
    const rdhelper::RouterCmdHeader header = rdhelper::RouterCmdHeader::Read(lastChunk.GetData());
    if (SendToReservedTarget(header, chunks, helper))
        return;

    Routes routes = GetRoutes(targetId);
    if (routes.empty())
        return HandleNoRoutes(header, chunks, helper);

    // Hops that take router commands get it unchanged.
    auto takesRouterCmds = [](const RouterCmdRoute& route) {
        return (route.hopFlags & RouterCmdRoute::kHopFlagRouterCommands) != 0;
    };
    const auto others = std::stable_partition(routes.begin(), routes.end(), takesRouterCmds);
    const bool forwarded = others != routes.begin();
    for (auto route = routes.begin(); route != others; ++route)
        ForwardRouterCmd(chunks, *route, header);

    const auto indirect = std::stable_partition(others, routes.end(), [this](const RouterCmdRoute& route) {
        return IsDirectRoute(route);
    });
    if (indirect != others) {
        const std::optional<uint32_t> result = Unwrap(header, chunks, Routes(others, indirect));
        if (result && !forwarded)
            HandleRCmdResult(header, *result, helper);
        return;
    }
    for (auto route = others; route != routes.end(); ++route)
        RD_LOG_LIMITED(GetLogLimiter(), L"SendRCmd(): route has a hop which does not support router commands", Error,
                       boost::wformat(L"CRouterCommandHandlerBase::SendRCmd(): route to client %1% has a hop (%2%), "
                                      L"which does not support router commands") %
                           targetId % route->hopClientId);
    if (!forwarded)
        HandleRCmdResult(header, kResultNotHandled, helper);
}

std::optional<uint32_t> CRouterCommandHandlerBase::Unwrap(const rdhelper::RouterCmdHeader& header,
                                                          const Chunks& chunks, const Routes& direct)
{
    rdhelper::RouterCmd& pieces = Reassembly();
    bool complete = false;
    try {
        for (const rdhelper::CCommand& chunk : chunks)
            complete = pieces.AddCCommand(chunk);
    } catch (const rdhelper::CException& e) {
        RD_LOG_LIMITED(GetLogLimiter(), L"SendRCmd(): Exception while parsing RouterCmd", Error,
                       boost::wformat(L"CRouterCommandHandlerBase::SendRCmd(): Exception while parsing RouterCmd: %1%, "
                                      L"SenderID: %2%") %
                           rdhelper::Utf8ToWString(e.what()) % header.senderId);
        return std::nullopt;
    }
    if (!complete)
        return std::nullopt;

    switch (header.contentKind) {
    case rdhelper::RouterCmdHeader::Content_CCommands: {
        Chunks commands;
        if (!pieces.DeserializeCCmds(commands)) {
            RD_LOG_LIMITED(GetLogLimiter(), L"SendRCmd(): deserialize CCommands failed", Error,
                           std::wstring(L"CRouterCommandHandlerBase::SendRCmd(): deserialize CCommands failed"));
            return kResultNotHandled;
        }
        for (const RouterCmdRoute& route : direct)
            ForwardCCommands(commands, route);
        return kResultUnwrapped;
    }
    case rdhelper::RouterCmdHeader::Content_CCommand: {
        rdhelper::CCommand command;
        if (!pieces.DeserializeCCmd(command)) {
            RD_LOG_LIMITED(GetLogLimiter(), L"SendRCmd(): deserialize CCommand failed", Error,
                           std::wstring(L"CRouterCommandHandlerBase::SendRCmd(): deserialize CCommand failed"));
            return kResultNotHandled;
        }
        for (const RouterCmdRoute& route : direct)
            ForwardCCommand(command, route);
        return kResultUnwrapped;
    }
    case rdhelper::RouterCmdHeader::Content_BCommand: {
        rdhelper::BCommand command;
        if (!pieces.DeserializeBCmd(command)) {
            RD_LOG_LIMITED(GetLogLimiter(), L"SendRCmd(): deserialize BCommand failed", Error,
                           std::wstring(L"CRouterCommandHandlerBase::SendRCmd(): deserialize BCommand failed"));
            return kResultNotHandled;
        }
        // A record is never delivered without its wrapping.
        RD_LOG_LIMITED(GetLogLimiter(), L"SendRCmd(): BCommand", Warning,
                       boost::wformat(L"CRouterCommandHandlerBase::SendRCmd(): BCommand %1%, SenderID: %2%, "
                                      L"TargetID: %3%") %
                           command.ToString() % header.senderId % header.targetId);
        return kResultNotHandled;
    }
    default: {
        // Takes the finished content so that the next command starts afresh.
        rdhelper::BCommand ignored;
        pieces.DeserializeBCmd(ignored);
        RD_LOG_LIMITED(GetLogLimiter(), L"SendRCmd(): received RouterCmd with unknown CommandType", Critical,
                       boost::wformat(L"CRouterCommandHandlerBase::SendRCmd(): received RouterCmd with unknown "
                                      L"CommandType %1%") %
                           header.contentKind);
        return kResultNotHandled;
    }
    }
}

bool CRouterCommandHandlerBase::SendToReservedTarget(const rdhelper::RouterCmdHeader& header, const Chunks& chunks,
                                                     const SendHelper&)
{
    if (!IsReservedTarget(header.targetId))
        return false;
    SendToKeepAliveChannel(chunks, ResendAfterReconnect(header.contentKind));
    return true;
}

void CRouterCommandHandlerBase::SortRoutes(uint32_t, Routes& routes)
{
    std::stable_sort(routes.begin(), routes.end(), [](const RouterCmdRoute& a, const RouterCmdRoute& b) {
        return a.hopSessionId < b.hopSessionId;
    });
    routes.erase(std::unique(routes.begin(), routes.end(),
                             [](const RouterCmdRoute& a, const RouterCmdRoute& b) {
                                 return a.hopSessionId == b.hopSessionId;
                             }),
                 routes.end());
}

void CRouterCommandHandlerBase::ForwardRouterCmd(const Chunks& chunks, const RouterCmdRoute& route,
                                                 const rdhelper::RouterCmdHeader&)
{
    ForwardCCommands(chunks, route);
}

void CRouterCommandHandlerBase::ForwardCCommand(const rdhelper::CCommand& command, const RouterCmdRoute& route)
{
    if (const std::shared_ptr<RemoteSession> sender = route.sender.lock())
        sender->SendCmd(command, {}, {}, kActiveCarrier);
}

void CRouterCommandHandlerBase::ForwardCCommands(const Chunks& commands, const RouterCmdRoute& route)
{
    // One by one, in order, as a lone command would go.
    if (const std::shared_ptr<RemoteSession> sender = route.sender.lock())
        for (const rdhelper::CCommand& command : commands)
            sender->SendCmd(command, {}, {}, kActiveCarrier);
}

bool CRouterCommandHandlerBase::IsDirectRoute(const RouterCmdRoute& route)
{
    return route.destinationId == route.hopClientId;
}

} // namespace rdasiolib
