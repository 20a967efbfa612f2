// How long a session has run, as the status line at its end shows it: "H:MM:SS" from one hour
// on, else "M:SS".
#pragma once

#include <cstdint>
#include <string>

namespace rdclientbase {

// The time from the start (the low 32 bits of the monotonic milliseconds, as a pseudo socket keeps
// it) up to now.
std::wstring FormatSessionDuration(uint32_t startMilliseconds);
// The same for an elapsed time.
std::wstring FormatElapsedMilliseconds(uint64_t elapsedMilliseconds);

} // namespace rdclientbase
