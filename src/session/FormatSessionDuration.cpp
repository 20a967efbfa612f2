#include "session/FormatSessionDuration.h"

#include "core/PlatformWrappers.h"

#include <boost/format.hpp>

namespace rdclientbase {

std::wstring FormatSessionDuration(uint32_t startMilliseconds)
{
    // In 32 bits, as the start is kept: the difference stays right across a wrap of the low word.
    const uint32_t elapsed = static_cast<uint32_t>(rdhelper::GetMonotonicMilliseconds()) - startMilliseconds;
    return FormatElapsedMilliseconds(elapsed);
}

std::wstring FormatElapsedMilliseconds(uint64_t elapsedMilliseconds)
{
    constexpr uint64_t kHour = 3600000;
    const uint64_t seconds = elapsedMilliseconds / 1000;
    if (elapsedMilliseconds >= kHour)
        return (boost::wformat(L"%1%:%2$02d:%3$02d") % (seconds / 3600) % (seconds / 60 % 60) % (seconds % 60)).str();
    return (boost::wformat(L"%1%:%2$02d") % (seconds / 60) % (seconds % 60)).str();
}

} // namespace rdclientbase
