#include "core/RCmdErrorCategory.h"

namespace rdrcmd {

namespace {
const ErrorCategory g_category;
}

const char* ErrorCategory::name() const noexcept { return "RCommand"; }

std::string ErrorCategory::message(int value) const
{
    switch (value) {
    case Error_Success: return "Success";
    case Error_Timeout: return "Timeout";
    case Error_NoRoute: return "No route";
    case Error_Cancel: return "Cancel";
    case Error_NotHandled: return "Command not handled by receiver";
    case Error_Unknown: return "Unknown error";
    default: return "Unknown error " + std::to_string(value);
    }
}

const ErrorCategory& GetErrorCategory() { return g_category; }

boost::system::error_code MakeErrorCode(int value) { return {value, g_category}; }

boost::system::error_code AckResultToErrorCode(AckResult result)
{
    switch (result) {
    case AckResult_Success: return MakeErrorCode(Error_Success);
    case AckResult_Timeout: return MakeErrorCode(Error_Timeout);
    case AckResult_NoRoute: return MakeErrorCode(Error_NoRoute);
    case AckResult_Cancelled: return MakeErrorCode(Error_Cancel);
    case AckResult_NotHandled: return MakeErrorCode(Error_NotHandled);
    default: return MakeErrorCode(Error_Unknown);
    }
}

} // namespace rdrcmd
