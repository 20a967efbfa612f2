// Feeds arbitrary text to the router-time reader and to the router clock's reader of the time
// server's answer. A refusal must be one of the two exceptions; a time either accepts must print in
// the basic form and read back as the same time.
#include "ipc/RouterTimeText.h"
#include "core/TextConversion.h"
#include "network/RDRouterClock.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

template <class Parse>
void Check(const std::string& text, Parse parse)
{
    boost::posix_time::ptime time;
    try {
        time = parse(text);
    } catch (const std::invalid_argument&) {
        return;
    } catch (const std::out_of_range&) {
        return;
    }
    const std::string printed = rdhelper::WStringToUtf8(rdinterprocessbase::FormatRouterTime(time));
    if (parse(printed) != time || printed.size() > text.size() + 5)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 64)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    Check(text, &rdinterprocessbase::ParseRouterTime);
    Check(text, &rdnetwork::RDRouterClock::ParseAnswerTime);
    return 0;
}
