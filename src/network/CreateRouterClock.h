// The keep-alive client's router clock: made once by the client's constructor, over the process's
// duration clock and the machine settings, and following the login state from then on.
#pragma once

#include <memory>

namespace rdnetwork {

class RDRouterClock;

// Fills the holder. The machine settings must exist: the clock throws std::invalid_argument
// without them.
void CreateRouterClock(std::shared_ptr<RDRouterClock>& holder);

} // namespace rdnetwork
