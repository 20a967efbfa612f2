#include "ui/qt/AccountWindows.h"

namespace rdgui {

void ShowContactsWindow() {}
void CloseAccountWindows() {}

} // namespace rdgui
