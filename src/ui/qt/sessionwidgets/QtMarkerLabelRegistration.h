// Start-up registration of the participant marker's label window, without Qt's headers (the
// program's main() includes this).
#pragma once

namespace rdgui {

void RegisterQtMarkerLabels();
void UnregisterQtMarkerLabels();

} // namespace rdgui
