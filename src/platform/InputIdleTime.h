// How long the local user has not touched keyboard or mouse, as the X server's screen-saver
// extension counts it for $DISPLAY.
#pragma once

#include <optional>

namespace rdplatform {

// Seconds since the last keyboard or pointer input; none without a display or the extension.
std::optional<double> SecondsSinceLastInput();

} // namespace rdplatform
