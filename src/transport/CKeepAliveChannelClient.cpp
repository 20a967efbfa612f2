#include "transport/CKeepAliveChannelClient.h"

#include "core/CCommand.h"
#include "core/Logging.h"
#include "transport/CKeepAliveClient.h"

#include <boost/format.hpp>

#include <memory>
#include <utility>

namespace Rondelmark_ClientFunctions {

using rdhelper::LogLevel::Error;

namespace {

// The copy keeps the client alive for the call.
std::shared_ptr<CKeepAliveClient> ClientOrLogged(const wchar_t* operation, std::size_t count)
{
    std::shared_ptr<CKeepAliveClient> client = CKeepAliveClient::GetInstance();
    if (!client)
        RD_LOG(Error, boost::wformat(L"CKeepAliveChannelClient::%1%(): no keep-alive client, %2% commands dropped") %
                          operation % count);
    return client;
}

} // namespace

void CKeepAliveChannelClient::Install() { SetInstance(std::make_shared<CKeepAliveChannelClient>()); }

void CKeepAliveChannelClient::Uninstall() { SetInstance(nullptr); }

void CKeepAliveChannelClient::SendCmds(const std::vector<rdhelper::CCommand>& commands, uint32_t flag)
{
    if (const auto client = ClientOrLogged(L"SendCmds", commands.size()))
        client->SendCommands(commands, flag != 0);
}

void CKeepAliveChannelClient::SendCommand(const rdhelper::CCommand& command, bool resendAfterReconnect)
{
    if (const auto client = ClientOrLogged(L"SendCommand", 1))
        client->SendCommand(command, resendAfterReconnect);
}

void CKeepAliveChannelClient::SendCommands(const std::vector<rdhelper::CCommand>& commands, bool resendAfterReconnect)
{
    if (const auto client = ClientOrLogged(L"SendCommands", commands.size()))
        client->SendCommands(commands, resendAfterReconnect);
}

void CKeepAliveChannelClient::SendCommand(rdhelper::CCommand&& command, bool resendAfterReconnect)
{
    if (const auto client = ClientOrLogged(L"SendCommand", 1))
        client->SendCommand(std::move(command), resendAfterReconnect);
}

void CKeepAliveChannelClient::SendCommands(std::vector<rdhelper::CCommand>&& commands, bool resendAfterReconnect)
{
    if (const auto client = ClientOrLogged(L"SendCommands", commands.size()))
        client->SendCommands(std::move(commands), resendAfterReconnect);
}

} // namespace Rondelmark_ClientFunctions
