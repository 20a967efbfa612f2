#include "ui/qt/remote/AccessControlDetailsCommonController.h"

#include "ui/kit/RDFoundation.h"
#include "ui/qt/remote/AccessControlDetailsEntry.h"
#include "ui/qt/remote/AccessControlWrapper.h"

#include "ui/qt/TestApplication.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>
#include <QScrollBar>
#include <QTableWidget>

#include <memory>
#include <vector>

namespace accesscontroldetailstest {
namespace {

using rdclientbase::RCAccessControl;
using rdgui::AccessControlDetailsBaseController;
using rdgui::AccessControlDetailsCommonController;
using rdgui::AccessControlWrapper;
using Entry = rdgui::AccessControlDetailsEntry;

QString Text(const wchar_t* key) { return QString::fromStdWString(rdgui::TLC(key)); }

// A custom record of the kind with every subject allowed.
std::unique_ptr<AccessControlWrapper> CustomWrapper(unsigned kind)
{
    auto w = std::make_unique<AccessControlWrapper>(kind);
    RCAccessControl record(RCAccessControl::FullAccess);
    record.setType(RCAccessControl::Custom);
    w->setAccessControl(record);
    return w;
}

class AccessControlDetailsTest : public testing::Test {
protected:
    AccessControlDetailsTest() { rdtest::EnsureApplication(); }

    QComboBox* Choice(int row) const
    {
        return qobject_cast<QComboBox*>(controller.accessControlTableView()->cellWidget(row, 1));
    }
    std::vector<QString> Titles() const
    {
        std::vector<QString> titles;
        for (const auto& entry : controller.entries())
            titles.push_back(entry->title());
        return titles;
    }

    AccessControlDetailsCommonController controller;
};

TEST_F(AccessControlDetailsTest, APresetIsShownReadOnlyUnderItsCaption)
{
    AccessControlWrapper given(AccessControlWrapper::Outgoing);
    controller.setAccessControl(given);
    controller.window();
    EXPECT_TRUE(controller.viewOnly());
    EXPECT_EQ(controller.descriptionCaptionValue(), Text(L"IDS_ACCESS_DETAILS_CAPTION_FULLACCESS"));
    QTableWidget* table = controller.accessControlTableView();
    ASSERT_EQ(table->rowCount(), 6);
    for (int row = 0; row < 6; ++row) {
        EXPECT_EQ(table->cellWidget(row, 1), nullptr);
        EXPECT_EQ(table->item(row, 1)->text(), Text(L"IDS_ACCESS_FULLACCESS"));
        EXPECT_EQ(table->item(row, 1)->textAlignment(), Qt::AlignCenter);
    }
    const RCAccessControl before = *controller.accessControl()->accessControl();
    controller.closeDialogOK();
    EXPECT_EQ(*controller.accessControl()->accessControl(), before);
    EXPECT_EQ(controller.accessControl()->accessControlType(), 0u);
}

TEST_F(AccessControlDetailsTest, TheCaptionNamesThePresetTypes)
{
    struct Case {
        int type;
        QString caption;
    };
    const Case cases[] = {
        {1, Text(L"IDS_ACCESS_DETAILS_CAPTION_CONFIRMALL")},
        {2, Text(L"IDS_ACCESS_DETAILS_CAPTION_VIEWANDSHOW")},
        {3, Text(L"IDS_ACCESS_CONTROL_EDIT_DESCRIPTION")},
        {4, QString()},
        {0, Text(L"IDS_ACCESS_DETAILS_CAPTION_FULLACCESS")},
        // Beyond the presets the caption stays as it was.
        {11, Text(L"IDS_ACCESS_DETAILS_CAPTION_FULLACCESS")},
        {10, QString()},
    };
    for (const Case& c : cases) {
        AccessControlWrapper w(AccessControlWrapper::Incoming);
        RCAccessControl record(static_cast<RCAccessControl::AccessControlType>(c.type));
        w.setAccessControl(record);
        controller.setAccessControl(w);
        EXPECT_EQ(controller.descriptionCaptionValue(), c.caption) << c.type;
    }
}

TEST_F(AccessControlDetailsTest, AnIncomingRecordHasASeventhRowForChangingSides)
{
    const std::vector<QString> client{Text(L"IDS_ACCESS_VIEW_DESKTOP_CLIENT"),
                                      Text(L"IDS_ACCESS_REMOTECONTROL_CLIENT"),
                                      Text(L"IDS_ACCESS_FILETRANSFER_CLIENT"),
                                      Text(L"IDS_ACCESS_DISABLEINPUT_CLIENT"),
                                      Text(L"IDS_ACCESS_CONTROLREMOTERD_CLIENT"),
                                      Text(L"IDS_ACCESS_FILETRANSFERWIDGET_CLIENT")};
    controller.setAccessControl(*CustomWrapper(AccessControlWrapper::Outgoing));
    controller.window();
    EXPECT_EQ(Titles(), client);

    AccessControlDetailsCommonController server;
    server.setAccessControl(*CustomWrapper(AccessControlWrapper::Incoming));
    server.window();
    ASSERT_EQ(server.entries().size(), 7u);
    EXPECT_EQ(server.entries()[0]->title(), Text(L"IDS_ACCESS_VIEW_DESKTOP_SERVER"));
    EXPECT_EQ(server.entries()[6]->title(), Text(L"IDS_ACCESS_CHANGE_SIDES"));
    EXPECT_EQ(server.entries()[6]->possibleValues(), (QStringList{Entry::FullText(), Entry::DenyText()}));
    // The server's input row has no at-start choice.
    EXPECT_EQ(server.entries()[3]->possibleValues().size(), 3);
}

TEST_F(AccessControlDetailsTest, OkWritesTheChoicesIntoTheControllersCopyOnly)
{
    const std::unique_ptr<AccessControlWrapper> owned = CustomWrapper(AccessControlWrapper::Outgoing);
    AccessControlWrapper& given = *owned;
    given.setDisableRemoteInputAtStart(true);
    controller.setAccessControl(given);
    controller.window();
    ASSERT_FALSE(controller.viewOnly());
    EXPECT_EQ(controller.descriptionCaptionValue(), Text(L"IDS_ACCESS_CONTROL_EDIT_DESCRIPTION"));
    ASSERT_NE(Choice(3), nullptr);
    EXPECT_EQ(Choice(3)->currentText(), Entry::AtStartText());
    EXPECT_EQ(Choice(3)->count(), 4);

    Choice(3)->setCurrentIndex(1);          // input: after confirmation
    Choice(5)->setCurrentIndex(1);          // file box: denied
    Choice(1)->setCurrentIndex(2);          // remote control: denied
    controller.closeDialogOK();

    const AccessControlWrapper& edited = *controller.accessControl();
    EXPECT_EQ(edited.disableRemoteInputAccess(), 1u);
    EXPECT_FALSE(edited.isDisableRemoteInputAtStart());
    EXPECT_EQ(edited.shareMyFilesAccess(), 2u);
    EXPECT_EQ(edited.shareFilesWithMeAccess(), 2u);
    EXPECT_EQ(edited.remoteControlAccess(), 2u);
    EXPECT_EQ(edited.fileTransferAccess(), 0u);
    // The caller's wrapper is as it was.
    EXPECT_TRUE(given.isDisableRemoteInputAtStart());
    EXPECT_EQ(given.remoteControlAccess(), 0u);
}

TEST_F(AccessControlDetailsTest, TheAtStartChoiceSetsTheFlagAndAllowsTheSubject)
{
    const std::unique_ptr<AccessControlWrapper> owned = CustomWrapper(AccessControlWrapper::Outgoing);
    AccessControlWrapper& given = *owned;
    given.setDisableRemoteInputAccess(2);
    controller.setAccessControl(given);
    controller.window();
    Choice(3)->setCurrentIndex(3);
    controller.closeDialogOK();
    EXPECT_EQ(controller.accessControl()->disableRemoteInputAccess(), 0u);
    EXPECT_TRUE(controller.accessControl()->isDisableRemoteInputAtStart());
}

TEST_F(AccessControlDetailsTest, AValueNoChoiceShowsIsLeftAsItWas)
{
    // Asking for the file box is no choice of its row.
    const std::unique_ptr<AccessControlWrapper> owned = CustomWrapper(AccessControlWrapper::Outgoing);
    AccessControlWrapper& given = *owned;
    given.setShareMyFilesAccess(1);
    given.setShareFilesWithMeAccess(1);
    controller.setAccessControl(given);
    controller.window();
    EXPECT_EQ(Choice(5)->currentIndex(), -1);
    controller.closeDialogOK();
    EXPECT_EQ(controller.accessControl()->shareMyFilesAccess(), 1u);
    EXPECT_EQ(controller.accessControl()->shareFilesWithMeAccess(), 1u);
}

TEST_F(AccessControlDetailsTest, TheWindowFitsItsTableAndShortColumnsKeepTheirWidth)
{
    controller.setAccessControl(AccessControlWrapper(AccessControlWrapper::Incoming));
    QDialog* window = controller.window();
    QTableWidget* table = controller.accessControlTableView();
    // "Allowed" is short; the titles are not.
    EXPECT_EQ(table->columnWidth(1), AccessControlDetailsBaseController::kBuiltColumnWidth);
    const int titleWidth = table->fontMetrics().horizontalAdvance(Text(L"IDS_ACCESS_FILETRANSFERWIDGET_SERVER"));
    ASSERT_GT(titleWidth, AccessControlDetailsBaseController::kMinimumContentWidth);
    EXPECT_GE(table->columnWidth(0), titleWidth);

    window->move(40, 60);
    window->show();
    EXPECT_EQ(window->pos(), QPoint(40, 60));
    int rowsHeight = 0;
    for (int row = 0; row < table->rowCount(); ++row)
        rowsHeight += table->rowHeight(row);
    EXPECT_GE(table->viewport()->height(), rowsHeight);
    EXPECT_GE(table->viewport()->width(), table->columnWidth(0) + table->columnWidth(1));
    EXPECT_FALSE(table->verticalScrollBar()->isVisible());
}

} // namespace
} // namespace accesscontroldetailstest
