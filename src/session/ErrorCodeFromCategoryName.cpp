/*
 * Rebuilds an error code from its number and category name by comparing the name with a fixed list
 * of categories. A category absent from that list cannot be received, whatever its value.
 */
#include "session/ErrorCodeFromCategoryName.h"

#include "core/ManagedDeviceError.h"
#include "core/RCmdErrorCategory.h"
#include "crypto/AsyncMessagingErrorCategory.h"
#include "crypto/SecureNetworkErrorCategory.h"

namespace rdclientbase {

boost::system::error_code ErrorCodeFromCategoryName(const std::string& name, int32_t value)
{
    const boost::system::error_category* const categories[] = {
        &Rondelmark_ManagedDevice::GetErrorCategory(),
        &rdencrypt::AsyncMessagingImplementation::GetErrorCategory(),
        &rdencrypt::GetSecureNetworkErrorCategory(),
        &rdrcmd::GetErrorCategory(),
        &boost::system::system_category(),
        &boost::system::generic_category(),
    };
    for (const boost::system::error_category* category : categories)
        if (name == category->name())
            return {value, *category};
    throw CategoryParseError("Unknown error_category " + name);
}

} // namespace rdclientbase
