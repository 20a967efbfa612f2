// Draws one row of the computers-and-contacts list: the buddy's picture, the name, a group
// picture after the name, and, under the mouse, a highlighted row with an arrow button at the
// right end. The layout is computed once per drawing as named frames, so that drawing, editing
// and hit-testing share one geometry. The list view uses it as its item delegate; the row's name
// and picture come from the model (display and decoration roles).
#pragma once

#include <QColor>
#include <QMap>
#include <QPixmap>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStyledItemDelegate>

#include <memory>

class QPainter;

namespace rdgui {

class ImageAndTextCell : public QStyledItemDelegate {
public:
    static constexpr const char* kImageFrame = "imageFrame";
    static constexpr const char* kGroupFrame = "groupFrame";
    static constexpr const char* kLabelFrame = "labelFrame";
    static constexpr const char* kArrowFrame = "arrowFrame";
    // Room kept free left and right of the row, and between the picture and the name, or the
    // name and the group picture.
    static constexpr int kInset = 5;
    static constexpr int kArrowButtonSide = 16;
    // Added to the text's own width by cellSize.
    static constexpr int kImageGap = 3;

    // Every frame under its key; an absent part has the zero rectangle.
    using Layout = QMap<QString, QRect>;

    explicit ImageAndTextCell(QObject* parent = nullptr);

    // The pictures and flags; a null picture is an absent one.
    const QPixmap& buddyImage() const { return m_cell.buddyImage; }
    void setBuddyImage(const QPixmap& image) { m_cell.buddyImage = image; }
    const QPixmap& highlightBuddyImage() const { return m_cell.highlightBuddyImage; }
    void setHighlightBuddyImage(const QPixmap& image) { m_cell.highlightBuddyImage = image; }
    const QPixmap& groupImage() const { return m_cell.groupImage; }
    void setGroupImage(const QPixmap& image) { m_cell.groupImage = image; }
    const QPixmap& groupHighlightImage() const { return m_cell.groupHighlightImage; }
    void setGroupHighlightImage(const QPixmap& image) { m_cell.groupHighlightImage = image; }
    const QPixmap& mouseOverImage() const { return m_cell.mouseOverImage; }
    void setMouseOverImage(const QPixmap& image) { m_cell.mouseOverImage = image; }
    const QPixmap& mouseOverHighlightImage() const { return m_cell.mouseOverHighlightImage; }
    void setMouseOverHighlightImage(const QPixmap& image) { m_cell.mouseOverHighlightImage = image; }
    bool arrowSuppressed() const { return m_cell.arrowSuppressed; }
    void setArrowSuppressed(bool suppressed) { m_cell.arrowSuppressed = suppressed; }
    bool mouseOver() const { return m_cell.mouseOver; }
    void setMouseOver(bool over) { m_cell.mouseOver = over; }
    // The row's state as the view draws it; set per row before a drawing.
    bool isHighlighted() const { return m_cell.highlighted; }
    void setHighlighted(bool highlighted) { m_cell.highlighted = highlighted; }
    const QString& title() const { return m_cell.title; }
    void setTitle(const QString& title) { m_cell.title = title; }
    const QFont& font() const { return m_cell.font; }
    void setFont(const QFont& font) { m_cell.font = font; }

    Layout rectListWithFrame(const QRect& frame, bool drawHighlighted) const;
    QRect imageBoundsWithCellFrame(const QRect& frame) const;
    QRect textBoundsWithCellFrame(const QRect& frame) const;
    // Where a name is edited: the label frame reaching the cell's right edge.
    QRect editFrameWithCellFrame(const QRect& frame) const;
    // The arrow button: a 16-pixel square centred in the rightmost square of the cell.
    static QRect popupButtonFrameWithCellFrame(const QRect& frame);

    // Highlighted and the window is the key window.
    bool drawHighlightedForWindow(bool keyWindow) const { return m_cell.highlighted && keyWindow; }
    const QPixmap& leadingImage(bool drawHighlighted) const;
    const QPixmap& groupImageFor(bool drawHighlighted) const;
    // A null picture and an invalid colour when the row has no arrow.
    QPixmap mouseOverArrowImage(bool drawHighlighted) const;
    QColor mouseOverArrowBorderColor(bool drawHighlighted) const;
    bool isGroupCell() const { return m_cell.buddyImage.isNull() && !m_cell.title.isEmpty(); }
    // The text's own size, and the cell's: wider by the gap and the buddy picture.
    QSize textCellSize() const;
    QSize cellSize() const;

    // Draws the row into the cell frame; `viewWidth` is the width the mouse-over background spans,
    // `pointer` the mouse pointer in the same coordinates (the button frame shows while it is
    // inside the button).
    void drawWithFrame(QPainter& painter, const QRect& frame, int viewWidth, bool keyWindow, const QPoint& pointer) const;

    // The same pictures and flags.
    std::unique_ptr<ImageAndTextCell> copy() const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The row height the view asks for; 0 leaves it to the text.
    void setRowHeight(int height) { m_rowHeight = height; }

private:
    struct Cell {
        QPixmap buddyImage;
        QPixmap highlightBuddyImage;
        QPixmap groupImage;
        QPixmap groupHighlightImage;
        QPixmap mouseOverImage;
        QPixmap mouseOverHighlightImage;
        bool arrowSuppressed = false;
        bool mouseOver = false;
        bool highlighted = false;
        QString title;
        QFont font;
    };
    explicit ImageAndTextCell(const Cell& cell) : m_cell(cell) {}
    static void drawImage(QPainter& painter, const QPixmap& picture, const QRect& frame, const QRect& cellFrame);

    Cell m_cell;
    int m_rowHeight = 0;
};

} // namespace rdgui
