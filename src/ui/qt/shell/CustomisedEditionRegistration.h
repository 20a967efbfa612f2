// Start-up wiring of a customised edition's interface, without Qt's headers (the program's main()
// includes this): the disclaimer dialog, and what the application delegate asks of the custom
// module properties.
#pragma once

#include <string>

namespace rdgui {

// Registers the disclaimer dialog; EndCustomisedEditionViews takes it away again.
void RegisterCustomisedEditionViews();
void EndCustomisedEditionViews();
// Whether a usable custom configuration is in place (read afresh).
bool HasCustomModuleProperties();
// The configuration's disclaimer; empty when it has none.
std::wstring CustomModuleDisclaimer();

} // namespace rdgui
