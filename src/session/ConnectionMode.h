// The names of the connection modes in the connection logs.
#pragma once

#include <cstdint>
#include <string>

namespace rdclientbase {

// 1 and 10 "RemoteControl" ("RemoteSupport" with the flag clear), 5 "Filetransfer", 6 "VPN",
// 7 empty ("SessionPlayer" with the flag clear), 9 "Meeting", any other "Unknown". The log
// writers pass the flag set.
std::wstring ConnectionModeToString(int32_t mode, bool flag);

} // namespace rdclientbase
