// Base of the object that chooses the MAC addresses for identifying the machine. The machine
// identifier and its providers hold one; on this platform the provider picks the address itself
// and the selection stays empty.
#pragma once

#include <set>
#include <string>

namespace rdhelper {

class MACAddressSelection {
public:
    virtual ~MACAddressSelection() = default;
    virtual void Refresh() = 0;

protected:
    std::set<std::wstring> m_addresses;
};

} // namespace rdhelper
