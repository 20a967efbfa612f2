// The rights a meeting's admin grants by role: fixed tables indexed by role (1 Presenter,
// 2 Spectator, 3 Organizer; row 0 grants nothing). The participant manager applies them when a
// participant enters the registry and when its role changes.
#pragma once

#include <array>
#include <cstdint>

namespace rdnetwork::DefaultRights {

constexpr int kRoleRows = 4;
constexpr uint32_t kSubjectCount = 28;
constexpr uint32_t kGeneralRightCount = 6;
constexpr uint32_t kStreamTypeCount = 28;
constexpr uint32_t kRightTypeCount = 5;
constexpr uint32_t kFlagCount = 8;

// The values of a granted and of a withdrawn general or stream right.
constexpr uint32_t kGranted = 6;
constexpr uint32_t kWithdrawn = 0;

// The role index of a role word: its first bit in the order Presenter, Spectator, Organizer.
int RoleIndex(uint32_t roleWord);

// Stream access bits of the role's row for a subject (0 beyond the table).
uint32_t StreamAccessBits(int roleIndex, uint32_t subject);
bool GrantsGeneralRight(int roleIndex, uint32_t right);
bool SetsFlag(int roleIndex, uint32_t flag);
// Whether the row grants the right type of the stream type.
bool GrantsStreamRight(int roleIndex, uint32_t streamType, uint32_t rightType);

// The stream access bits taken from an interaction-default value instead: 3 for 0 or 2, else 1.
uint32_t InteractionAccessBits(int32_t value);

} // namespace rdnetwork::DefaultRights
