// Switches the process's log off, for fuzz targets. A fresh process queues every line for a log
// that a fuzz target never opens; the queue then grows with each input, and libFuzzer takes that
// for a leak and runs a leak check of the whole heap after the input.
#pragma once

#include "core/CLogging.h"

namespace rdtest {

inline void SwitchLoggingOff()
{
    rdhelper::CLogging::Instance().SetState(false);
}

// From a fuzz target's first input on, only lines above `level` are formatted at all.
inline void KeepLogLevelFromFirstInput(int level)
{
    static const bool set = (rdhelper::CLogging::Instance().SetLogLevel(level), true);
    (void)set;
}

} // namespace rdtest
