// The items of a remote-control window's toolbar: a segmented control over an item's models, a
// text bound to a model property, and a spacer of a fixed width. Each carries the toolbar item's
// identifier as its object name. Main thread only.
#pragma once

#include "ui/qt/kit/RDSegmentedControl.h"

#include <QLabel>
#include <QMenu>
#include <QPointer>

class QAction;

namespace rdgui {

class RDToolbarSegmentedItem : public RDSegmentedControl {
    Q_OBJECT

public:
    // The segments of the models, labels and indicators shown; a single segment shows only its
    // icon. The widest the item gets is its size with everything shown.
    RDToolbarSegmentedItem(const QString& identifier, Parameters models, IconForImage icons, QWidget* parent = nullptr);
    ~RDToolbarSegmentedItem() override;

    // The text-only form of the item: the first segment's tooltip and tag, with its menu as
    // submenu.
    QAction* menuFormRepresentation() const { return m_menuForm.get(); }
    QMenu* menuFormSubmenu() const { return m_menuFormSubmenu.data(); }
    int position() const;
    int visibilityPriority() const { return m_visibilityPriority; }
    // The item's size with labels and indicators shown.
    QSize maximumItemSize() const { return m_maximumSize; }

private:
    std::unique_ptr<QAction> m_menuForm;
    QPointer<QMenu> m_menuFormSubmenu;
    QSize m_maximumSize;
    int m_visibilityPriority = 0;
};

class RDToolbarLabelItem : public QLabel {
    Q_OBJECT

public:
    static constexpr int kMaximumWidth = 300;
    // The width of a ten-digit ID with its group spaces.
    static constexpr const char* kSampleText = "1 234 567 890";

    RDToolbarLabelItem(const QString& identifier, const RDToolbarItemParameter& model, QWidget* parent = nullptr);
    ~RDToolbarLabelItem() override;

    // The bound text; a longer one than the maximum width is cut at the tail.
    void setBoundText(const QString& text);
    const QString& boundText() const { return m_text; }
    QAction* menuFormRepresentation() const { return m_menuForm.get(); }

private:
    QString m_text;
    std::unique_ptr<QAction> m_menuForm;
};

// Without a "width" in the model's type-specific information the item has no view of its width.
class RDToolbarSpacerItem : public QWidget {
    Q_OBJECT

public:
    RDToolbarSpacerItem(const QString& identifier, const RDToolbarItemParameter& model, QWidget* parent = nullptr);
    bool hasView() const { return m_hasView; }
    int tag() const { return m_tag; }
    void setTag(int tag) { m_tag = tag; }

private:
    bool m_hasView = false;
    int m_tag = 0;
};

} // namespace rdgui
