/*
 * Maps the current log level to a reporting period, asking for the level at each call.
 */
#include "media/stats/VoIPStatisticsPeriod.h"

#include "core/Logging.h"

namespace rdmultimedia {

uint32_t GetVoIPStatisticsPeriod()
{
    const int level = rdhelper::GetLogLevel();
    if (level == 0)
        return 10000;
    return level <= rdhelper::LogLevel::Verbose ? 60000 : 600000;
}

} // namespace rdmultimedia
