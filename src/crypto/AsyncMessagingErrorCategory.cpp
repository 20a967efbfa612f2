#include "crypto/AsyncMessagingErrorCategory.h"

namespace rdencrypt::AsyncMessagingImplementation {

namespace {
const ErrorCategory g_category;
}

const char* ErrorCategory::name() const noexcept { return "AsyncMessaging"; }

std::string ErrorCategory::message(int value) const
{
    switch (value) {
    case Error_WrongData: return "WrongData";
    case Error_InvalidParameters: return "Invalid parameters";
    default: return "unknown error";
    }
}

const ErrorCategory& GetErrorCategory() { return g_category; }

boost::system::error_code MakeErrorCode(int value) { return {value, g_category}; }

} // namespace rdencrypt::AsyncMessagingImplementation
