// The retry handle of the secure channel: a command is sent at most three times, and only
// connection-level failures of the channel and routing time-outs are tried again.
#pragma once

#include "core/RetryHandle.h"

namespace rdencrypt {

class RetryHandleSecureNetwork : public rdhelper::RetryHandle {
public:
    static constexpr uint32_t kRetries = 2;

    RetryHandleSecureNetwork(SendFunction send, uint32_t targetId, const rdhelper::BCommand& command,
                             CompletionHandler completion);

    bool ShouldRetry(const boost::system::error_code& ec, const rdhelper::BCommand& answer) override;
};

} // namespace rdencrypt
