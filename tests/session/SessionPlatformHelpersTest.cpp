#include "session/SessionPlatformHelpers.h"
#include "session/ToolbarMenu.h"

#include "ipc/InterProcessBase.h"
#include "support/FakeInterProcess.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

using namespace rdshared;

namespace sessionplatformhelperstest {
namespace {

// A context menu that records what is done to it.
class RecordingMenu : public ToolbarContextMenu {
public:
    std::vector<Item> items;
    std::map<uint64_t, bool> hidden;

    std::vector<Item> Items() const override { return items; }
    void SetItemHidden(uint64_t id, bool flag) override { hidden[id] = flag; }
    void RemoveItem(uint64_t id) override
    {
        std::erase_if(items, [&](const Item& item) { return item.id == id; });
    }
};

class Toolbar : public IToolbar {
public:
    explicit Toolbar(ToolbarContextMenu* menu) : m_menu(menu) {}
    ToolbarContextMenu* menu() override { return m_menu; }

private:
    ToolbarContextMenu* m_menu;
};

RecordingMenu StandardMenu()
{
    RecordingMenu menu;
    menu.items = {{1, kChangeToolbarDisplayMode, 1},     {2, kChangeToolbarDisplayMode, 2},
                  {3, kChangeToolbarDisplayMode, 3},     {4, kToggleUsingSmallToolbarIcons, 0},
                  {5, kRunToolbarCustomizationPalette, 0}, {6, "otherAction:", 3}};
    return menu;
}

std::vector<uint64_t> Ids(const RecordingMenu& menu)
{
    std::vector<uint64_t> ids;
    for (const auto& item : menu.items)
        ids.push_back(item.id);
    return ids;
}

} // namespace
} // namespace sessionplatformhelperstest

using namespace sessionplatformhelperstest;

TEST(ToolbarMenu, CustomizingKeepsTheDisplayModesButLabelOnlyAndTheSizeToggle)
{
    RecordingMenu menu = StandardMenu();
    Toolbar toolbar(&menu);
    customizeMenu(toolbar);
    EXPECT_EQ(Ids(menu), (std::vector<uint64_t>{1, 2, 4, 6}));
}

TEST(ToolbarMenu, TheFlagIsTheHiddenState)
{
    RecordingMenu menu = StandardMenu();
    Toolbar toolbar(&menu);
    setMenuItemsEnable(toolbar, true);
    EXPECT_EQ(menu.hidden.size(), 6u);
    EXPECT_TRUE(std::all_of(menu.hidden.begin(), menu.hidden.end(), [](const auto& entry) { return entry.second; }));
    setMenuItemsEnable(toolbar, false);
    EXPECT_TRUE(std::none_of(menu.hidden.begin(), menu.hidden.end(), [](const auto& entry) { return entry.second; }));
}

TEST(ToolbarMenu, AToolbarWithoutAMenuIsLeftAlone)
{
    Toolbar toolbar(nullptr);
    setMenuItemsEnable(toolbar, true);
    customizeMenu(toolbar);
}

TEST(SessionPlatformHelpers, TheServiceRunsOnlyWhenTheLinkHasIt)
{
    InterProcessSharedInstance.Reset();
    EXPECT_FALSE(isServiceRunning());
    InterProcessSharedInstance.Set(std::make_shared<rdtest::FakeInterProcess>());
    EXPECT_FALSE(isServiceRunning());
    InterProcessSharedInstance.Reset();
}
