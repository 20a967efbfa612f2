// Opening a text of the interface (a link in a dialog, a help address) as a URL. Only web and
// mail links are opened: such texts may come from a partner or a server.
#pragma once

#include <string>

namespace rdgui {

// Opens http, https and mailto URLs with the desktop's opener; anything else is refused and
// logged. True when the opener was started.
bool openAsURL(const std::wstring& text);

} // namespace rdgui
