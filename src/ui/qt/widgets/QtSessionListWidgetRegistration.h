// Start-up registration of the session-list widget, without Qt's headers.
#pragma once

namespace rdgui {

void RegisterQtSessionListWidgets();
void UnregisterQtSessionListWidgets();

} // namespace rdgui
