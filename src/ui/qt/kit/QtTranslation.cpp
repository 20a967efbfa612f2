#include "ui/qt/kit/QtTranslation.h"

#include "ui/kit/RDFoundation.h"
#include "ui/qt/kit/QtStringConversion.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabBar>
#include <QTableWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QWidget>

namespace rdgui {
namespace {

template <class Get, class Set>
void TranslateText(Get get, Set set)
{
    const QString text = get();
    if (text.isEmpty())
        return;
    const QString translated = TLN(text);
    if (translated != text)
        set(translated);
}

void TranslateActionStrings(QAction& action)
{
    TranslateText([&] { return action.text(); }, [&](const QString& t) { action.setText(t); });
    TranslateText([&] { return action.toolTip(); }, [&](const QString& t) { action.setToolTip(t); });
    if (QMenu* submenu = action.menu())
        translateMenuStrings(*submenu);
}

void TranslateHeaderStrings(QAbstractItemModel& model, Qt::Orientation orientation, int count)
{
    for (int i = 0; i < count; ++i)
        TranslateText([&] { return model.headerData(i, orientation).toString(); },
                  [&](const QString& t) { model.setHeaderData(i, orientation, t); });
}

// One widget, without the widgets below it.
void TranslateOneWidget(QWidget& widget)
{
    if (auto* label = qobject_cast<QLabel*>(&widget)) {
        TranslateText([&] { return label->text(); }, [&](const QString& t) { label->setText(t); });
    } else if (auto* edit = qobject_cast<QLineEdit*>(&widget)) {
        TranslateText([&] { return edit->text(); }, [&](const QString& t) { edit->setText(t); });
        TranslateText([&] { return edit->placeholderText(); }, [&](const QString& t) { edit->setPlaceholderText(t); });
    } else if (auto* button = qobject_cast<QAbstractButton*>(&widget)) {
        TranslateText([&] { return button->text(); }, [&](const QString& t) { button->setText(t); });
    } else if (auto* box = qobject_cast<QGroupBox*>(&widget)) {
        TranslateText([&] { return box->title(); }, [&](const QString& t) { box->setTitle(t); });
    } else if (auto* combo = qobject_cast<QComboBox*>(&widget)) {
        for (int i = 0; i < combo->count(); ++i)
            TranslateText([&] { return combo->itemText(i); }, [&](const QString& t) { combo->setItemText(i, t); });
    } else if (auto* tabs = qobject_cast<QTabBar*>(&widget)) {
        translateSegmentedControlStrings(*tabs);
    } else if (auto* table = qobject_cast<QTableWidget*>(&widget)) {
        TranslateHeaderStrings(*table->model(), Qt::Horizontal, table->columnCount());
    } else if (auto* tree = qobject_cast<QTreeWidget*>(&widget)) {
        TranslateHeaderStrings(*tree->model(), Qt::Horizontal, tree->columnCount());
    } else if (auto* toolbar = qobject_cast<QToolBar*>(&widget)) {
        for (QAction* action : toolbar->actions())
            TranslateActionStrings(*action);
    }
    // A pop-up's menu need not be the button's child.
    if (auto* push = qobject_cast<QPushButton*>(&widget); push && push->menu())
        translateMenuStrings(*push->menu());
    if (auto* tool = qobject_cast<QToolButton*>(&widget); tool && tool->menu())
        translateMenuStrings(*tool->menu());
    // A tool tip is replaced only by a text that differs (Translate's rule).
    TranslateText([&] { return widget.toolTip(); }, [&](const QString& t) { widget.setToolTip(t); });
    if (widget.isWindow())
        TranslateText([&] { return widget.windowTitle(); }, [&](const QString& t) { widget.setWindowTitle(t); });
}

} // namespace

QString TLN(const QString& text) { return stringWithWString(rdgui::TLN(wstringFrom(text))); }

void translateViewStrings(QWidget& view)
{
    TranslateOneWidget(view);
    for (QWidget* child : view.findChildren<QWidget*>()) {
        // A menu of a button (a pop-up) is translated as a menu, titles and submenus with it.
        if (auto* menu = qobject_cast<QMenu*>(child))
            translateMenuStrings(*menu);
        else
            TranslateOneWidget(*child);
    }
}

void translateMenuStrings(QMenu& menu)
{
    TranslateText([&] { return menu.title(); }, [&](const QString& t) { menu.setTitle(t); });
    for (QAction* action : menu.actions())
        TranslateActionStrings(*action);
}

void translateToolbarStrings(QToolBar& toolbar)
{
    for (QAction* action : toolbar.actions())
        TranslateActionStrings(*action);
    for (QWidget* child : toolbar.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        translateViewStrings(*child);
}

void translateSegmentedControlStrings(QTabBar& segments)
{
    for (int i = 0; i < segments.count(); ++i) {
        TranslateText([&] { return segments.tabText(i); }, [&](const QString& t) { segments.setTabText(i, t); });
        TranslateText([&] { return segments.tabToolTip(i); }, [&](const QString& t) { segments.setTabToolTip(i, t); });
    }
}

} // namespace rdgui
