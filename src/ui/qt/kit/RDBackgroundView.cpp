#include "ui/qt/kit/RDBackgroundView.h"

#include "ui/qt/shell/CustomModuleProperties.h"

#include <QEvent>
#include <QLinearGradient>
#include <QPainter>

#include <array>

namespace rdgui {
namespace {

const QString kStretch = QStringLiteral("buddy_background_stretch");
const QString kFooter = QStringLiteral("control_footer");

struct Names {
    const QString* background;
    const QString* footer;
};

const std::array<Names, 7>& BackgroundNames()
{
    static const QString none;
    static const std::array<Names, 7> table = {{
        {&none, &none},
        {&none, &none},
        {&kStretch, &kFooter},
        {&none, &none},
        {&kStretch, &kFooter},
        {&kStretch, &none},
        {&kStretch, &kFooter},
    }};
    return table;
}

bool KnownBackground(int identifier) { return identifier >= 0 && identifier < int(BackgroundNames().size()); }

QImage MakeStretchImage()
{
    QImage image(16, 96, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 0, image.height());
    gradient.setColorAt(0, QColor(0xf4, 0xf5, 0xf7));
    gradient.setColorAt(1, QColor(0xdc, 0xe0, 0xe6));
    painter.fillRect(image.rect(), gradient);
    return image;
}

QImage MakeFooterImage()
{
    QImage image(16, 2, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    painter.fillRect(0, 0, 16, 1, QColor(0xb8, 0xbe, 0xc6));
    painter.fillRect(0, 1, 16, 1, QColor(0xff, 0xff, 0xff));
    return image;
}

QImage TintedImage(const QImage& image, const QColor& colour)
{
    QImage tinted = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&tinted);
    painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    painter.fillRect(tinted.rect(), colour);
    return tinted;
}

QColor CustomBackgroundColour()
{
    if (!CustomModuleProperties::hasCustomProperties())
        return {};
    return CustomModuleProperties::sharedProperties().backgroundColor();
}

} // namespace

std::optional<QString> RDBackgroundView::backgroundNameFor(int identifier)
{
    if (!KnownBackground(identifier))
        return std::nullopt;
    return *BackgroundNames()[size_t(identifier)].background;
}

std::optional<QString> RDBackgroundView::footerNameFor(int identifier)
{
    if (!KnownBackground(identifier))
        return std::nullopt;
    return *BackgroundNames()[size_t(identifier)].footer;
}

QImage RDBackgroundView::imageNamed(const QString& name)
{
    static const QImage stretch = MakeStretchImage();
    static const QImage footer = MakeFooterImage();
    if (name == kStretch)
        return stretch;
    if (name == kFooter)
        return footer;
    return {};
}

QColor RDBackgroundView::colorFromImage(const QImage& image)
{
    return image.isNull() ? QColor() : image.pixelColor(0, 0);
}

void RDBackgroundView::backgroundWithID(int identifier, QWidget& view, bool scale, bool useCustomColor)
{
    if (identifier == 0)
        return;
    if (useCustomColor) {
        QWidget* window = view.window();
        const QColor colour = CustomBackgroundColour();
        if (window && colour.isValid()) {
            QPalette palette = window->palette();
            palette.setColor(QPalette::Window, colour);
            window->setPalette(palette);
            window->setAutoFillBackground(true);
        }
        return;
    }
    auto* background = new RDBackgroundView(&view, identifier, scale, false);
    background->lower();
    background->show();
}

RDBackgroundView::RDBackgroundView(QWidget* parent, int identifier, bool scale, bool useCustomColor)
    : QWidget(parent), m_identifier(identifier), m_scale(scale), m_useCustomColor(useCustomColor)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    if (parent) {
        setGeometry(QRect(QPoint(0, 0), parent->size()));
        parent->installEventFilter(this);
    }
    Layout();
}

RDBackgroundView::Part RDBackgroundView::PartFor(int type, const QSize& size) const
{
    if (m_identifier == 0)
        return {};
    std::optional<QString> name;
    int inset = 0;
    int offset = 0;
    if (type == kFooterImage) {
        name = footerNameFor(m_identifier);
        inset = kFooterInset;
        offset = kFooterOffset;
    } else if (type == kMainImage) {
        name = backgroundNameFor(m_identifier);
    }
    QImage image = name ? imageNamed(*name) : QImage();
    if (image.isNull())
        return {};
    if (m_useCustomColor) {
        if (const QColor colour = CustomBackgroundColour(); colour.isValid())
            image = TintedImage(image, colour);
    }
    // The footer keeps its natural height, and so does the main image unless it is scaled; both
    // sit on the bottom edge, the footer raised by its offset.
    const bool scaled = type == kMainImage && m_scale;
    const int height = scaled ? size.height() : image.height();
    QRect rect(0, size.height() - height - offset, size.width(), height);
    rect.adjust(inset, 0, -inset, 0);
    return {image, rect};
}

void RDBackgroundView::Layout()
{
    m_main = PartFor(kMainImage, size());
    m_footer = PartFor(kFooterImage, size());
    m_footerHeight = m_footer.image.isNull() ? 0 : height() - m_footer.rect.top();
    update();
}

bool RDBackgroundView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parent() && event->type() == QEvent::Resize) {
        setGeometry(QRect(QPoint(0, 0), parentWidget()->size()));
        Layout();
    }
    return QWidget::eventFilter(watched, event);
}

void RDBackgroundView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Both axes scale on their own, as the image views of the parts do.
    if (!m_main.image.isNull())
        painter.drawImage(m_main.rect, m_main.image);
    if (!m_footer.image.isNull())
        painter.drawImage(m_footer.rect, m_footer.image);
}

} // namespace rdgui
