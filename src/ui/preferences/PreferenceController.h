// The controller of the preferences window. Until the window is built it shows nothing; the panes
// registered with it are only logged, by name, in the order of registration.
#pragma once

#include <string>

namespace rdgui {

class PreferenceController {
public:
    // Registers a pane of the preferences window.
    static void registerClass(const std::string& paneClass);
};

} // namespace rdgui
