// The interface process's GUI state beacon: its state commands go over the process's IPC link to
// the interface processes (mask 2). Made active, it sends state 1 at once; its end sends state 0.
#pragma once

#include "session/CGUIStateBeacon.h"

namespace rdshared {

class CGUIStateBeaconCommon : public rdclientbase::CGUIStateBeacon {
public:
    CGUIStateBeaconCommon(int32_t kind, int32_t detail, bool active);
    ~CGUIStateBeaconCommon() override;

protected:
    // Dropped when the process has no IPC link.
    void Send(rdhelper::BCommand& command) override;
};

} // namespace rdshared
