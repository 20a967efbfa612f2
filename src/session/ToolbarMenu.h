// Reaching and trimming the context menu of a window's toolbar: the remote-control window hides
// its items while a session runs and drops the entries that would change the toolbar's layout.
// The interface implements ToolbarContextMenu over its toolbar; a toolbar without one gives none.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rdshared {

// The actions of the toolbar's own context-menu entries.
inline constexpr char kChangeToolbarDisplayMode[] = "changeToolbarDisplayMode:";
inline constexpr char kToggleUsingSmallToolbarIcons[] = "toggleUsingSmallToolbarIcons:";
inline constexpr char kRunToolbarCustomizationPalette[] = "runToolbarCustomizationPalette:";
// The display-mode entry that shows labels only.
inline constexpr int32_t kDisplayModeLabelOnlyTag = 3;

class ToolbarContextMenu {
public:
    struct Item {
        uint64_t id = 0; // stays valid while other items are removed
        std::string action;
        int32_t tag = 0;
    };

    virtual ~ToolbarContextMenu() = default;
    virtual std::vector<Item> Items() const = 0;
    virtual void SetItemHidden(uint64_t id, bool hidden) = 0;
    virtual void RemoveItem(uint64_t id) = 0;
};

class IToolbar {
public:
    virtual ~IToolbar() = default;
    // The context menu of the toolbar's view; null when the view cannot be reached.
    virtual ToolbarContextMenu* menu() = 0;
};

// Sets every item's hidden state to the flag as given: true hides the items, false shows them.
void setMenuItemsEnable(IToolbar& toolbar, bool flag);

// Removes the label-only display mode and the customisation palette; everything else stays.
void customizeMenu(IToolbar& toolbar);

} // namespace rdshared
