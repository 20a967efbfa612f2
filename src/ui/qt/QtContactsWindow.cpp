#include "ui/qt/AccountWindows.h"

namespace rdgui {

void InstallAccountWindows() {}
void ShowContactsWindow() {}
void CloseAccountWindows() {}

} // namespace rdgui
