// Texts of an outgoing connection: the partner ID as the user typed or pasted it, cleaned before a
// login starts, and the length of a session as the end of the session shows it.
#pragma once

#include <cstdint>
#include <string>

namespace rdclientbase {

// In place: no-break spaces become spaces and the directional formatting characters go (a pasted
// ID may carry them, and they would reorder what the user sees); the other characters keep their
// order. The login cleans so; a typed address keeps its spaces for the network side to judge.
void CleanPartnerIdMarks(std::wstring& partnerId);
// CleanPartnerIdMarks, then every white-space character of the current locale goes.
void NormalizePartnerId(std::wstring& partnerId);

// "h:mm:ss" from one hour on, else "m:ss".
std::wstring FormatSessionDuration(uint64_t seconds);

} // namespace rdclientbase
