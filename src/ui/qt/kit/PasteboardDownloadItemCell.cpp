#include "ui/qt/kit/PasteboardDownloadItemCell.h"

#include "clipboard/PasteboardDownloadItem.h"
#include "ui/qt/kit/QtStringConversion.h"
#include "ui/qt/kit/ThemeIcons.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QIcon>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionProgressBar>
#include <QToolTip>

#include <algorithm>

namespace rdgui {

namespace {

// Points of the row's parts, as the row's layout places them.
constexpr int kImageX = 10, kImageTop = 13, kImageSide = 32;
constexpr int kTitleX = 59, kTitleTop = 6, kRightMargin = 31;
constexpr int kProgressTop = 29, kProgressHeight = 12;
constexpr int kButtonGap = 5, kButtonBelowTitle = 6, kButtonSide = 17;
constexpr int kSubtitleFromBottom = 21;

using ItemPtr = std::shared_ptr<rddatatransceiver::PasteboardDownloadItem>;

ItemPtr ItemOf(const QModelIndex& index)
{
    return index.data(PasteboardDownloadItemCell::kItemRole).value<ItemPtr>();
}

QIcon ImageOf(const rddatatransceiver::PasteboardDownloadItem& item)
{
    const std::optional<std::string> extension = item.ImageExtension();
    QIcon icon;
    if (extension && item.RootIsFolder())
        icon = ThemeIcon("folder");
    else if (extension && !extension->empty()) {
        const QMimeType type = QMimeDatabase().mimeTypeForFile(
            QStringLiteral("file.") + QString::fromStdString(*extension), QMimeDatabase::MatchExtension);
        icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
    }
    return icon.isNull() ? ThemeIcon("text-x-generic") : icon;
}

QPoint PointOf(const QEvent* event)
{
    return static_cast<const QMouseEvent*>(event)->position().toPoint();
}

} // namespace

PasteboardDownloadItemCell::PasteboardDownloadItemCell(QObject* parent) : QStyledItemDelegate(parent) {}

QFont PasteboardDownloadItemCell::TitleFont()
{
    QFont font = QApplication::font();
    font.setPointSizeF(std::max(6.0, font.pointSizeF() - 1));
    return font;
}

QFont PasteboardDownloadItemCell::SubtitleFont()
{
    QFont font = QApplication::font();
    font.setPointSizeF(std::max(6.0, font.pointSizeF() - 2));
    return font;
}

QString PasteboardDownloadItemCell::Shown(const QString& text)
{
    QString shown;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool direction = (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0x200E || u == 0x200F;
        const bool zeroWidth = (u >= 0x200B && u <= 0x200D) || u == 0xFEFF || u == 0x2060;
        if (!direction && !zeroWidth && c.category() != QChar::Other_Control)
            shown += c;
    }
    return shown;
}

PasteboardDownloadItemCell::Layout PasteboardDownloadItemCell::LayoutFor(const QRect& frame, const QSize& titleSize,
                                                                         bool hasSubtitle, int subtitleHeight)
{
    const int x = frame.x(), y = frame.y(), w = frame.width(), h = frame.height();
    Layout layout;
    layout.image = QRect(kImageX, y + kImageTop, kImageSide, kImageSide);
    const int titleWidth = std::min(titleSize.width(), std::max(0, x + w - kTitleX - kRightMargin));
    layout.title = QRect(kTitleX, y + kTitleTop, titleWidth, titleSize.height());
    layout.progress = QRect(kTitleX, y + kProgressTop, std::max(0, w - kTitleX - kRightMargin), kProgressHeight);
    layout.cancelButton = QRect(layout.progress.x() + layout.progress.width() + kButtonGap,
                                layout.title.y() + layout.title.height() + kButtonBelowTitle, kButtonSide, kButtonSide);
    if (hasSubtitle)
        layout.subtitle = QRect(kTitleX, y + h - kSubtitleFromBottom, titleWidth, subtitleHeight);
    return layout;
}

PasteboardDownloadItemCell::Layout PasteboardDownloadItemCell::LayoutOf(const QRect& frame,
                                                                        const rddatatransceiver::PasteboardDownloadItem& item)
{
    const QFontMetrics title(TitleFont()), subtitle(SubtitleFont());
    const QString text = Shown(stringWithWString(item.Title()));
    const bool hasSubtitle = !item.Subtitle().empty();
        // A pixel more than the advance: elision at the exact width can cut the last glyph.
    return LayoutFor(frame, QSize(title.horizontalAdvance(text) + 1, title.height()), hasSubtitle, subtitle.height());
}

void PasteboardDownloadItemCell::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const ItemPtr item = ItemOf(index);
    if (!item)
        return;
    const Layout layout = LayoutOf(option.rect, *item);
    painter->save();
    const QPalette& palette = option.palette;
    if (!layout.image.isEmpty())
        ImageOf(*item).paint(painter, layout.image);
    if (!layout.title.isEmpty()) {
        painter->setFont(TitleFont());
        painter->setPen(palette.color(QPalette::Text));
        const QString title = QFontMetrics(TitleFont()).elidedText(Shown(stringWithWString(item->Title())), Qt::ElideMiddle,
                                                                   layout.title.width());
        painter->drawText(layout.title, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title);
    }
    if (!layout.progress.isEmpty()) {
        QStyleOptionProgressBar bar;
        bar.rect = layout.progress;
        bar.palette = palette;
        bar.state = QStyle::State_Enabled | QStyle::State_Horizontal;
        bar.minimum = 0;
        bar.maximum = 1000;
        bar.progress = int(std::clamp(item->Progress(), 0.0f, 1.0f) * 1000.0f);
        bar.textVisible = false;
        QApplication::style()->drawControl(QStyle::CE_ProgressBar, &bar, painter);
    }
    if (!layout.cancelButton.isEmpty()) {
        const QIcon icon = ThemeIcon("process-stop");
        icon.paint(painter, layout.cancelButton, Qt::AlignCenter, IsHighlighted(index) ? QIcon::Active : QIcon::Normal);
        if (IsHighlighted(index)) {
            painter->setPen(Qt::NoPen);
            QColor shade = palette.color(QPalette::Highlight);
            shade.setAlpha(90);
            painter->setBrush(shade);
            painter->drawEllipse(layout.cancelButton);
        }
    }
    if (!layout.subtitle.isEmpty()) {
        painter->setFont(SubtitleFont());
        painter->setPen(palette.color(QPalette::PlaceholderText));
        const QString subtitle = QFontMetrics(SubtitleFont()).elidedText(Shown(stringWithWString(item->Subtitle())),
                                                                         Qt::ElideMiddle, layout.subtitle.width());
        painter->drawText(layout.subtitle, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, subtitle);
    }
    painter->restore();
}

QSize PasteboardDownloadItemCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    return QSize(std::max(option.rect.width(), 360), kRowHeight);
}

bool PasteboardDownloadItemCell::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                             const QModelIndex& index)
{
    const auto repaint = [&] {
        if (auto* view = qobject_cast<QAbstractItemView*>(parent()))
            view->viewport()->update();
    };
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        const ItemPtr item = ItemOf(index);
        if (!item || static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton)
            return false;
        m_tracking = index;
        m_trackingRect = option.rect;
        // Only a press on the button highlights it; a press elsewhere in the row starts nothing.
        m_highlighted = LayoutOf(m_trackingRect, *item).cancelButton.contains(PointOf(event));
        repaint();
        return m_highlighted;
    }
    case QEvent::MouseMove:
        return m_tracking.isValid();
    case QEvent::MouseButtonRelease: {
        if (!m_tracking.isValid())
            return false;
        const QPersistentModelIndex tracked = m_tracking;
        const bool wasHighlighted = m_highlighted;
        m_tracking = QPersistentModelIndex();
        m_highlighted = false;
        repaint();
        const ItemPtr item = ItemOf(tracked);
        if (wasHighlighted && item && LayoutOf(m_trackingRect, *item).cancelButton.contains(PointOf(event)))
            emit didCancelForItem(item);
        return wasHighlighted;
    }
    default:
        return false;
    }
}

bool PasteboardDownloadItemCell::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                           const QModelIndex& index)
{
    const ItemPtr item = ItemOf(index);
    if (event && event->type() == QEvent::ToolTip && item && LayoutOf(option.rect, *item).cancelButton.contains(event->pos())) {
        QToolTip::showText(event->globalPos(), tr("Stop this download and move what has arrived to the trash."), view);
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

} // namespace rdgui
