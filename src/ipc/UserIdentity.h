// Who the process runs as and who sits at the machine's console, for the decisions that depend
// on the local user (root-only paths, administrator rights, the console user's password).
#pragma once

#include <cstdint>

namespace rdhelper {

bool IsCurrentUserRootUser();
// Root, or a member of the administrators' groups ("sudo", "wheel", "admin").
bool IsCurrentUserInAdminGroup();
// The real user ID of the process.
uint32_t GetCurrentUserID();
// The user of the active local console session; -1 when there is none or it cannot be read.
int64_t GetConsoleUserID();

} // namespace rdhelper
