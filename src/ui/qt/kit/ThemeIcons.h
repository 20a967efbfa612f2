// The icons of our windows' buttons: the desktop's freedesktop icon theme by name, and the
// program's own icon. Where the platform names no theme (Xvfb without a desktop gives hicolor,
// offscreen searches no system icon folder), the program names an installed theme itself.
#pragma once

#include <QIcon>
#include <QStringList>

namespace rdgui {

// The themes tried, in order, where the platform gives none; scripts/setup installs the first.
extern const QStringList kFallbackIconThemes;

// Once the application object exists: adds the XDG data folders' icon folders to the search path
// and, where the platform's theme is none or hicolor, names the first installed fallback theme (as
// the fallback theme too, so that a desktop theme without a name still finds it). Returns the
// theme then used.
QString UseFallbackIconTheme();
// The theme's icon of that freedesktop name; null where no theme has it.
QIcon ThemeIcon(const char* name);
// The same for drawing in a colour of our own: the theme's one-colour (symbolic) form where it has
// one, else its ordinary icon.
QIcon SymbolicThemeIcon(const char* name);
// Rondelmark's own icon, for the window manager and the task bars.
QIcon ApplicationIcon();

} // namespace rdgui
