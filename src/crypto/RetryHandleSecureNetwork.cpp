#include "crypto/RetryHandleSecureNetwork.h"

#include "core/RCmdErrorCategory.h"
#include "crypto/SecureNetworkErrorCategory.h"

namespace rdencrypt {

RetryHandleSecureNetwork::RetryHandleSecureNetwork(SendFunction send, uint32_t targetId,
                                                   const rdhelper::BCommand& command, CompletionHandler completion)
    : RetryHandle(std::move(send), targetId, command, std::move(completion), kRetries)
{
}

bool RetryHandleSecureNetwork::ShouldRetry(const boost::system::error_code& ec, const rdhelper::BCommand&)
{
    if (ec.category() == GetSecureNetworkErrorCategory()) {
        switch (ec.value()) {
        case SecureNetworkError_CouldNotConnect:
        case SecureNetworkError_ConnectionError:
        case SecureNetworkError_ConnectionReset:
        case SecureNetworkError_ConnectionNotFound: return true;
        default: return false;
        }
    }
    return ec == rdrcmd::MakeErrorCode(rdrcmd::Error_Timeout);
}

} // namespace rdencrypt
