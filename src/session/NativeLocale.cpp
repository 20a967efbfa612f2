#include "session/NativeLocale.h"

#include "core/Logging.h"

#include <stdexcept>

std::locale getNativeLocale()
{
    try {
        return std::locale("");
    } catch (const std::runtime_error&) {
        RD_LOG(rdhelper::LogLevel::Warning, L"getNativeLocale: No native locale found, falling back to classic locale.");
        return std::locale::classic();
    }
}

namespace rdclientbase {

bool IsRightToLeftLanguage()
{
    return false;
}

} // namespace rdclientbase
