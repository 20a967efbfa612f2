#include "ui/qt/kit/RDLogging.h"

#include "core/CLogging.h"
#include "core/Logging.h"

#include <cstdarg>

namespace rdgui {

namespace {

void LogFormatted(int level, const char* format, va_list arguments)
{
    if (rdhelper::GetLogLevel() > level)
        return;
    rdhelper::Log(QString::vasprintf(format, arguments).toStdWString(), level);
}

} // namespace

QString RDLogging::logDirectory() const
{
    return QString::fromStdWString(rdhelper::CLogging::Instance().GetLogDirectory());
}

QString RDLogging::homeLogDirectory() const
{
    return QString::fromStdWString(rdhelper::CLogging::GetHomeLogDirectory());
}

QString RDLogging::rootLogDirectoy() const
{
    return QString::fromStdWString(rdhelper::CLogging::GetRootLogDirectory());
}

void RDLogging::logWithFormat(const char* format, ...) const
{
    va_list arguments;
    va_start(arguments, format);
    LogFormatted(rdhelper::LogLevel::Info, format, arguments);
    va_end(arguments);
}

void RDLogging::logWarningWithFormat(const char* format, ...) const
{
    va_list arguments;
    va_start(arguments, format);
    LogFormatted(rdhelper::LogLevel::Warning, format, arguments);
    va_end(arguments);
}

void RDLogging::logErrorWithFormat(const char* format, ...) const
{
    va_list arguments;
    va_start(arguments, format);
    LogFormatted(rdhelper::LogLevel::Error, format, arguments);
    va_end(arguments);
}

void RDLogging::logDebugWithFormat(const char*, ...) const {}

} // namespace rdgui
