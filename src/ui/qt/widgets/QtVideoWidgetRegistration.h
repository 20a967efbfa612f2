// Start-up registration of the least video view, without Qt's headers (the program's main()
// includes this).
#pragma once

namespace rdgui {

// Registers the manager of the sessions' video widgets unless a widget manager is registered.
void RegisterQtVideoWidgets();
// Drops that manager and with it the video windows; another registered manager stays.
void UnregisterQtVideoWidgets();

} // namespace rdgui
