#include "ui/qt/account/BuddyWindowStatusButton.h"

#include <QFontMetrics>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace rdgui {

BuddyWindowStatusButton::BuddyWindowStatusButton(QWidget* parent) : QPushButton(parent)
{
    setAttribute(Qt::WA_Hover);
    m_backgrounds[Default] = QColor(0x4a, 0x4a, 0x4a);
    m_backgrounds[Mouseover] = QColor(0x5a, 0x5a, 0x5a);
    m_backgrounds[Push] = QColor(0x3a, 0x3a, 0x3a);
    for (QColor& border : m_borders)
        border = QColor(0x2a, 0x2a, 0x2a);
}

void BuddyWindowStatusButton::SetImage(State state, const QPixmap& image)
{
    m_images[state] = image;
    update();
}

void BuddyWindowStatusButton::SetBackgroundColor(State state, const QColor& color)
{
    m_backgrounds[state] = color;
    update();
}

void BuddyWindowStatusButton::SetBorderColor(State state, const QColor& color)
{
    m_borders[state] = color;
    update();
}

void BuddyWindowStatusButton::SetAccessoryImage(const QPixmap& image)
{
    m_accessory = image;
    update();
}

void BuddyWindowStatusButton::SetStatusText(const QString& text)
{
    m_statusText = text;
    setAccessibleName(text);
    update();
}

BuddyWindowStatusButton::State BuddyWindowStatusButton::CurrentState() const
{
    if (isDown())
        return Push;
    return m_mouseover ? Mouseover : Default;
}

QPixmap BuddyWindowStatusButton::ImageFor(State state) const
{
    return m_images[state].isNull() ? m_images[Default] : m_images[state];
}

QFont BuddyWindowStatusButton::TextFont() const
{
    QFont textFont = font();
    textFont.setPixelSize(kFontPixelSize);
    return textFont;
}

BuddyWindowStatusButton::Layout BuddyWindowStatusButton::LayoutFor(const QSize& size, const QSize& image,
                                                                   const QSize& accessory, const QString& text,
                                                                   const QFont& font)
{
    Layout layout;
    const int width = size.width();
    const int height = size.height();
    if (!image.isEmpty())
        layout.image = QRect(QPoint(kImageLeft, (height - image.height()) / 2), image);
    if (!accessory.isEmpty())
        layout.accessory =
            QRect(QPoint(width - accessory.width() - kAccessoryRightMargin, (height - accessory.height()) / 2), accessory);
    if (text.isEmpty())
        return layout;
    const int left = layout.image.isNull() ? kTextGap : layout.image.x() + layout.image.width() + kTextGap;
    // Without an accessory its place would be 0 and the width negative: the text then ends where an
    // accessory's margin would.
    const int right = layout.accessory.isNull() ? width - kAccessoryRightMargin : layout.accessory.x();
    const int available = std::max(0, right - left);
    const QFontMetrics metrics(font);
    layout.shownText = metrics.elidedText(text, Qt::ElideMiddle, available);
    const int textHeight = metrics.height();
    layout.text = QRect(left, (height - textHeight) / 2, std::min(available, metrics.horizontalAdvance(layout.shownText)),
                        textHeight);
    return layout;
}

BuddyWindowStatusButton::Layout BuddyWindowStatusButton::CurrentLayout() const
{
    const QPixmap image = ImageFor(CurrentState());
    return LayoutFor(size(), image.isNull() ? QSize() : image.deviceIndependentSize().toSize(),
                     m_accessory.isNull() ? QSize() : m_accessory.deviceIndependentSize().toSize(), m_statusText,
                     TextFont());
}

void BuddyWindowStatusButton::paintEvent(QPaintEvent*)
{
    const State state = CurrentState();
    const Layout layout = CurrentLayout();
    QPainter painter(this);
    painter.fillRect(rect(), m_backgrounds[state]);
    painter.setPen(m_borders[state]);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    const QPixmap image = ImageFor(state);
    if (!image.isNull())
        painter.drawPixmap(layout.image, image);
    if (!m_accessory.isNull())
        painter.drawPixmap(layout.accessory, m_accessory);
    if (!layout.shownText.isEmpty()) {
        painter.setPen(Qt::white);
        painter.setFont(TextFont());
        painter.drawText(layout.text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, layout.shownText);
    }
}

void BuddyWindowStatusButton::enterEvent(QEnterEvent* event)
{
    m_mouseover = true;
    update();
    QPushButton::enterEvent(event);
}

void BuddyWindowStatusButton::leaveEvent(QEvent* event)
{
    m_mouseover = false;
    update();
    QPushButton::leaveEvent(event);
}

void BuddyWindowStatusButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton && menu()) {
        setDown(true);
        showMenu();
        setDown(false);
        return;
    }
    QPushButton::mousePressEvent(event);
}

} // namespace rdgui
