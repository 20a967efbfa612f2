// The remote-control view's toolbar: its items and groups, the visibility keys that insert and
// remove them, and the three-part image cell.
#include "ui/qt/remote/ClientViewControllerToolbarController.h"

#include "support/FakeAccountBackend.h"
#include "ui/account/AccountAppDelegate.h"
#include "ui/account/AccountWrapper.h"
#include "ui/kit/RDFoundation.h"
#include "ui/qt/account/BuddyAccountProperties.h"
#include "ui/qt/remote/ClientRemoteProperties.h"
#include "ui/qt/remote/ClientViewControllerToolbarMenuProperties.h"
#include "ui/qt/kit/RDThreeImageCell.h"

#include "ui/qt/TestApplication.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QToolButton>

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

// Signed in to an account that logs its sessions to the console, for as long as it lives: made
// before the menu properties, which take the account when they are made.
struct ConsoleLoggingAccount {
    ConsoleLoggingAccount()
    {
        rdtest::EnsureApplication();
        rdgui::accountAppDelegate().setAccount(std::make_shared<rdgui::AccountWrapper>(backend));
        backend->SetState(rdguibackend::Account::LoggedIn);
        rdgui::accountPropertiesAppDelegate().buddyAccountProperties().setLogSessionToConsole(true);
    }
    ~ConsoleLoggingAccount()
    {
        rdgui::accountPropertiesAppDelegate().buddyAccountProperties().setLogSessionToConsole(false);
        rdgui::accountAppDelegate().releaseAccount();
    }
    const std::shared_ptr<rdtest::FakeAccountBackend> backend = std::make_shared<rdtest::FakeAccountBackend>();
};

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
        // A partner for which every item is shown.
        remote.setCountOfMonitors(2);
        remote.setRemoteWinEventUIControlEvents(1);
        remote.setRemoteUpdateAvailable(true);
        remote.setRemoteAccessControlSupported(true);
        rdclientbase::RCAccessControl access(rdclientbase::RCAccessControl::Custom);
        access.setRemoteControl(rdclientbase::RCAccessControl::AfterConfirmation);
        access.setFileTransfer(rdclientbase::RCAccessControl::Allowed);
        remote.accessControl()->setAccessControl(access);
    }

    const ConsoleLoggingAccount account;
    rdgui::ClientRemoteProperties remote{nullptr};
    rdgui::ClientViewControllerToolbarMenuProperties properties{nullptr, &remote};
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

    // Every button shows its theme icon and says what it does.
    for (const QString& identifier : toolbar->itemIdentifiers()) {
        const std::unique_ptr<QWidget> item(toolbar->itemForItemIdentifier(toolbar->toolbarIdentifier(), identifier));
        for (const QToolButton* button : item ? item->findChildren<QToolButton*>() : QList<QToolButton*>()) {
            EXPECT_FALSE(button->icon().isNull()) << button->objectName().toStdString();
            EXPECT_FALSE(button->toolTip().isEmpty()) << button->objectName().toStdString();
        }
    }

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
    remote.setAutoLockOnSessionEnd(true);
    toolbar->activate();
    EXPECT_EQ(toolbar->itemIdentifiers(),
              Ids({"close", "flexibleSpace", "ctrAltDel", "filetransfer", "requestRemoteControl", "comment",
                   "flexibleSpace", "monitor", "winUIEvent", "remoteUpdate"}));
    EXPECT_EQ(toolbar->shownImage("close"), "client_toolbar_close_lock") << "the current value is delivered at once";

    properties.setIdLabelHidden(false);
    properties.setToolsHidden(false);
    remote.setCountOfMonitors(1);
    properties.setCloseHidden(true);
    EXPECT_EQ(toolbar->itemIdentifiers(),
              Ids({"idlabel", "space1", "flexibleSpace", "ctrAltDel", "filetransfer", "requestRemoteControl", "tools",
                   "comment", "flexibleSpace", "winUIEvent", "remoteUpdate"}));
    properties.setCloseHidden(false);
    remote.setAutoLockOnSessionEnd(false);
    EXPECT_EQ(toolbar->shownImage("close"), "client_toolbar_close");
    remote.setAutoLockOnSessionEnd(true);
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

// A toolbar of its own parameters, to place items by position.
class PlainToolbar : public rdgui::ClientWindowToolbarBaseController {
public:
    using ClientWindowToolbarBaseController::ClientWindowToolbarBaseController;
    std::vector<std::shared_ptr<RDToolbarItemParameter>> parameters;

protected:
    std::vector<std::shared_ptr<RDToolbarItemParameter>> defaultToolbarItemParameters() override { return parameters; }
};

std::shared_ptr<RDToolbarItemParameter> Param(const char* identifier, int position, int type = 0, int tag = 0)
{
    auto parameter = std::make_shared<RDToolbarItemParameter>();
    parameter->identifier = QString::fromLatin1(identifier);
    parameter->position = position;
    parameter->type = type;
    parameter->tag = tag;
    return parameter;
}

TEST(ClientWindowToolbarBaseControllerTest, ItemsGoInPlaceByPositionWithinTheirGroupAndATakenPlaceStaysTaken)
{
    rdtest::EnsureApplication();
    PlainToolbar toolbar(nullptr);
    for (const auto& [identifier, position] : std::vector<std::pair<const char*, int>>{
             {"a", 5}, {"b", 20}, {"m1", 110}, {"m2", 160}, {"r1", 210}, {"r2", 260}, {"x150", 150}, {"x250", 250},
             {"same110", 110}})
        toolbar.parameters.push_back(Param(identifier, position));
    toolbar.activate();
    // Into an empty toolbar a right-group item goes after both spaces, never beyond the end.
    toolbar.insertItemWithItemIdentifier("r1");
    EXPECT_EQ(toolbar.itemIdentifiers(), Ids({"flexibleSpace", "flexibleSpace", "r1"}));
    for (const char* identifier : {"m2", "a", "r2", "b", "m1"})
        toolbar.insertItemWithItemIdentifier(identifier);
    EXPECT_EQ(toolbar.itemIdentifiers(),
              Ids({"a", "b", "flexibleSpace", "m1", "m2", "flexibleSpace", "r1", "r2"}));

    toolbar.insertItemWithItemIdentifier("x150");
    toolbar.insertItemWithItemIdentifier("x250");
    const auto placed = Ids({"a", "b", "flexibleSpace", "m1", "x150", "m2", "flexibleSpace", "r1", "x250", "r2"});
    EXPECT_EQ(toolbar.itemIdentifiers(), placed);

    toolbar.insertItemWithItemIdentifier("same110");
    toolbar.insertItemWithItemIdentifier("x150");
    toolbar.insertItemWithItemIdentifier("unknown");
    EXPECT_EQ(toolbar.itemIdentifiers(), placed) << "a shown identifier, a taken position or no parameter";
    EXPECT_TRUE(toolbar.findToolbarItemInToolbarWithIdentifier("x150"));
    toolbar.removeToolbarItemWithIdentifier("x150");
    EXPECT_FALSE(toolbar.findToolbarItemInToolbarWithIdentifier("x150"));
}

TEST(ClientWindowToolbarBaseControllerTest, ItemsAreBuiltFromTheirParametersForTheControllersOwnToolbarOnly)
{
    rdtest::EnsureApplication();
    RecordingDelegate delegate;
    PlainToolbar toolbar(&delegate), other(nullptr);
    EXPECT_NE(toolbar.toolbarIdentifier(), other.toolbarIdentifier());
    bool isNumber = false;
    toolbar.toolbarIdentifier().toInt(&isNumber);
    EXPECT_TRUE(isNumber);

    QMenu menu;
    rdgui::ClientViewControllerToolbarMenuProperties bound;
    bound.setIdLabel("123 456 789");
    auto segmented = Param("seg", 100, RDToolbarItemParameter::Segmented, 20);
    auto second = Param("seg", 101, RDToolbarItemParameter::Segmented, 30);
    auto third = Param("seg", 102, RDToolbarItemParameter::Segmented, 40);
    third->menu = &menu;
    segmented->addSubToolbarItemParameter(second);
    segmented->addSubToolbarItemParameter(nullptr);
    segmented->addSubToolbarItemParameter(third);
    auto label = Param("label", 0, RDToolbarItemParameter::Label);
    label->bindKey = "idLabel";
    label->bindObj = &bound;
    auto spacer = Param("space", 1, RDToolbarItemParameter::Spacer);
    spacer->typeSpecificInfo = QVariantMap{{"width", 7}};
    toolbar.parameters = {segmented, label, spacer, Param("flex", 150, RDToolbarItemParameter::FlexibleSpace),
                          Param("odd", 160, 9)};
    toolbar.activate();
    const QString own = toolbar.toolbarIdentifier();

    EXPECT_EQ(toolbar.itemForItemIdentifier(other.toolbarIdentifier(), "seg"), nullptr);
    EXPECT_TRUE(toolbar.toolbarAllowedItemIdentifiers(other.toolbarIdentifier()).empty());
    EXPECT_EQ(toolbar.toolbarDefaultItemIdentifiers(own), Ids({"flexibleSpace", "separator"}));
    EXPECT_EQ(toolbar.itemForItemIdentifier(own, "odd"), nullptr) << "an unknown type";
    EXPECT_EQ(toolbar.itemForItemIdentifier(own, "missing"), nullptr);

    std::unique_ptr<QWidget> item(toolbar.itemForItemIdentifier(own, "seg"));
    ASSERT_TRUE(item);
    const auto buttons = item->findChildren<QToolButton*>();
    ASSERT_EQ(buttons.size(), 3) << "the item and its two segments";
    EXPECT_EQ(item->property("label").toString(), "seg");
    toolbar.insertItemWithItemIdentifier("seg");
    buttons[1]->click();
    buttons[0]->click();
    EXPECT_EQ(delegate.tags, (std::vector<int>{30, 20}));
    EXPECT_EQ(buttons[2]->menu(), &menu) << "a segment with a menu opens it";

    std::unique_ptr<QWidget> labelItem(toolbar.itemForItemIdentifier(own, "label"));
    auto* const text = qobject_cast<QLabel*>(labelItem.get());
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), "123 456 789");
    bound.setIdLabel("987");
    EXPECT_EQ(text->text(), "987");
    std::unique_ptr<QWidget> spacerItem(toolbar.itemForItemIdentifier(own, "space"));
    EXPECT_EQ(spacerItem->width(), 7);
    std::unique_ptr<QWidget> flexItem(toolbar.itemForItemIdentifier(own, "flex"));
    EXPECT_EQ(flexItem->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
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
