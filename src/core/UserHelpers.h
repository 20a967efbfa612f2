// Questions about local users for the base library's callers: who the process runs as, who sits
// at the console, and users' account names.
#pragma once

#include "ipc/UserIdentity.h"

#include <cstdint>
#include <string>

namespace rdhelper {

// The same answers as GetCurrentUserID and GetConsoleUserID, under the names these callers use.
inline uint32_t GetCurrentUserId() { return GetCurrentUserID(); }
inline int64_t GetConsoleUserId() { return GetConsoleUserID(); }

// Whether the user is the console's user; -1 matches when no console user can be read.
bool IsConsoleUser(int64_t uid);

// Whether the console's user stays the same across two successive reads (no change of user at
// the screen in between).
bool IsLocalConsoleAvailable();

// The account name of the user; "unknown" (logged at 200 as "uid unknown") when it has none.
std::wstring GetUserNameForUid(uint32_t uid);

// The login name of the process's user; empty when the user database has no entry for it.
std::wstring GetUserName();

} // namespace rdhelper
