#include "crypto/SecureNetworkErrorCategory.h"

namespace rdencrypt {

namespace {
const SecureNetworkErrorCategory g_category;
}

const char* SecureNetworkErrorCategory::name() const noexcept { return "SecureNetwork"; }

std::string SecureNetworkErrorCategory::message(int value) const
{
    switch (value) {
    case SecureNetworkError_Success: return "Success";
    case SecureNetworkError_WrongData: return "Wrong data";
    case SecureNetworkError_InvalidParameters: return "Invalid parameters";
    case SecureNetworkError_CouldNotConnect: return "Could not connect";
    case SecureNetworkError_InvalidResponse: return "Invalid response";
    case SecureNetworkError_ConnectionError: return "Connection error";
    case SecureNetworkError_ConnectionReset: return "Connection reset";
    case SecureNetworkError_ConnectionNotFound: return "Connection not found";
    default: return "unknown error " + std::to_string(value);
    }
}

const SecureNetworkErrorCategory& GetSecureNetworkErrorCategory() { return g_category; }

boost::system::error_code MakeSecureNetworkErrorCode(int value) { return {value, g_category}; }

} // namespace rdencrypt
