#include "ui/qt/account/ImageAndTextCell.h"

#include "ui/qt/kit/RDColor.h"

#include <QAbstractItemView>
#include <QCursor>
#include <QFontMetrics>
#include <QPainter>

#include <cmath>
#include <limits>

namespace rdgui {

ImageAndTextCell::ImageAndTextCell(QObject* parent) : QStyledItemDelegate(parent) {}

const QPixmap& ImageAndTextCell::leadingImage(bool drawHighlighted) const
{
    return drawHighlighted ? m_cell.highlightBuddyImage : m_cell.buddyImage;
}

const QPixmap& ImageAndTextCell::groupImageFor(bool drawHighlighted) const
{
    return drawHighlighted ? m_cell.groupHighlightImage : m_cell.groupImage;
}

QPixmap ImageAndTextCell::mouseOverArrowImage(bool drawHighlighted) const
{
    if (m_cell.arrowSuppressed)
        return {};
    // A highlighted row of a window that is not key draws as a row under the mouse.
    if ((m_cell.mouseOver && !m_cell.highlighted) || (m_cell.highlighted && !drawHighlighted))
        return m_cell.mouseOverImage;
    if (drawHighlighted)
        return m_cell.mouseOverHighlightImage;
    return {};
}

QColor ImageAndTextCell::mouseOverArrowBorderColor(bool drawHighlighted) const
{
    if (m_cell.arrowSuppressed)
        return {};
    if ((m_cell.mouseOver && !m_cell.highlighted) || (m_cell.highlighted && !drawHighlighted))
        return RDColor::colorWithName(RDColor::kBuddyListArrowBorderColor);
    if (drawHighlighted)
        return Qt::white;
    return {};
}

ImageAndTextCell::Layout ImageAndTextCell::rectListWithFrame(const QRect& frame, bool drawHighlighted) const
{
    // What is left of the row, as x, y, width and height.
    int x = frame.x() + kInset, y = frame.y(), width = frame.width() - 2 * kInset, height = frame.height();
    QRect imageFrame, groupFrame, arrowFrame;

    if (!leadingImage(drawHighlighted).isNull()) {
        // The plain picture's width also when the highlighted one is drawn.
        const int side = m_cell.buddyImage.width();
        imageFrame = QRect(x, y, side, height);
        x += side + kInset;
        width -= side + kInset;
    }
    if (!mouseOverArrowImage(drawHighlighted).isNull()) {
        arrowFrame = QRect(x + width - frame.height(), y, frame.height(), height);
        width -= frame.height();
    }
    if (!groupImageFor(drawHighlighted).isNull()) {
        const int side = m_cell.groupImage.width();
        groupFrame = QRect(x + width - side, y, side, height);
        width -= side;
        if (!m_cell.title.isEmpty()) {
            const int textWidth =
                QFontMetrics(m_cell.font).boundingRect(QRect(0, 0, width, height), Qt::AlignLeft | Qt::AlignTop, m_cell.title).width();
            // A short name pulls the group picture to just after its end.
            if (width > textWidth)
                groupFrame.translate(textWidth + kInset - width, 0);
        }
    }
    const int textHeight = textCellSize().height();
    const int labelY = y + int(std::floor((height - textHeight) / 2.0));
    Layout layout;
    layout.insert(QString::fromLatin1(kImageFrame), imageFrame);
    layout.insert(QString::fromLatin1(kGroupFrame), groupFrame);
    layout.insert(QString::fromLatin1(kLabelFrame), QRect(x, labelY, width, textHeight));
    layout.insert(QString::fromLatin1(kArrowFrame), arrowFrame);
    return layout;
}

QRect ImageAndTextCell::imageBoundsWithCellFrame(const QRect& frame) const
{
    return rectListWithFrame(frame, false).value(QString::fromLatin1(kImageFrame));
}

QRect ImageAndTextCell::textBoundsWithCellFrame(const QRect& frame) const
{
    return rectListWithFrame(frame, false).value(QString::fromLatin1(kLabelFrame));
}

QRect ImageAndTextCell::editFrameWithCellFrame(const QRect& frame) const
{
    QRect label = textBoundsWithCellFrame(frame);
    label.setWidth(frame.x() + frame.width() - label.x());
    return label;
}

QRect ImageAndTextCell::popupButtonFrameWithCellFrame(const QRect& frame)
{
    const int side = frame.height();
    const int edge = (side - kArrowButtonSide) / 2;
    return QRect(frame.x() + frame.width() - side + edge, frame.y() + edge, kArrowButtonSide, kArrowButtonSide);
}

QSize ImageAndTextCell::textCellSize() const
{
    const QFontMetrics metrics(m_cell.font);
    const QRect bounds = metrics.boundingRect(QRect(0, 0, std::numeric_limits<int>::max() / 2, metrics.height()),
                                              Qt::AlignLeft | Qt::AlignTop, m_cell.title);
    return QSize(bounds.width(), metrics.height());
}

QSize ImageAndTextCell::cellSize() const
{
    QSize size = textCellSize();
    size.rwidth() += kImageGap + (m_cell.buddyImage.isNull() ? 0 : m_cell.buddyImage.width());
    return size;
}

void ImageAndTextCell::drawImage(QPainter& painter, const QPixmap& picture, const QRect& frame, const QRect& cellFrame)
{
    // Centred in the cell's height, rounded down the way a flipped view rounds it.
    const int bottom = frame.y() + int(std::ceil((cellFrame.height() + picture.height()) / 2.0));
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setOpacity(1.0);
    painter.drawPixmap(QPoint(frame.x(), bottom - picture.height()), picture);
    painter.restore();
}

void ImageAndTextCell::drawWithFrame(QPainter& painter, const QRect& frame, int viewWidth, bool keyWindow,
                                     const QPoint& pointer) const
{
    const bool highlighted = drawHighlightedForWindow(keyWindow);
    const Layout layout = rectListWithFrame(frame, highlighted);
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (m_cell.mouseOver && !m_cell.highlighted) {
        const QRect row(0, frame.y(), viewWidth, frame.height());
        painter.fillRect(row, RDColor::colorWithName(RDColor::kBuddyListMouseOverFillColor));
        painter.setPen(RDColor::colorWithName(RDColor::kBuddyListMouseOverBorderColor));
        painter.drawRect(row.adjusted(0, 0, -1, -1));
    }
    const QPixmap arrow = mouseOverArrowImage(highlighted);
    if (!arrow.isNull()) {
        const QRect button = popupButtonFrameWithCellFrame(frame);
        if (button.contains(pointer)) {
            painter.setPen(mouseOverArrowBorderColor(highlighted));
            painter.drawRect(button.adjusted(0, 0, -1, -1));
        }
        painter.drawPixmap(QPoint(frame.x() + frame.width() - arrow.width(), frame.y()), arrow);
    }
    if (const QPixmap& leading = leadingImage(highlighted); !leading.isNull())
        drawImage(painter, leading, layout.value(QString::fromLatin1(kImageFrame)), frame);
    if (const QPixmap& group = groupImageFor(highlighted); isGroupCell() && !group.isNull())
        drawImage(painter, group, layout.value(QString::fromLatin1(kGroupFrame)), frame);
    painter.setFont(m_cell.font);
    if (highlighted)
        painter.setPen(Qt::white);
    else
        painter.setPen(RDColor::colorWithName(QStringLiteral("RDColorTextColor")));
    const QRect label = layout.value(QString::fromLatin1(kLabelFrame));
    painter.drawText(label, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     QFontMetrics(m_cell.font).elidedText(m_cell.title, Qt::ElideRight, label.width()));
    painter.restore();
}

std::unique_ptr<ImageAndTextCell> ImageAndTextCell::copy() const
{
    std::unique_ptr<ImageAndTextCell> cell(new ImageAndTextCell(m_cell));
    cell->m_rowHeight = m_rowHeight;
    return cell;
}

void ImageAndTextCell::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The row's own values over this cell's pictures and flags.
    ImageAndTextCell row(m_cell);
    row.setTitle(index.data(Qt::DisplayRole).toString());
    row.setBuddyImage(index.data(Qt::DecorationRole).value<QPixmap>());
    row.setHighlightBuddyImage(index.data(Qt::DecorationRole).value<QPixmap>());
    row.setHighlighted(option.state & QStyle::State_Selected);
    row.setMouseOver(option.state & QStyle::State_MouseOver);
    const QVariant font = index.data(Qt::FontRole);
    row.setFont(font.isValid() ? font.value<QFont>() : option.font);
    const bool keyWindow = option.state & QStyle::State_Active;

    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    const QWidget* surface = view ? view->viewport() : option.widget;
    const int viewWidth = surface ? surface->width() : option.rect.right() + 1;
    const QPoint pointer = surface ? surface->mapFromGlobal(QCursor::pos()) : QPoint(-1, -1);
    if (row.isHighlighted()) {
        const QColor selection = keyWindow ? option.palette.color(QPalette::Active, QPalette::Highlight)
                                           : option.palette.color(QPalette::Inactive, QPalette::Highlight);
        painter->fillRect(QRect(0, option.rect.y(), viewWidth, option.rect.height()), selection);
    }
    row.drawWithFrame(*painter, option.rect, viewWidth, keyWindow, pointer);
}

QSize ImageAndTextCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    ImageAndTextCell row(m_cell);
    row.setTitle(index.data(Qt::DisplayRole).toString());
    row.setBuddyImage(index.data(Qt::DecorationRole).value<QPixmap>());
    const QVariant font = index.data(Qt::FontRole);
    row.setFont(font.isValid() ? font.value<QFont>() : option.font);
    QSize size = row.cellSize();
    size.rwidth() += 2 * kInset;
    if (m_rowHeight > 0)
        size.setHeight(m_rowHeight);
    return size;
}

} // namespace rdgui
