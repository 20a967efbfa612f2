// What identifies this computer to the master servers, read from the system: the firmware's
// serial number and the hardware address of the primary network interface. The machine
// identifier's provider uses them. Every call reads the files anew.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace rdplatform {

using HardwareAddress = std::array<uint8_t, 6>;

// The system's files are read below this prefix: $RONDELMARK_SYSTEM_ROOT, empty (the real root)
// when unset, so tests can point the readers at files of their own. Not $RONDELMARK_ROOT: that
// moves the folders the program writes, and a run with it is still this machine.
std::filesystem::path SystemFilesRoot();

// The firmware's serial number (DMI, readable by root only), else the machine ID that systemd
// keeps; blanks around it removed. Nothing when neither gives a text.
std::optional<std::string> PlatformSerialNumber(const std::filesystem::path& root = SystemFilesRoot());

// The interface of the IPv4 default route with the lowest metric (the first of equals). 0 with an
// empty name when there is no default route; the errno value when the routing table cannot be
// read.
int PrimaryInterface(std::string& name, const std::filesystem::path& root = SystemFilesRoot());

// The hardware address of the named interface. 0 when its address file was read, with `address`
// set only when that held a 6-byte address (tunnels have none); the errno value otherwise.
int InterfaceHardwareAddress(const std::string& name, std::optional<HardwareAddress>& address,
                             const std::filesystem::path& root = SystemFilesRoot());

} // namespace rdplatform
