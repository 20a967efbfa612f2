// The partner ID of an outgoing connection as the user typed or pasted it, cleaned before a login
// starts.
#pragma once

#include <string>

namespace rdclientbase {

// In place: no-break spaces become spaces, the directional formatting characters go (a pasted ID
// may carry them, and they would reorder what the user sees), then every white-space character of
// the current locale goes; the other characters keep their order.
void NormalizePartnerId(std::wstring& partnerId);

} // namespace rdclientbase
