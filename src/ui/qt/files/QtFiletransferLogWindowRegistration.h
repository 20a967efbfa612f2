// Start-up registration of the host's Qt file-transfer log window, without Qt's headers.
#pragma once

namespace rdgui {

// Registers the factory of the log window; RegisterQtFiletransferLogWindow(false) unregisters it.
void RegisterQtFiletransferLogWindow(bool registered = true);

} // namespace rdgui
