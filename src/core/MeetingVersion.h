// The capability words that the two sides of a meeting announce, and the two tests the meeting
// authentication, the join requests, the login server and the participant records make on them.
#pragma once

#include <cstdint>

namespace rdhelper {

// The word this program announces: bits 0x01, 0x08 and 0x10.
constexpr uint32_t kOwnMeetingVersionFlags = 25;

// With the own word as b a partner is compatible exactly when its word has bit 0x10; with the own
// word as a every partner is.
bool AreMeetingVersionsCompatible(uint32_t a, uint32_t b);
// True when the words are equal or b has bit 0x02 or 0x04.
bool MeetingVersionsMatch(uint32_t a, uint32_t b);

} // namespace rdhelper
