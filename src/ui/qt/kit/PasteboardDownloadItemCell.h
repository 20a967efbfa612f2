// Draws one row of the clipboard file download window: the item's icon, its title, its progress
// bar, a cancel button and its progress text; and turns a click on the cancel button (pressed and
// released on it) into a cancel request for the row's item. The window's list model gives each
// row's item under kItemRole.
#pragma once

#include <QModelIndex>
#include <QPersistentModelIndex>
#include <QRect>
#include <QStyledItemDelegate>

#include <memory>

namespace rddatatransceiver {
class PasteboardDownloadItem;
}

namespace rdgui {

class PasteboardDownloadItemCell : public QStyledItemDelegate {
    Q_OBJECT
public:
    // The row's item: a std::shared_ptr<PasteboardDownloadItem> in a QVariant.
    static constexpr int kItemRole = Qt::UserRole + 1;
    static constexpr int kRowHeight = 64;

    struct Layout {
        QRect image;
        QRect title;
        QRect progress;
        QRect cancelButton;
        QRect subtitle;
    };
    // The parts of a row in the cell's frame, for a title of that size; the subtitle's rectangle
    // is empty without a subtitle.
    static Layout LayoutFor(const QRect& frame, const QSize& titleSize, bool hasSubtitle, int subtitleHeight);
    static QFont TitleFont();
    static QFont SubtitleFont();
    // The layout of a row as the cell draws it.
    static Layout LayoutOf(const QRect& frame, const rddatatransceiver::PasteboardDownloadItem& item);
    // Text from the partner as a row shows it: no control, direction or zero-width characters.
    static QString Shown(const QString& text);

    explicit PasteboardDownloadItemCell(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // Whether the row's cancel button is drawn pressed.
    bool IsHighlighted(const QModelIndex& index) const { return m_tracking.isValid() && m_tracking == index && m_highlighted; }

signals:
    void didCancelForItem(std::shared_ptr<rddatatransceiver::PasteboardDownloadItem> item);

private:
    // The row the mouse went down in, and its frame then.
    QPersistentModelIndex m_tracking;
    QRect m_trackingRect;
    bool m_highlighted = false;
};

} // namespace rdgui

Q_DECLARE_METATYPE(std::shared_ptr<rddatatransceiver::PasteboardDownloadItem>)
