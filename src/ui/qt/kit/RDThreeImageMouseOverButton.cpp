#include "ui/qt/kit/RDThreeImageMouseOverButton.h"

#include "ui/qt/kit/QtTranslation.h"

#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>

#include <mutex>

namespace rdgui {

namespace {

std::mutex g_providerLock;
RDThreeImageMouseOverButton::ImageProvider g_provider;

// The program's own artwork: a vertical grey gradient, darker pushed in and lighter under the
// cursor; caps are rounded at their outer side.
QImage GeneratedImage(const QString& name, int height)
{
    QColor top(0xf4, 0xf4, 0xf4);
    QColor bottom(0xd8, 0xd8, 0xd8);
    if (name.contains(QLatin1String("push_in"))) {
        top = top.darker(118);
        bottom = bottom.darker(118);
    } else if (name.contains(QLatin1String("mouseover"))) {
        top = top.lighter(104);
        bottom = bottom.lighter(108);
    }
    const bool edge = name.contains(QLatin1String("edge"));
    QImage image(edge ? 8 : 1, std::max(1, height), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, 0, image.height());
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    if (edge) {
        QPainterPath path;
        path.addRoundedRect(QRectF(0.5, 0.5, 2.0 * image.width(), image.height() - 1.0), 5, 5);
        painter.fillPath(path, gradient);
        painter.setPen(QColor(0x9a, 0x9a, 0x9a));
        painter.drawPath(path);
    } else {
        painter.fillRect(image.rect(), gradient);
        painter.setPen(QColor(0x9a, 0x9a, 0x9a));
        painter.drawLine(0, 0, image.width(), 0);
        painter.drawLine(0, image.height() - 1, image.width(), image.height() - 1);
    }
    return image;
}

int Index(RDThreeImageMouseOverButton::Part part) { return int(part); }
int Index(RDThreeImageMouseOverButton::State state) { return int(state); }

} // namespace

void RDThreeImageMouseOverButton::SetImageProvider(ImageProvider provider)
{
    std::lock_guard lock(g_providerLock);
    g_provider = std::move(provider);
}

QImage RDThreeImageMouseOverButton::ImageNamed(const QString& name, int height)
{
    if (name.isEmpty())
        return {};
    ImageProvider provider;
    {
        std::lock_guard lock(g_providerLock);
        provider = g_provider;
    }
    if (provider)
        return provider(name, height);
    return GeneratedImage(name, height);
}

RDThreeImageMouseOverButton::RDThreeImageMouseOverButton(const QString& title, QWidget* parent)
    : QPushButton(title, parent), m_textColor(QApplication::palette().color(QPalette::ButtonText)),
      m_threeImageCell(RDThreeImageCell::threeImageCell()), m_highlightImageCell(RDThreeImageCell::threeImageCell())
{
    setFlat(true);
    setAttribute(Qt::WA_Hover);
    setTextColor(m_textColor);
}

RDThreeImageMouseOverButton::~RDThreeImageMouseOverButton() = default;

QString& RDThreeImageMouseOverButton::Name(Part part, State state) { return m_names[Index(part)][Index(state)]; }

QString RDThreeImageMouseOverButton::imageName(Part part, State state) const
{
    return m_names[Index(part)][Index(state)];
}

void RDThreeImageMouseOverButton::setImageName(Part part, State state, const QString& name)
{
    Name(part, state) = name;
    if (state == State::Normal)
        for (const State other : {State::Active, State::Hover, State::PushedIn})
            if (Name(part, other).isEmpty())
                Name(part, other) = name;
    QWidget::update();
}

RDThreeImageMouseOverButton::ImageNames RDThreeImageMouseOverButton::currentImageNames() const
{
    State state = State::Normal;
    if (isDown())
        state = State::PushedIn;
    else if (m_mouseOver && isEnabled())
        state = State::Hover;
    else if (isChecked())
        state = State::Active;
    return {imageName(Part::Left, state), imageName(Part::Center, state), imageName(Part::Right, state)};
}

void RDThreeImageMouseOverButton::setMouseOver(bool over)
{
    if (m_mouseOver == over)
        return;
    m_mouseOver = over;
    QWidget::update();
}

void RDThreeImageMouseOverButton::setTextColor(const QColor& color)
{
    m_textColor = color;
    QPalette colours = palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        colours.setColor(group, QPalette::ButtonText, color);
    setPalette(colours);
}

QFont RDThreeImageMouseOverButton::ShrunkToFit(const QFont& font, const QString& title, double width)
{
    QFont shrunk = font;
    // A title that cannot fit stops at the smallest size instead of shrinking for ever.
    while (shrunk.pointSizeF() - kFontStep >= kSmallestFontSize &&
           QFontMetricsF(shrunk).horizontalAdvance(title) > width)
        shrunk.setPointSizeF(shrunk.pointSizeF() - kFontStep);
    return shrunk;
}

void RDThreeImageMouseOverButton::awakeFromNib()
{
    if (m_maximumWidth > 0) {
        translateViewStrings(*this);
        setFont(ShrunkToFit(font(), text(), m_maximumWidth - kTitlePadding));
    }
    QWidget::update();
}

QSize RDThreeImageMouseOverButton::sizeHint() const
{
    const int title = fontMetrics().horizontalAdvance(text());
    const int image = icon().isNull() ? 0 : iconSize().width() + 5;
    return {std::max(kMinimumButtonWidth, title + image + kTitlePadding), m_height};
}

void RDThreeImageMouseOverButton::sizeToFit()
{
    for (;;) {
        const QSize fitted = sizeHint();
        resize(fitted);
        if (m_maximumWidth <= 0 || fitted.width() <= m_maximumWidth)
            return;
        QFont smaller = font();
        smaller.setPointSizeF(smaller.pointSizeF() - kFontStep);
        setFont(smaller);
        if (smaller.pointSizeF() <= kSmallestFontSize) {
            resize(sizeHint());
            return;
        }
    }
}

void RDThreeImageMouseOverButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const ImageNames names = currentImageNames();
    RDThreeImageCell& cell = isDown() ? *m_highlightImageCell : *m_threeImageCell;
    cell.setLeftImage(ImageNamed(names.left, height()));
    cell.setMidImage(ImageNamed(names.center, height()));
    // One name for both caps: the right one is the left one mirrored.
    const QImage right = ImageNamed(names.right, height());
    cell.setRightImage(names.right == names.left ? right.mirrored(true, false) : right);
    cell.drawInteriorWithFrame(painter, QRectF(rect()));

    painter.setPen(m_textColor);
    painter.setFont(font());
    if (!text().isEmpty() && !icon().isNull()) {
        const QSize image = iconSize();
        const QRect imageRect(5, (height() - image.height()) / 2, image.width(), image.height());
        icon().paint(&painter, imageRect, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
        const QRect titleRect(5 + image.width() + 5, 0, width() - (5 + image.width() + 5), height());
        painter.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
        return;
    }
    if (!icon().isNull()) {
        const QSize image = iconSize();
        icon().paint(&painter, QRect((width() - image.width()) / 2, (height() - image.height()) / 2, image.width(),
                                     image.height()));
        return;
    }
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
}

void RDThreeImageMouseOverButton::enterEvent(QEnterEvent* event)
{
    QPushButton::enterEvent(event);
    setMouseOver(true);
}

void RDThreeImageMouseOverButton::leaveEvent(QEvent* event)
{
    QPushButton::leaveEvent(event);
    setMouseOver(false);
}

void RDThreeImageMouseOverButton::changeEvent(QEvent* event)
{
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange)
        QWidget::update();
}

void RDThreeImageMouseOverButton::UpdateMouseOverFromCursor()
{
    // Shown under the cursor it gains the hover state; hidden, it has none.
    setMouseOver(isVisible() && rect().contains(mapFromGlobal(QCursor::pos())));
}

void RDThreeImageMouseOverButton::showEvent(QShowEvent* event)
{
    QPushButton::showEvent(event);
    UpdateMouseOverFromCursor();
}

void RDThreeImageMouseOverButton::hideEvent(QHideEvent* event)
{
    QPushButton::hideEvent(event);
    setMouseOver(false);
}

RDGreyButton::RDGreyButton(const QString& title, QWidget* parent) : RDThreeImageMouseOverButton(title, parent)
{
    using P = Part;
    using S = State;
    setImageName(P::Left, S::Normal, QStringLiteral("grey_button_edge"));
    setImageName(P::Right, S::Normal, QStringLiteral("grey_button_edge"));
    setImageName(P::Center, S::Normal, QStringLiteral("grey_button_center"));
    setImageName(P::Left, S::PushedIn, QStringLiteral("grey_button_edge_push_in"));
    setImageName(P::Right, S::PushedIn, QStringLiteral("grey_button_edge_push_in"));
    setImageName(P::Center, S::PushedIn, QStringLiteral("grey_button_center_push_in"));
    setImageName(P::Left, S::Hover, QStringLiteral("grey_button_edge_mouseover"));
    setImageName(P::Right, S::Hover, QStringLiteral("grey_button_edge_mouseover"));
    setImageName(P::Center, S::Hover, QStringLiteral("grey_button_center_mouseover"));
}

void MouseOverStateButton::enterEvent(QEnterEvent* event)
{
    QPushButton::enterEvent(event);
    SetMouseOver(true);
}

void MouseOverStateButton::leaveEvent(QEvent* event)
{
    QPushButton::leaveEvent(event);
    SetMouseOver(false);
}

void MouseOverStateButton::SetMouseOver(bool over)
{
    if (m_mouseOver == over)
        return;
    m_mouseOver = over;
    Q_EMIT mouseOverChanged(over);
}

QRectF VerticallyCentredTextRect(const QRectF& bounds, double textHeight, bool editingOrSelecting)
{
    QRectF rect = bounds;
    if (!editingOrSelecting && rect.height() - textHeight > 0) {
        rect.setY(rect.y() + (rect.height() - textHeight) / 2);
        rect.setHeight(textHeight);
    }
    return rect;
}

} // namespace rdgui
