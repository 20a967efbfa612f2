// Translates the texts of a widget tree in place: views are built with string-table keys
// ("IDS_OK") as their texts, and every window and view controller runs these once its widgets
// exist. Each text passes the translation, which keeps plain text as it is.
#pragma once

class QMenu;
class QString;
class QTabBar;
class QToolBar;
class QWidget;

namespace rdgui {

QString TLN(const QString& text);

// The widget and all widgets below it: labels, buttons, group boxes, line edits (text and
// placeholder), tabs, combo-box items, table and tree headers, tool tips, and the menus of
// buttons; a window's title too.
void translateViewStrings(QWidget& view);
// The menu's title and, recursively, its actions and their submenus.
void translateMenuStrings(QMenu& menu);
// Each action's text and tool tip, then the widgets of the bar.
void translateToolbarStrings(QToolBar& toolbar);
// Each segment's label and tool tip.
void translateSegmentedControlStrings(QTabBar& segments);

} // namespace rdgui
