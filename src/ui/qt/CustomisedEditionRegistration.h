// Start-up wiring of a customised edition's interface, without Qt's headers (the program's main()
// includes this): the main window with the configuration's header, the disclaimer dialog, and
// what the application delegate asks of the custom module properties.
#pragma once

#include <string>

namespace rdgui {

// Registers the main window's factory (its header filled when a custom configuration is in place)
// and the disclaimer dialog.
void RegisterCustomisedEditionViews();
// Whether a usable custom configuration is in place (read afresh).
bool HasCustomModuleProperties();
// The configuration's disclaimer; empty when it has none.
std::wstring CustomModuleDisclaimer();
// Before the application object goes: the shared properties and the disclaimer dialog.
void EndCustomisedEditionViews();

} // namespace rdgui
