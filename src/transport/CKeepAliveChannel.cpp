#include "transport/CKeepAliveChannel.h"

#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/Logging.h"
#include "core/SharedInstance.h"
#include "core/TextConversion.h"
#include "core/ToCCommands.h"
#include "transport/AsioSettings.h"
#include "transport/TransportSettings.h"

#include <boost/format.hpp>

#include <exception>
#include <utility>

namespace rdasiolib {

using rdhelper::LogLevel::Error;

namespace {

// Constant-initialised: usable from exit handlers, and whatever is installed at exit is deleted
// with it.
constinit rdhelper::SharedInstance<CKeepAliveChannel> g_Channel;

std::shared_ptr<CKeepAliveChannel> InstalledOrLogged(const wchar_t* helper, std::size_t count)
{
    std::shared_ptr<CKeepAliveChannel> channel = g_Channel.Get();
    if (!channel)
        RD_LOG(Error, boost::wformat(L"CKeepAliveChannel::%1%(): no keep-alive channel, %2% commands dropped") % helper %
                          count);
    return channel;
}

} // namespace

void CKeepAliveChannel::SendCommand(const rdhelper::CCommand& command, bool resendAfterReconnect)
{
    SendCmds(std::vector<rdhelper::CCommand>{command}, resendAfterReconnect ? 1u : 0u);
}

void CKeepAliveChannel::SendCommands(const std::vector<rdhelper::CCommand>& commands, bool resendAfterReconnect)
{
    SendCmds(commands, resendAfterReconnect ? 1u : 0u);
}

void CKeepAliveChannel::SendCommand(rdhelper::CCommand&& command, bool resendAfterReconnect)
{
    std::vector<rdhelper::CCommand> one;
    one.push_back(std::move(command));
    SendCmds(one, resendAfterReconnect ? 1u : 0u);
}

void CKeepAliveChannel::SendCommands(std::vector<rdhelper::CCommand>&& commands, bool resendAfterReconnect)
{
    SendCmds(commands, resendAfterReconnect ? 1u : 0u);
}

std::shared_ptr<CKeepAliveChannel> CKeepAliveChannel::GetInstance() { return g_Channel.Get(); }

void CKeepAliveChannel::SetInstance(std::shared_ptr<CKeepAliveChannel> channel) { g_Channel.Set(std::move(channel)); }

void CKeepAliveChannel::SendBCommand(const rdhelper::BCommand& command, bool resendAfterReconnect)
{
    const std::shared_ptr<AsioSettings> settings = GetTransportSettings();
    const uint32_t ownId = settings ? static_cast<uint32_t>(settings->GetClientID()) : 0;
    std::vector<rdhelper::CCommand> pieces;
    try {
        rdhelper::BCommand record = command;
        pieces = rdhelper::ToCCommands(record, rdhelper::CommandRoutingPrefix::For(ownId), nullptr, nullptr,
                                       rdhelper::CMD_BUDDY);
    } catch (const std::exception& e) {
        RD_LOG(Error, boost::wformat(L"CKeepAliveChannel::SendBCommand(): %1%") % rdhelper::Utf8ToWString(e.what()));
        return;
    }
    if (const std::shared_ptr<CKeepAliveChannel> channel = InstalledOrLogged(L"SendBCommand", pieces.size()))
        channel->SendCommands(std::move(pieces), resendAfterReconnect);
}

void CKeepAliveChannel::SendCommandsMoved(std::vector<rdhelper::CCommand>&& commands, bool resendAfterReconnect)
{
    if (const std::shared_ptr<CKeepAliveChannel> channel = InstalledOrLogged(L"SendCommandsMoved", commands.size()))
        channel->SendCommands(std::move(commands), resendAfterReconnect);
}

void CKeepAliveChannel::SendCommandsCopied(const std::vector<rdhelper::CCommand>& commands, bool resendAfterReconnect)
{
    if (const std::shared_ptr<CKeepAliveChannel> channel = InstalledOrLogged(L"SendCommandsCopied", commands.size()))
        channel->SendCommands(commands, resendAfterReconnect);
}

} // namespace rdasiolib
