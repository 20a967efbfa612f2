// The user side of the process and of other local users: user IDs, their home folders from the
// user database, group membership, administrators and the user at the local console.
#pragma once

#include <cstdint>
#include <string>

namespace rdplatform {

uint32_t RealUserId();
uint32_t EffectiveUserId();

// The home folder the user database gives for the user, empty for an unknown user.
std::string HomeFolderOfUser(uint32_t uid);

// The account name (UTF-8) the user database gives for the user, empty for an unknown user.
std::string UserNameOfUser(uint32_t uid);

// Membership of the named group, by the user's primary group or the group database.
bool IsUserInGroup(uint32_t uid, const std::string& groupName);

// Root, or a member of "sudo", "wheel" or "admin" (older Ubuntu releases).
bool IsAdministrator(uint32_t uid);

// The user of the active session on the local seat, read from logind's seat file
// ("ACTIVE_UID="); -1 when there is none or the file cannot be read.
int64_t ConsoleUserId(const std::string& seatFile = "/run/systemd/seats/seat0");

} // namespace rdplatform
