// Start-up registration of the back-monitor widget, without Qt's headers (the program's main()
// includes this).
#pragma once

namespace rdgui {

void RegisterQtBackMonitorWidgets();
void UnregisterQtBackMonitorWidgets();

} // namespace rdgui
