// Results of router commands that asked for an acknowledgement, and the "RCommand" error category
// they become for callers that want an error code. The category's name travels with its values
// over the IPC link, so it is a protocol constant.
#pragma once

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <string>

namespace rdrcmd {

// What the acknowledgement of a router command reports; any other value counts as an unknown error.
enum AckResult : uint32_t {
    AckResult_Success = 1,
    AckResult_Timeout = 2,
    AckResult_NoRoute = 3,
    AckResult_Cancelled = 4,
    AckResult_UnknownError = 5,
    AckResult_NotHandled = 6,
};

// Values of the "RCommand" category.
enum Error : int {
    Error_Success = 0,
    Error_Timeout = 1,
    Error_NoRoute = 2,
    Error_Cancel = 3,
    Error_NotHandled = 4,
    Error_Unknown = 5,
};

class ErrorCategory : public boost::system::error_category {
public:
    const char* name() const noexcept override;
    std::string message(int value) const override;
};

const ErrorCategory& GetErrorCategory();
boost::system::error_code MakeErrorCode(int value);
boost::system::error_code AckResultToErrorCode(AckResult result);

} // namespace rdrcmd
