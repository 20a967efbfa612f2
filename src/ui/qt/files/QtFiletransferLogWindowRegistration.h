// Start-up registration of the host's Qt file-transfer log window, without Qt's headers.
#pragma once

namespace rdgui {

// Registers the factory of the log window; RegisterQtFiletransferLogWindow(false) unregisters it
// and closes the windows that logs gone before left open, and those of logs that go later.
void RegisterQtFiletransferLogWindow(bool registered = true);

} // namespace rdgui
