// A state that the network side shows the GUI processes of one OS session while it lasts: raised,
// it tells them state 1 when made and state 0 when destroyed. The session creators keep one up
// while a step that waits for the master or a connection runs.
#pragma once

#include <cstdint>

namespace rdnetwork {

class CGUIStateBeaconNetwork {
public:
    // IPC control type of the state command, and its parameters.
    static constexpr uint8_t kControlType = 54;
    static constexpr uint8_t kParamKind = 1;
    static constexpr uint8_t kParamState = 2;
    static constexpr uint8_t kParamDetail = 3;
    // The kind the session creators raise.
    static constexpr uint32_t kKindConnecting = 4;

    CGUIStateBeaconNetwork(uint32_t kind, uint32_t detail, int32_t osSession, bool raise);
    ~CGUIStateBeaconNetwork();
    CGUIStateBeaconNetwork(const CGUIStateBeaconNetwork&) = delete;
    CGUIStateBeaconNetwork& operator=(const CGUIStateBeaconNetwork&) = delete;

private:
    void Send(uint8_t state) const;

    const uint32_t m_Kind;
    const uint32_t m_Detail;
    const int32_t m_OSSession;
    const bool m_Raised;
};

} // namespace rdnetwork
