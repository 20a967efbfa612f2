// A state that the network side shows the GUI processes of one OS session while it lasts: raised,
// it tells them state 1 when made and state 0 when destroyed. The session creators keep one up
// while a step that waits for the master or a connection runs.
#pragma once

#include "session/CGUIStateBeacon.h"

#include <cstdint>

namespace rdnetwork {

class CGUIStateBeaconNetwork : public rdclientbase::CGUIStateBeacon {
public:
    static constexpr uint8_t kControlType = kCommandType;
    // The kind the session creators raise.
    static constexpr uint32_t kKindConnecting = kKindNetwork;

    CGUIStateBeaconNetwork(uint32_t kind, uint32_t detail, int32_t osSession, bool raise);
    ~CGUIStateBeaconNetwork() override;

protected:
    void Send(rdhelper::BCommand& command) override;

private:
    const int32_t m_OSSession;
};

} // namespace rdnetwork
