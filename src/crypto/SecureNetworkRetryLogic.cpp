#include "crypto/SecureNetworkRetryLogic.h"

#include "core/RCmdErrorCategory.h"
#include "crypto/RetryHandleSecureNetwork.h"

#include <memory>

namespace rdencrypt {

void SecureNetworkRetryLogic::Send(uint32_t targetId, const rdhelper::BCommand& command,
                                   rdhelper::RetryHandle::SendFunction send, ResultHandler handler)
{
    if (IsStopped()) {
        // Its caller would otherwise wait for ever.
        if (handler)
            handler(rdrcmd::MakeErrorCode(rdrcmd::Error_Cancel), rdhelper::BCommand());
        return;
    }
    auto handle = std::make_shared<RetryHandleSecureNetwork>(std::move(send), targetId, command,
                                                             WrapHandler(std::move(handler)));
    // Stopped in the meantime: the handle is not held, and reports "Cancel" when it goes.
    Register(handle);
    handle->Send();
}

} // namespace rdencrypt
