// Error codes that travel between processes as a value and the name of their category: the
// receiver finds the category again among the program's own categories and the two standard ones.
#pragma once

#include "core/CException.h"

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <string>

namespace rdclientbase {

class CategoryParseError : public rdhelper::CException {
public:
    using CException::CException;
};

// "ManagedDevice", "AsyncMessaging", "SecureNetwork", "RCommand", "system" or "generic", compared
// exactly. Throws CategoryParseError ("Unknown error_category <name>") for any other name.
boost::system::error_code ErrorCodeFromCategoryName(const std::string& name, int32_t value);

} // namespace rdclientbase
