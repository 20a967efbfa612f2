// The shared libraries loaded into the process: some must stay mapped until it ends, since memory
// they allocated is referenced from their own data only, and the leak checker looks there.
#pragma once

#include <initializer_list>
#include <string_view>

namespace rdplatform {

// Keeps every loaded library whose path holds one of the texts loaded until the process ends; a
// later unload request leaves it in place. The number of libraries so kept.
int KeepLoadedUntilExit(std::initializer_list<std::string_view> pathParts);

} // namespace rdplatform
