// Texts of an outgoing connection: the partner ID as the user typed or pasted it, cleaned before a
// login starts, and the length of a session as the end of the session shows it.
#pragma once

#include <cstdint>
#include <string>

namespace rdclientbase {

// In place: no-break spaces become spaces, the directional formatting characters go (a pasted ID
// may carry them, and they would reorder what the user sees), then every white-space character of
// the current locale goes; the other characters keep their order.
void NormalizePartnerId(std::wstring& partnerId);

// "h:mm:ss" from one hour on, else "m:ss".
std::wstring FormatSessionDuration(uint64_t seconds);

} // namespace rdclientbase
