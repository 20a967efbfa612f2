// The fixed and settings-derived parameters of the information command (type 7) that the
// controlling side sends about itself when a session starts. The client session object calls
// FillClientInfoCapabilities right after creating the command and FillClientInfoValues once it
// has its own values, then adds its display and quality parameters.
#pragma once

#include <cstdint>
#include <string>

namespace rdhelper {
class BCommand;
}

namespace rdshared {

// What the session itself supplies.
struct ClientInfoCaller {
    std::wstring firstName;  // parameter 39
    std::wstring secondName; // parameter 38
    uint32_t socketValue = 0; // parameter 43
    uint8_t guiState = 0;     // parameter 34
};

// Each parameter is written whatever the command holds already.
void FillClientInfoCapabilities(rdhelper::BCommand& command);
void FillClientInfoValues(rdhelper::BCommand& command, const ClientInfoCaller& caller);

} // namespace rdshared
