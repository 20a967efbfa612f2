// How often the voice statistics objects report: often while every line is logged, rarely at the
// usual levels.
#pragma once

#include <cstdint>

namespace rdmultimedia {

// Milliseconds: 10,000 at log level 0, 60,000 up to level 70, 600,000 above.
uint32_t GetVoIPStatisticsLogInterval();
uint32_t GetVoIPStatisticsPeriod();

} // namespace rdmultimedia
