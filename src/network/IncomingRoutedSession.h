// The session layer's answer to a partner's connection request that the router delivered: a new
// record, the passive session to the request's router, and the incoming session announced to the
// local processes. The network start installs it as the keep-alive client's set-up.
#pragma once

#include "network/AcceptRequestConnect.h"

namespace rdnetwork {

void AcceptRoutedRequestConnect(const rdhelper::tRequestConnect& request, uint32_t ownID, uint32_t partnerID,
                                AccountAccessData& access, rdhelper::ByteArrayTuple& connectData,
                                rdhelper::ByteArrayTuple& extraData, std::optional<uint32_t>& presetValue,
                                uint32_t actionID);

} // namespace rdnetwork
