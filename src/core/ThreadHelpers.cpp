#include "core/ThreadHelpers.h"

#include "core/Logging.h"

#include <boost/format.hpp>

namespace rdhelper {

void LogThreadPriority(const std::wstring& threadName)
{
    if (GetLogLevel() <= LogLevel::Verbose)
        Log(boost::wformat(L"Thread: %1%") % threadName, LogLevel::Verbose);
}

} // namespace rdhelper
