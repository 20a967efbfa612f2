#include "crypto/SecureNetworkRetryLogic.h"

#include "crypto/RetryHandleSecureNetwork.h"

#include <memory>

namespace rdencrypt {

void SecureNetworkRetryLogic::Send(uint32_t targetId, const rdhelper::BCommand& command,
                                   rdhelper::RetryHandle::SendFunction send, ResultHandler handler)
{
    // After shutdown the command is dropped without a report: the callers are going away too.
    if (IsStopped())
        return;
    auto handle = std::make_shared<RetryHandleSecureNetwork>(std::move(send), targetId, command,
                                                             WrapHandler(std::move(handler)));
    // Stopped in the meantime: the handle is not held, and reports "Cancel" when it goes.
    Register(handle);
    handle->Send();
}

} // namespace rdencrypt
