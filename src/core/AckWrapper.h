// Adapts the acknowledgement of a router command to a callback that takes an error code of the
// "RCommand" category and the answer record. Bound with a callback it is an acknowledgement
// handler for RCmdAckMap; the secure channel and the network layer wait for answers this way.
#pragma once

#include "core/ByteArrayTuple.h"
#include "core/RCmdAckMap.h"
#include "core/RCmdErrorCategory.h"

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <functional>

namespace rdhelper {
class BCommand;
}

namespace rdrcmd {

using AckCallback = std::function<void(const boost::system::error_code&, const rdhelper::BCommand&)>;

// The payload is read only on success. One that does not parse is reported as an unknown error
// with an empty record. An empty callback makes this do nothing.
void AckWrapper(const AckCallback& callback, AckResult result, uint32_t senderId, const rdhelper::ByteArrayTuple& payload);

rdhelper::RCmdAckMap::AckHandler BindAckWrapper(AckCallback callback);

} // namespace rdrcmd
