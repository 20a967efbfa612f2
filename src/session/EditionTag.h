// The short tags that name an edition in the login and in the IPC greeting, both ways.
#pragma once

#include <cstdint>
#include <string>

namespace rdclientbase {

// "RD" for module numbers the table lacks; 21 shares "RDOV" with 2.
std::wstring EditionTagOfModule(uint32_t moduleNumber);
// The tag of the current module number.
std::wstring GetEditionTag();
// 0 for a tag the table lacks; "RDOV" is 2.
uint32_t ModuleNumberFromEditionTag(const std::wstring& tag);
bool IsOrvatineEditionTag(const std::wstring& tag);
bool IsPelloquinEditionTag(const std::wstring& tag);

} // namespace rdclientbase
