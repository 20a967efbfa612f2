// The disclaimer of a customised edition, which the user must accept before the program runs:
// the start-up asks through this function, which the interface registers (the Qt dialog) and
// tests replace. Without a registration the disclaimer cannot be shown and counts as declined.
// Main thread only.
#pragma once

#include <functional>
#include <string>

namespace rdgui {

// True exactly when the user accepted the text.
using ShowDisclaimerFunction = std::function<bool(const std::wstring& text)>;

void RegisterDisclaimerDialog(ShowDisclaimerFunction show);
bool ShowDisclaimerWithText(const std::wstring& text);

} // namespace rdgui
