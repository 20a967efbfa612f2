// Copying text to the system clipboard: the invitation dialog, the main window (the session
// password) and the audio-conference widget use it. Callable from any thread; the clipboard is
// touched only on the main thread, later.
#pragma once

#include <string>

namespace rdgui {

// Queues the copy to the application's main thread, as plain text; an empty text is stored as
// the empty text. Without an application object there is no clipboard and nothing happens.
void copyToClipboard(const std::wstring& text);

} // namespace rdgui
