// The name the controlling side's session manager had before it took the connections' start.
#pragma once

#include "gui/client/SessionManagerClient.h"

namespace rdgui {

using ClientSessionManager = SessionManagerClient;

} // namespace rdgui
