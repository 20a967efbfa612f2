// Error category of the managed-device requests. Its name travels over the IPC link with the
// value, and the receiver finds the category again by that name.
#pragma once

#include <boost/system/error_code.hpp>

namespace Rondelmark_ManagedDevice {

class ErrorCategory : public boost::system::error_category {
public:
    const char* name() const noexcept override;
    std::string message(int value) const override;
};

const ErrorCategory& GetErrorCategory();
boost::system::error_code MakeErrorCode(int value);

} // namespace Rondelmark_ManagedDevice
