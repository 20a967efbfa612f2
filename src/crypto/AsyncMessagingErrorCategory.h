// The "AsyncMessaging" error category of the secure channel's asynchronous messages. Its name
// travels with its values, so it is a protocol constant.
#pragma once

#include <boost/system/error_code.hpp>

#include <string>

namespace rdencrypt::AsyncMessagingImplementation {

enum Error : int {
    Error_WrongData = 1,
    Error_InvalidParameters = 2,
};

class ErrorCategory : public boost::system::error_category {
public:
    const char* name() const noexcept override;
    std::string message(int value) const override;
};

const ErrorCategory& GetErrorCategory();
boost::system::error_code MakeErrorCode(int value);

} // namespace rdencrypt::AsyncMessagingImplementation
