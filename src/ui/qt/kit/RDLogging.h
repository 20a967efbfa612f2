// The interface code's way to the process log: printf-style messages at the logger's levels, and
// the log folders. Messages are formatted only when the logger's level admits them.
#pragma once

#include "platform/RDSingleton.h"

#include <QString>

namespace rdgui {

class RDLogging : public rdplatform::RDSingleton<RDLogging> {
public:
    // The folder of the current log file.
    QString logDirectory() const;
    // The user's log folder and the machine's.
    QString homeLogDirectory() const;
    QString rootLogDirectoy() const;

    void logWithFormat(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void logWarningWithFormat(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void logErrorWithFormat(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    // Writes nothing at any level.
    void logDebugWithFormat(const char* format, ...) const __attribute__((format(printf, 2, 3)));

private:
    friend class rdplatform::RDSingleton<RDLogging>;
    RDLogging() = default;
};

} // namespace rdgui
