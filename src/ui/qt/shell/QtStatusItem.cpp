/*
 * Puts a tray icon with a menu on the desktop and draws its pictures in code, without image files.
 * Create is the way in: it checks for a tray, builds the item and shows it, while SetImages later
 * swaps the picture by name through the same NamedImage lookup that the constructor uses.
 */
#include "ui/qt/shell/QtStatusItem.h"

#include "core/Logging.h"

#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace rdgui {

namespace {

constexpr int kImagePixels = 22;

// A ring around a dot: in black for the monochrome image, in the product's blue for the coloured.
QPixmap DrawImage(const QColor& ring, const QColor& dot)
{
    // A new pixmap has undefined content, hence the transparent fill. The pen's 3 pixels straddle
    // the outline, so with the 2.5 inset the ring covers 1 to 4 pixels from the edge and is not
    // clipped. The dot runs from 8 to 14, centred on 11 like the ring.
    QPixmap pixmap(kImagePixels, kImagePixels);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(ring, 3));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QRectF(2.5, 2.5, kImagePixels - 5, kImagePixels - 5));
    painter.setPen(Qt::NoPen);
    painter.setBrush(dot);
    painter.drawEllipse(QRectF(8, 8, kImagePixels - 16, kImagePixels - 16));
    return pixmap;
}

} // namespace

std::shared_ptr<QtStatusItem> QtStatusItem::Create(QMenu* menu, std::function<void()> activated)
{
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        RD_LOG(rdhelper::LogLevel::Info, kNoTrayLine);
        return nullptr;
    }
    auto item = std::make_shared<QtStatusItem>(menu, std::move(activated));
    // Only Create shows the icon; an item constructed directly stays hidden.
    item->m_tray->show();
    return item;
}

QtStatusItem::QtStatusItem(QMenu* menu, std::function<void()> activated) : m_tray(std::make_unique<QSystemTrayIcon>())
{
    // The tray icon does not take ownership of the menu, so the caller must keep it alive.
    m_tray->setContextMenu(menu);
    m_tray->setToolTip(QStringLiteral("Rondelmark"));
    m_tray->setIcon(NamedImage(AppDelegateStatusItem::kColourImage));
    QObject::connect(m_tray.get(), &QSystemTrayIcon::activated,
                     [activated = std::move(activated)](QSystemTrayIcon::ActivationReason reason) {
                         // Other reasons, such as the right click that opens the menu, are
                         // ignored, and an empty function is allowed.
                         if (activated && (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick))
                             activated();
                     });
}

QtStatusItem::~QtStatusItem() = default;

void QtStatusItem::SetImages(const StatusItemImages& images)
{
    QIcon icon = NamedImage(images.image);
    icon.setIsMask(images.isTemplate);
    m_tray->setIcon(icon);
}

QIcon QtStatusItem::Icon() const { return m_tray->icon(); }

QIcon QtStatusItem::NamedImage(const std::string& name)
{
    if (name == AppDelegateStatusItem::kMonochromeImage)
        return QIcon(DrawImage(Qt::black, Qt::black));
    if (name == AppDelegateStatusItem::kColourImage)
        return QIcon(DrawImage(QColor(0x0e, 0x6f, 0xc7), QColor(0x2b, 0xa8, 0x4a)));
    return {};
}

} // namespace rdgui
