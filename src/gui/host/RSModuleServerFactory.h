// The module factory of an incoming remote-support session: what makes the session's modules on
// the incoming side. It starts empty; the send-file session uses only its send-file connector.
#pragma once

namespace rdgui {

class RSModuleServerFactory {
public:
    RSModuleServerFactory() = default;
    virtual ~RSModuleServerFactory() = default;
    RSModuleServerFactory(const RSModuleServerFactory&) = delete;
    RSModuleServerFactory& operator=(const RSModuleServerFactory&) = delete;
};

} // namespace rdgui
