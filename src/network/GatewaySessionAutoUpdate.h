// What an automatic update asks before it replaces the program: how many sessions of the network
// side are still running. Nothing in the program calls it; outside code finds it by the name of the
// C function below in the program's dynamic symbols.
#pragma once

extern "C" {
// GatewaySessionAutoUpdate::sessionCount.
__attribute__((visibility("default"))) int GatewaySessionAutoUpdate_sessionCount();
}

namespace rdnetwork {

class GatewaySessionAutoUpdate {
public:
    GatewaySessionAutoUpdate() = delete;

    // The sessions whose transport session is still open; makes the session registry when there is
    // none yet.
    static int sessionCount();
};

} // namespace rdnetwork
