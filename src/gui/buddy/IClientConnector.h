// What another part of the program asks of the controlling side when it opens a connection that
// it describes itself (the contacts list, say): the connection record, turned into the new
// session's connection parameters.
#pragma once

#include "session/CConnectParam.h"

#include <cstdint>
#include <memory>
#include <string>

namespace rdshared {
class CConnectionSettings;
}

namespace rdguibackend {
namespace ClientConnector {

// The caller's; only read.
struct ClientConnectionData {
    uint32_t partnerId = 0;
    // Carried unchanged: the login sends them with its report to the service.
    uint32_t reportValue1 = 0;
    uint32_t reportValue2 = 0;
    std::wstring partnerName;
    uint32_t connectionMode = 0;
    // A group of smart-access logins, of which one succeeding supersedes the others.
    bool smartAccess = false;
    int32_t smartAccessGroup = -1;
    rdshared::BuddyRouteInfo routeInfo;
    std::wstring password;
    int32_t startType = 0;
    std::shared_ptr<rdshared::CConnectionSettings> connectionSettings;
};

class IClientConnector {
public:
    virtual ~IClientConnector() = default;
    // True when a login was started.
    virtual bool Connect(const std::shared_ptr<const ClientConnectionData>& record) = 0;
};

} // namespace ClientConnector
} // namespace rdguibackend
