// The remote-control view's toolbar: its items and groups, the visibility keys that insert and
// remove them, and the three-part image cell.
#include "ui/qt/ClientViewControllerToolbarController.h"

#include "ui/RDFoundation.h"
#include "ui/qt/ClientViewControllerToolbarMenuProperties.h"
#include "ui/qt/RDThreeImageCell.h"

#include "TestApplication.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <QPainter>

#include <memory>
#include <vector>

namespace clientviewtoolbartest {
namespace {

using rdgui::ClientViewControllerToolbarController;
using rdgui::RDToolbarItemParameter;

class RecordingDelegate : public rdgui::ClientWindowToolbarDelegate {
public:
    void toolbarClicked(int tag) override { tags.push_back(tag); }
    std::vector<int> tags;
};

std::vector<QString> Ids(std::initializer_list<const char*> names)
{
    std::vector<QString> ids;
    for (const char* name : names)
        ids.push_back(QString::fromLatin1(name));
    return ids;
}

class ClientViewToolbarTest : public testing::Test {
protected:
    void SetUp() override
    {
        rdtest::EnsureApplication();
        menus.menuProperties = &properties;
        menus.actionsMenu = &actions;
        menus.viewMenu = &view;
        menus.avMenu = &av;
        menus.extrasMenu = &extras;
        menus.fileMenu = &file;
        menus.winUIEventMenu = &winUIEvent;
        toolbar = std::make_unique<ClientViewControllerToolbarController>(&delegate, menus);
    }

    rdgui::ClientViewControllerToolbarMenuProperties properties;
    QMenu actions, view, av, extras, file, winUIEvent;
    rdgui::ClientViewToolbarMenus menus;
    RecordingDelegate delegate;
    std::unique_ptr<ClientViewControllerToolbarController> toolbar;
};

TEST_F(ClientViewToolbarTest, TheDefaultItemsStandInThreeGroupsWithTheirTagsImagesAndMenus)
{
    toolbar->activate();
    EXPECT_EQ(toolbar->itemIdentifiers(),
              Ids({"idlabel", "space1", "close", "flexibleSpace", "ctrAltDel", "filetransfer", "requestRemoteControl",
                   "tools", "comment", "flexibleSpace", "monitor", "winUIEvent", "remoteUpdate"}));

    struct Row {
        const char* identifier;
        int type, tag, position, priority;
        const char* image;
        QMenu* menu;
    };
    const Row rows[] = {
        {"idlabel", 1, 1, 0, 0, "", nullptr},
        {"space1", 2, 0, 1, 0, "", nullptr},
        {"close", 0, 10, 10, -1000, "client_toolbar_close", nullptr},
        {"ctrAltDel", 0, 90, 100, 0, "client_toolbar_ctrl_alt_del", nullptr},
        {"tools", 0, 20, 130, 1000, "client_toolbar_action_icon", &actions},
        {"requestRemoteControl", 0, 50, 120, 0, "client_toolbar_request_remote_control", nullptr},
        {"filetransfer", 0, 60, 110, 0, "client_toolbar_filetransfer", &file},
        {"winUIEvent", 0, 100, 220, -1000, "client_toolbar_win8", &winUIEvent},
        {"monitor", 0, 80, 210, 0, "client_toolbar_switch_monitor", nullptr},
        {"comment", 0, 110, 140, -1000, "client_toolbar_comment", nullptr},
        {"remoteUpdate", 0, 120, 230, 0, "client_toolbar_remoteupdate", nullptr},
    };
    const auto& parameters = toolbar->toolbarItemParameters();
    ASSERT_EQ(parameters.size(), std::size(rows)) << "the tools segments are not items of their own";
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        const RDToolbarItemParameter& p = *parameters[i];
        const Row& row = rows[i];
        EXPECT_EQ(std::make_tuple(p.identifier, p.type, p.tag, p.position, p.visibilityPriority, p.image,
                                  static_cast<QMenu*>(p.menu)),
                  std::make_tuple(QString::fromLatin1(row.identifier), row.type, row.tag, row.position, row.priority,
                                  QString::fromLatin1(row.image), row.menu));
    }
    EXPECT_EQ(parameters[0]->bindKey, "idLabel");
    EXPECT_EQ(parameters[0]->bindObj.data(), &properties);
    EXPECT_EQ(parameters[1]->typeSpecificInfo.value("width").toInt(), 1);
    EXPECT_EQ(parameters[2]->alternateImage, "client_toolbar_close_lock");
    EXPECT_TRUE(parameters[8]->label.isEmpty()) << "the monitor item has only a tooltip";
    EXPECT_EQ(parameters[8]->tooltip, QString::fromStdWString(rdgui::TLC(L"IDS_TB_MONITOR_TOOLTIP")));
    EXPECT_EQ(parameters[3]->label, QString::fromStdWString(rdgui::TLC(L"IDS_CTRL_ALT_DEL")));

    // The tools item: Actions, View, Audio/Video, Extras, each with its menu.
    const auto& segments = parameters[4]->subToolbarItemParameters;
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(std::make_tuple(segments[0]->tag, segments[1]->tag, segments[2]->tag), std::make_tuple(30, 40, 70));
    EXPECT_EQ(std::make_tuple(segments[0]->menu.data(), segments[1]->menu.data(), segments[2]->menu.data()),
              std::make_tuple(&view, &av, &extras));
    EXPECT_EQ(segments[1]->label, QString::fromStdWString(rdgui::TLC(L"IDS_TB_AV_TITLE")));

    toolbar->click("tools", 0);
    toolbar->click("tools", 2);
    toolbar->click("close");
    toolbar->click("tools", 4);
    toolbar->click("idlabel");
    EXPECT_EQ(delegate.tags, (std::vector<int>{20, 40, 10}));
}

TEST_F(ClientViewToolbarTest, TheVisibilityKeysInsertAndRemoveTheirItemsFromActivationOn)
{
    properties.setIdLabelHidden(true);
    properties.setToolsHidden(true);
    properties.setAutolockIndicatorShown(true);
    toolbar->activate();
    EXPECT_EQ(toolbar->itemIdentifiers(),
              Ids({"close", "flexibleSpace", "ctrAltDel", "filetransfer", "requestRemoteControl", "comment",
                   "flexibleSpace", "monitor", "winUIEvent", "remoteUpdate"}));
    EXPECT_EQ(toolbar->shownImage("close"), "client_toolbar_close_lock") << "the current value is delivered at once";

    properties.setIdLabelHidden(false);
    properties.setToolsHidden(false);
    properties.setMonitorsHidden(true);
    properties.setCloseHidden(true);
    EXPECT_EQ(toolbar->itemIdentifiers(),
              Ids({"idlabel", "space1", "flexibleSpace", "ctrAltDel", "filetransfer", "requestRemoteControl", "tools",
                   "comment", "flexibleSpace", "winUIEvent", "remoteUpdate"}));
    properties.setCloseHidden(false);
    properties.setAutolockIndicatorShown(false);
    EXPECT_EQ(toolbar->shownImage("close"), "client_toolbar_close");
    properties.setAutolockIndicatorShown(true);
    EXPECT_EQ(toolbar->shownImage("close"), "client_toolbar_close_lock") << "the indicator never hides the item";

    // A shown item stays once; a key without context or without "Hidden" changes nothing.
    const auto before = toolbar->itemIdentifiers();
    toolbar->observeValueForKeyPath("commentHidden", "comment", false);
    toolbar->observeValueForKeyPath("commentHidden", QString(), true);
    toolbar->observeValueForKeyPath("commentShown", "comment", true);
    toolbar->observeValueForKeyPath("autolockIndicatorShown", QString(), false);
    EXPECT_EQ(toolbar->itemIdentifiers(), before);
    EXPECT_EQ(toolbar->shownImage("close"), "client_toolbar_close_lock");

    // Deactivated, the keys are no longer followed; a new activation starts afresh.
    toolbar->deactivate();
    properties.setCommentHidden(true);
    EXPECT_TRUE(toolbar->itemIdentifiers().empty());
    EXPECT_TRUE(toolbar->toolbarItemParameters().empty());
    toolbar->activate();
    EXPECT_EQ(toolbar->itemIdentifiers(),
              Ids({"idlabel", "space1", "close", "flexibleSpace", "ctrAltDel", "filetransfer", "requestRemoteControl",
                   "tools", "flexibleSpace", "winUIEvent", "remoteUpdate"}));
    toolbar.reset();
    properties.setCommentHidden(false);
}

TEST(RDThreeImageCellTest, TheCapsKeepTheirWidthTheMiddleFillsTheRestAndACopyOutlivesItsSource)
{
    rdtest::EnsureApplication();
    const auto filled = [](int width, QColor colour) {
        QImage image(width, 4, QImage::Format_ARGB32);
        image.fill(colour);
        return image;
    };
    auto source = rdgui::RDThreeImageCell::threeImageCell();
    source->setLeftImage(filled(2, Qt::red));
    source->setMidImage(filled(1, Qt::green));
    source->setRightImage(filled(3, Qt::blue));
    const auto cell = source->copy();
    source.reset();

    QImage target(24, 4, QImage::Format_ARGB32);
    target.fill(Qt::white);
    {
        QPainter painter(&target);
        cell->drawInteriorWithFrame(painter, QRectF(1.5, 0, 19.2, 4)); // whole pixels 1 to 20
    }
    std::vector<QRgb> columns;
    for (int x = 0; x < target.width(); ++x)
        columns.push_back(target.pixel(x, 2));
    const QRgb w = QColor(Qt::white).rgb(), r = QColor(Qt::red).rgb(), g = QColor(Qt::green).rgb(),
               b = QColor(Qt::blue).rgb();
    std::vector<QRgb> expected{w, r, r};
    expected.insert(expected.end(), 15, g);
    expected.insert(expected.end(), {b, b, b, w, w, w});
    EXPECT_EQ(columns, expected);

    // Caps wider than the frame share it in their proportion, leaving no middle.
    target.fill(Qt::white);
    {
        QPainter painter(&target);
        cell->drawInteriorWithFrame(painter, QRectF(0, 0, 4, 4));
    }
    EXPECT_EQ(std::make_tuple(target.pixel(0, 1), target.pixel(1, 1), target.pixel(2, 1), target.pixel(3, 1),
                              target.pixel(4, 1)),
              std::make_tuple(r, b, b, b, w));
}

} // namespace
} // namespace clientviewtoolbartest
