// Translating a widget tree: every text that is a string-table key becomes its text, plain text
// stays, and menus of pop-ups are translated with their submenus.
#include "ui/qt/TestApplication.h"
#include "ui/qt/kit/QtTranslation.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

namespace qttranslationtest {
namespace {

const QString kKey = QStringLiteral("IDS_OK");
const QString kText = QStringLiteral("OK");

TEST(QtTranslationTest, KeysInTheTreeAreTranslatedAndPlainTextIsKept)
{
    rdtest::EnsureApplication();
    QWidget window;
    window.setWindowTitle(kKey);
    auto* layout = new QVBoxLayout(&window);
    auto* keyLabel = new QLabel(kKey);
    auto* plainLabel = new QLabel(QStringLiteral("Partner ID"));
    plainLabel->setToolTip(QStringLiteral("Type the ID"));
    auto* edit = new QLineEdit;
    edit->setPlaceholderText(kKey);
    auto* group = new QGroupBox(kKey);
    auto* inGroup = new QPushButton(kKey, group);
    inGroup->setToolTip(kKey);
    auto* combo = new QComboBox;
    combo->addItems({kKey, QStringLiteral("plain")});
    auto* tabs = new QTabWidget;
    tabs->addTab(new QLabel(kKey), kKey);
    auto* table = new QTableWidget(1, 2);
    table->setHorizontalHeaderLabels({kKey, QStringLiteral("Name")});
    auto* popup = new QPushButton(QStringLiteral("More"));
    auto* menu = new QMenu(kKey);
    menu->addAction(kKey);
    menu->addMenu(QStringLiteral("Sub"))->addAction(kKey);
    popup->setMenu(menu);
    for (QWidget* widget : {static_cast<QWidget*>(keyLabel), static_cast<QWidget*>(plainLabel), static_cast<QWidget*>(edit),
                            static_cast<QWidget*>(group), static_cast<QWidget*>(combo), static_cast<QWidget*>(tabs),
                            static_cast<QWidget*>(table), static_cast<QWidget*>(popup)})
        layout->addWidget(widget);

    rdgui::translateViewStrings(window);

    EXPECT_EQ(window.windowTitle(), kText);
    EXPECT_EQ(keyLabel->text(), kText);
    EXPECT_EQ(plainLabel->text(), QStringLiteral("Partner ID"));
    EXPECT_EQ(plainLabel->toolTip(), QStringLiteral("Type the ID"));
    EXPECT_TRUE(keyLabel->toolTip().isEmpty()) << "no tool tip stays none";
    EXPECT_EQ(edit->placeholderText(), kText);
    EXPECT_EQ(group->title(), kText);
    EXPECT_EQ(inGroup->text(), kText);
    EXPECT_EQ(inGroup->toolTip(), kText);
    EXPECT_EQ(combo->itemText(0), kText);
    EXPECT_EQ(combo->itemText(1), QStringLiteral("plain"));
    EXPECT_EQ(tabs->tabText(0), kText);
    EXPECT_EQ(static_cast<QLabel*>(tabs->widget(0))->text(), kText);
    EXPECT_EQ(table->horizontalHeaderItem(0)->text(), kText);
    EXPECT_EQ(table->horizontalHeaderItem(1)->text(), QStringLiteral("Name"));
    EXPECT_EQ(menu->title(), kText);
    EXPECT_EQ(menu->actions().at(0)->text(), kText);
    EXPECT_EQ(menu->actions().at(1)->menu()->actions().at(0)->text(), kText);
    delete menu;
}

} // namespace
} // namespace qttranslationtest
