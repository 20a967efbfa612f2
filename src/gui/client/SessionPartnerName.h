// How the windows and messages of a session name its partner: as the session's participant list
// names it, else by the name the partner gave in its information, else by its ID in groups of
// three (its address on the LAN). The unknown partner only when the session knows nothing of it.
// Used by the end messages, the remote-control window's information and the session panels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace rdshared {
class CConnectParam;
}

namespace rdgui {

// A name holds the partner's own text: cleaned and cut to this.
constexpr std::size_t kMaxSessionPartnerNameLength = 128;

// nameFlags are the participant list's display-name flags; with an ID flag a name the partner gave
// is followed by its ID, as the list would show it.
std::wstring SessionPartnerName(const rdshared::CConnectParam& params, uint32_t nameFlags);

} // namespace rdgui
