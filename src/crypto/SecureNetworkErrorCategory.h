// The "SecureNetwork" error category: the outcomes of sends through the secure channel. Its name
// travels with its values, so it is a protocol constant.
#pragma once

#include <boost/system/error_code.hpp>

#include <string>

namespace rdencrypt {

enum SecureNetworkError : int {
    SecureNetworkError_Success = 0,
    SecureNetworkError_WrongData = 1,
    SecureNetworkError_InvalidParameters = 2,
    SecureNetworkError_CouldNotConnect = 3,
    SecureNetworkError_InvalidResponse = 4,
    SecureNetworkError_ConnectionError = 5,
    SecureNetworkError_ConnectionReset = 6,
    SecureNetworkError_ConnectionNotFound = 7,
};

class SecureNetworkErrorCategory : public boost::system::error_category {
public:
    const char* name() const noexcept override;
    std::string message(int value) const override;
};

const SecureNetworkErrorCategory& GetSecureNetworkErrorCategory();
boost::system::error_code MakeSecureNetworkErrorCode(int value);

} // namespace rdencrypt
