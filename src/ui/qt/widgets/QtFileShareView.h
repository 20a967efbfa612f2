// The file box's content in the side panel: the list of shared files (a row of 255 x 34 points
// each, up to four rows shown in full and five with a scroll bar beyond), the add-files button
// with its menu, and the drop target for files dragged from the desktop (text/uri-list). Main
// thread only; it reaches the widget weakly.
#pragma once

#include "ui/widgets/CRDWidgetFileShare.h"

#include <QStringList>
#include <QWidget>

#include <memory>

class QLabel;
class QListWidget;
class QMenu;
class QMimeData;
class QToolButton;

namespace rdgui {

class RDWidgetFileInfoContainer;

// One row: the file's icon, name, progress and information line, and its menu button.
class QtFileShareRow : public QWidget {
    Q_OBJECT
public:
    explicit QtFileShareRow(std::shared_ptr<RDWidgetFileInfoContainer> item, QWidget* parent = nullptr);
    ~QtFileShareRow() override;

    const std::shared_ptr<RDWidgetFileInfoContainer>& item() const { return m_item; }
    QLabel* nameLabel() const { return m_name; }
    QLabel* loadLabel() const { return m_load; }
    QLabel* infoLabel() const { return m_info; }
    QToolButton* menuButton() const { return m_menuButton; }
    // The row's menu as it is shown now: the commands the file's options offer.
    void fillMenu(QMenu& menu);

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void showValues(uint32_t properties);

    const std::shared_ptr<RDWidgetFileInfoContainer> m_item;
    QLabel* m_icon;
    QLabel* m_name;
    QLabel* m_load;
    QLabel* m_info;
    QToolButton* m_menuButton;
};

class QtFileShareView : public QWidget, public IFileShareView {
    Q_OBJECT
public:
    static constexpr int kItemWidth = 255;
    static constexpr int kItemHeight = 34;
    static constexpr int kMaxFullRows = 4;
    static constexpr int kScrollingRows = 5;

    explicit QtFileShareView(std::weak_ptr<CRDWidgetFileShare> widget, QWidget* parent = nullptr);
    ~QtFileShareView() override;

    // Rows shown for so many files: all of up to four, five beyond.
    static int VisibleRows(int files) { return files <= kMaxFullRows ? files : kScrollingRows; }
    // The local files of a drop, in precomposed form; empty when it holds no file URL.
    static QStringList DroppedPaths(const QMimeData& data);

    // IFileShareView
    void AddItem(const std::shared_ptr<RDWidgetFileInfoContainer>& item) override;
    void RemoveItem(uint32_t fileId) override;
    void SetCanShare(bool canShare) override;

    bool dropAllowed() const { return m_dropAllowed; }
    QListWidget* list() const { return m_list; }
    QToolButton* addButton() const { return m_add; }
    QtFileShareRow* row(int index) const;
    // The add-files menu as it is shown now.
    void fillAddMenu(QMenu& menu);
    // How often the list's height changed.
    int heightChanges() const { return m_heightChanges; }

    QSize sizeHint() const override;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void updateListHeight();

    const std::weak_ptr<CRDWidgetFileShare> m_widget;
    QListWidget* m_list;
    QToolButton* m_add;
    QMenu* m_addMenu;
    bool m_dropAllowed = false;
    int m_listHeight = -1;
    int m_heightChanges = 0;
};

} // namespace rdgui
