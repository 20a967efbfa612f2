// How long a remote-control session may stay without input before it ends by itself, and how
// long the count-down before that end lasts. The allowed times are the steps of a fixed table;
// a time between two steps gets the count-down of the step above it.
#pragma once

#include <cstddef>

namespace rdgui {

// The number of steps of the table; FindInactiveTimeIndex returns it for a time outside.
constexpr std::size_t kInactiveTimeSteps = 10;

// The user setting "InactiveTime" in minutes, kept between 30 and 480 when it is positive: a value
// outside is stored back as the nearest bound. 0 means sessions never end for inactivity.
int GetInactiveTime();

// The count-down in seconds that belongs to an inactivity time in minutes; 0 outside the table.
int GetInactiveTimeWarning(int minutes);
inline int GetWarningSeconds(int minutes) { return GetInactiveTimeWarning(minutes); }

// 0 for 0 minutes; else the first step whose minutes are at least `minutes` while the step below
// has fewer; kInactiveTimeSteps when there is none (above 480, or negative).
std::size_t FindInactiveTimeIndex(int minutes);

} // namespace rdgui
