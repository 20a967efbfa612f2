#include "network/IpcPortChoice.h"

#include "core/Logging.h"
#include "settings/Settings.h"

#include <boost/format.hpp>

#include <limits>

namespace rdnetwork {

uint16_t IpcFirstPort(uint16_t setting, bool root)
{
    if (root)
        return setting;
    constexpr uint32_t kUserOffset = 100;
    uint32_t port = setting;
    if (port + kUserOffset > std::numeric_limits<uint16_t>::max())
        port = rdhelper::Settings::kDefaultIPCPortService;
    return static_cast<uint16_t>(port + kUserOffset);
}

std::optional<uint16_t> ChooseIpcPort(uint16_t first, const std::function<IpcBindResult(uint16_t)>& tryBind)
{
    for (uint32_t port = first; port <= std::numeric_limits<uint16_t>::max(); ++port) {
        switch (tryBind(static_cast<uint16_t>(port))) {
        case IpcBindResult::Bound:
            RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"Using IPC-Port %1%") % port);
            return static_cast<uint16_t>(port);
        case IpcBindResult::Unavailable:
            RD_LOG(rdhelper::LogLevel::Error,
                   boost::wformat(L"CInterProcessNetwork::Start(): Port %1% is in use. Trying next port") % port);
            break;
        case IpcBindResult::Failed:
            return std::nullopt;
        }
    }
    RD_LOG(rdhelper::LogLevel::Critical,
           boost::wformat(L"CInterProcessNetwork::Start(): no port from %1% to 65535 can be had") % first);
    return std::nullopt;
}

} // namespace rdnetwork
