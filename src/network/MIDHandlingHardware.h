// This platform's provider of the machine identifier text (version 0): the primary network
// interface's hardware address, the platform serial number and a fixed suffix, as the master
// servers expect it: "0x0a1b2c3d4e5f_<serial>_MacVersion".
#pragma once

#include "session/MIDHandling.h"

#include <string>
#include <vector>

namespace rdhelper {

class MIDHandlingHardware : public MIDHandling {
public:
    static constexpr const wchar_t* Suffix = L"_MacVersion";

    using MIDHandling::MIDHandling;

    std::wstring GetText() override;
    int32_t GetVersion() override { return 0; }

    // "0x" and 12 lower-case hex digits in address order; empty (and logged) when no address
    // could be read.
    static std::wstring GetPrimaryMACAddressText();

private:
    // The errno value of a failed read of the routing table, else 0.
    static int FindEthernetInterfaces(std::vector<std::string>& interfaces);
    // 0 when the last interface's address file was read; a later interface overwrites the
    // address of an earlier one. 5 when there is no interface or the buffer is too small.
    static int GetMACAddress(const std::vector<std::string>& interfaces, uint8_t* buffer, uint32_t length);
};

} // namespace rdhelper
