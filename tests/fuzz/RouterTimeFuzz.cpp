// Feeds arbitrary text to the router-time reader. A refusal must be one of its two exceptions;
// a time it accepts must print in the basic form and read back as the same time.
#include "ipc/RouterTimeText.h"
#include "core/TextConversion.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdlib>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 64)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    boost::posix_time::ptime time;
    try {
        time = rdinterprocessbase::ParseRouterTime(text);
    } catch (const std::invalid_argument&) {
        return 0;
    } catch (const std::out_of_range&) {
        return 0;
    }
    const std::string printed = rdhelper::WStringToUtf8(rdinterprocessbase::FormatRouterTime(time));
    if (rdinterprocessbase::ParseRouterTime(printed) != time || printed.size() > text.size() + 5)
        std::abort();
    return 0;
}
