#include "ui/qt/kit/RDButtonCells.h"

#include "ui/qt/kit/RDThreeImageMouseOverButton.h"

#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace rdgui {

namespace {

constexpr int kTitleFlags = Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop;
constexpr int kTitleGap = 4;

} // namespace

QRect RDMultiLineButtonCell::TitleRect(const QRect& frame) const
{
    QStyleOptionButton option;
    initStyleOption(&option);
    return style()->subElementRect(QStyle::SE_PushButtonContents, &option, this).intersected(frame);
}

int RDMultiLineButtonCell::heightForWidth(int width) const
{
    const QRect title = TitleRect(QRect(0, 0, width, 10000));
    const int margins = width - title.width();
    return fontMetrics().boundingRect(QRect(0, 0, title.width(), 10000), kTitleFlags | Qt::AlignHCenter, text()).height() +
           margins;
}

QSize RDMultiLineButtonCell::sizeHint() const
{
    const QSize single = QPushButton::sizeHint();
    return {single.width(), std::max(single.height(), heightForWidth(single.width()))};
}

void RDMultiLineButtonCell::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // The bevel without the title, which goes over it wrapped.
    option.text.clear();
    painter.drawControl(QStyle::CE_PushButton, option);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    painter.drawText(TitleRect(rect()), kTitleFlags | Qt::AlignHCenter, text());
}

QRect RDTopAlignedSwitchButtonCell::indicatorRect() const
{
    QStyleOptionButton option;
    initStyleOption(&option);
    QRect box = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this);
    box.moveTopLeft(QPoint(0, 0));
    return box;
}

QRect RDTopAlignedSwitchButtonCell::titleRect() const
{
    const QRect box = indicatorRect();
    const int left = box.width() + kTitleGap;
    return {left, 0, std::max(0, width() - left), height()};
}

int RDTopAlignedSwitchButtonCell::heightForWidth(int width) const
{
    const int left = indicatorRect().width() + kTitleGap;
    const int title = fontMetrics().boundingRect(QRect(0, 0, std::max(1, width - left), 10000), kTitleFlags, text()).height();
    return std::max(indicatorRect().height(), title);
}

QSize RDTopAlignedSwitchButtonCell::sizeHint() const
{
    const QSize single = QCheckBox::sizeHint();
    return {single.width(), std::max(single.height(), heightForWidth(single.width()))};
}

void RDTopAlignedSwitchButtonCell::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.rect = indicatorRect();
    painter.drawPrimitive(QStyle::PE_IndicatorCheckBox, option);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.drawText(titleRect(), kTitleFlags, text());
}

bool RDTopAlignedSwitchButtonCell::hitButton(const QPoint& position) const { return rect().contains(position); }

RDVerticalCenterTextFieldCell::RDVerticalCenterTextFieldCell(const QString& text, QWidget* parent)
    : QLabel(text, parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
}

QRect RDVerticalCenterTextFieldCell::drawingRect() const
{
    const QRect bounds = contentsRect();
    const int textHeight =
        fontMetrics().boundingRect(QRect(0, 0, bounds.width(), 10000), Qt::TextWordWrap, text()).height();
    return VerticallyCentredTextRect(QRectF(bounds), textHeight, false).toAlignedRect();
}

void RDVerticalCenterTextFieldCell::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.drawText(drawingRect(), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text());
}

} // namespace rdgui
