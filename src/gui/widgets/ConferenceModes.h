// The conference modes of a session and the two conversions between them. The main mode is what
// the user picks (0 none, 1 telephone conference, 2 voice over the session), the phone mode details
// a telephone conference (0 none, 1 the service's dial-in, 2 the organizer's text, 3 a fourth
// choice), and the extended mode says which panel shows (0 nothing configured, 1 voice, 2 dial-in,
// 3 custom text, 4 a plain text).
#pragma once

#include <cstdint>

namespace rdclientbase {

int32_t ConferenceModeFromPair(int32_t phoneMode, int32_t mainMode);
// Returns the phone mode and writes the main mode; above 4 returns 3 and leaves mainMode alone.
int32_t ConferenceModeToPair(int32_t extendedMode, int32_t& mainMode);

} // namespace rdclientbase
