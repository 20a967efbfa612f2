// The account-side commands this GUI sends on its own initiative through the service. So far the
// online state: the own ID, optionally whether it is hidden, and the client's feature masks, which
// the service passes on to the servers.
#pragma once

#include <cstdint>

namespace rdgui {

class CBuddyClientSend {
public:
    // Class 3, to the service.
    static constexpr uint8_t kOnlineState = 32;
    static constexpr uint8_t kParamOwnId = 1;            // u32
    static constexpr uint8_t kParamHideOnlineState = 2;  // 1 byte, only when asked for
    static constexpr uint8_t kParamFeatures = 3;         // u32
    static constexpr uint8_t kParamExtendedFeatures = 4; // u32

    // Sends the online state over the process's IPC link, read from the process's user settings;
    // nothing without either.
    static void SendOnlineState(bool includeHideFlag);
};

} // namespace rdgui
