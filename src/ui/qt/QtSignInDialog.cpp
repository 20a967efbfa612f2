/*
 * Both account dialog functions are empty, so calling them shows nothing.
 */
#include "ui/qt/AccountWindows.h"

namespace rdgui {

void ShowSignInDialog(QWidget*) {}
void ShowAccountPropertiesDialog(QWidget*) {}

} // namespace rdgui
