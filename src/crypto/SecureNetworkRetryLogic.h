// The retry registry of the secure channel: every command sent through the secure network goes
// out through Send, which resends it on connection failures and time-outs and reports the final
// outcome once. The channel stops it when it shuts down.
#pragma once

#include "core/RetryLogic.h"

#include <cstdint>

namespace rdencrypt {

class SecureNetworkRetryLogic : public rdhelper::RetryLogic {
public:
    // Returns at once. After Stop nothing is sent and the handler is never called; a command still
    // waiting for its answer when Stop comes gets "Cancel".
    virtual void Send(uint32_t targetId, const rdhelper::BCommand& command, rdhelper::RetryHandle::SendFunction send,
                      ResultHandler handler);
};

} // namespace rdencrypt
