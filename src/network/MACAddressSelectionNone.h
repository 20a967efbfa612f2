// The MAC-address selection of this platform: it selects nothing, since the machine identifier's
// provider reads the primary interface's address itself.
#pragma once

#include "core/MACAddressSelection.h"

namespace rdnetwork {

class MACAddressSelectionNone : public rdhelper::MACAddressSelection {
public:
    void Refresh() override {}
};

} // namespace rdnetwork
