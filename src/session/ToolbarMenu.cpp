#include "session/ToolbarMenu.h"

namespace rdshared {

void setMenuItemsEnable(IToolbar& toolbar, bool flag)
{
    ToolbarContextMenu* const menu = toolbar.menu();
    if (!menu)
        return;
    for (const auto& item : menu->Items())
        menu->SetItemHidden(item.id, flag);
}

void customizeMenu(IToolbar& toolbar)
{
    ToolbarContextMenu* const menu = toolbar.menu();
    if (!menu)
        return;
    // The items as they were before the first removal.
    for (const auto& item : menu->Items()) {
        const bool labelOnly = item.action == kChangeToolbarDisplayMode && item.tag == kDisplayModeLabelOnlyTag;
        if (labelOnly || item.action == kRunToolbarCustomizationPalette)
            menu->RemoveItem(item.id);
    }
}

} // namespace rdshared
