// Start-up registration of the Qt file transfer window, without Qt's headers.
#pragma once

namespace rdgui {

// Registers the factory that makes each file transfer window's mediator and its Qt window.
void RegisterQtFiletransferWindow();

} // namespace rdgui
