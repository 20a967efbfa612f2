// Starting a program as a given user from a process that may be root and runs many threads: the
// service starts the desktop process of a user's session this way. The child leaves our session
// and signal state behind, keeps only standard output and error (its input is /dev/null), gets
// exactly the environment it is given and, for a user other than our own, takes that user's
// groups and IDs before it runs the program. The caller reaps it.
#pragma once

#include "platform/ProcessSpawn.h"

#include <cstdint>
#include <string>
#include <vector>

namespace rdplatform {

// Starts the program (an absolute path; argv[0] is the path) as `uid`. EINVAL for a relative path
// or a NUL in the path, an argument or an entry; ENOENT when `uid` has no account; the errno of
// the failed step (EPERM when we may not become that user, the exec's error) when the child could
// not run the program, which is then already reaped.
SpawnResult SpawnAsUser(const std::string& program, const std::vector<std::string>& arguments,
                        const std::vector<std::string>& environment, uint32_t uid);

} // namespace rdplatform
