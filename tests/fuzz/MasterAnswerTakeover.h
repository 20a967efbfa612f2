// Shared by the targets that read a master answer naming a router and take it over into a new
// session: logging is off, the input is read as the master's answer, and the session mode taken
// from it must survive its wire form unchanged. Included by one target source each.
#pragma once

#include "core/MasterResponse.h"
#include "network/RDSessionInformation.h"
#include "transport/CProcessCommandHandlerMasterConnect.h"
#include "../support/QuietLogging.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

namespace rdfuzz {

inline rdhelper::MasterResponse ReadMasterAnswer(const uint8_t* data, size_t size)
{
    return rdasiolib::CProcessCommandHandlerMasterConnect::ParseAnswer(data, uint32_t(size));
}

inline void AbortUnlessModeSurvivesItsWireForm(const rdnetwork::tSessionMode& mode)
{
    const auto wire = mode.ToBytes();
    if (!(rdnetwork::tSessionMode::FromBytes(wire.data(), wire.size()) == mode))
        std::abort();
}

} // namespace rdfuzz
