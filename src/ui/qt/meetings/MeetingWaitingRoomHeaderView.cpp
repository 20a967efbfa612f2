#include "ui/qt/meetings/MeetingWaitingRoomHeaderView.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <utility>

namespace rdgui {
namespace {

constexpr int kStandardLogoWidth = 600;
constexpr int kStandardLogoHeight = 60;
const QColor kBandTop(0x0e, 0x5a, 0xb4);
const QColor kBandBottom(0x0a, 0x44, 0x8c);

} // namespace

QImage MeetingWaitingRoomHeaderView::StandardBackground()
{
    QImage band(1, kStandardLogoHeight, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&band);
    QLinearGradient gradient(0, 0, 0, kStandardLogoHeight);
    gradient.setColorAt(0, kBandTop);
    gradient.setColorAt(1, kBandBottom);
    painter.fillRect(band.rect(), gradient);
    return band;
}

// A wide band whose name sits on the right, so that its left part can be cut away.
QImage MeetingWaitingRoomHeaderView::StandardLogo()
{
    QImage logo(kStandardLogoWidth, kStandardLogoHeight, QImage::Format_ARGB32_Premultiplied);
    logo.fill(Qt::transparent);
    QPainter painter(&logo);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font = painter.font();
    font.setPixelSize(28);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRect(kStandardLogoPad, 0, kStandardLogoWidth - kStandardLogoPad - 16, kStandardLogoHeight),
                     Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("Rondelmark"));
    return logo;
}

MeetingWaitingRoomHeaderView::MeetingWaitingRoomHeaderView(const QRect& frame,
                                                           std::optional<WaitingRoomModuleLogo> module,
                                                           QWidget* parent)
    : QWidget(parent), m_initialFrame(frame), m_module(std::move(module)), m_logo(StandardLogo()),
      m_background(StandardBackground())
{
    setGeometry(frame);
    const bool custom = m_module && !m_module->isStandardLogo;
    if (custom)
        m_logo = m_module->logoImage;
    const int intrinsicHeight = sizeHint().height();
    if (m_logo.height() > intrinsicHeight)
        m_logo = m_logo.scaled(std::max(1, int(double(m_logo.width()) * intrinsicHeight / m_logo.height())),
                               intrinsicHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (custom) {
        m_background = QImage(1, intrinsicHeight, QImage::Format_ARGB32_Premultiplied);
        m_background.fill(m_module->backgroundColor.value_or(QColor(Qt::white)));
    }
}

QSize MeetingWaitingRoomHeaderView::sizeHint() const
{
    return QSize(m_logo.width(), std::clamp(m_logo.height(), kMinHeight, kMaxHeight));
}

MeetingWaitingRoomHeaderView::Placement MeetingWaitingRoomHeaderView::LogoPlacement() const
{
    const int growth = (width() - m_initialFrame.width()) / 2;
    const int pad = StandardLogoShown() ? kStandardLogoPad : 0;
    const int cut = StandardLogoShown() ? std::max(0, kStandardLogoPad - growth) : 0;
    const int shown = std::max(0, m_logo.width() - cut);
    return {QRect(cut, 0, shown, m_logo.height()),
            QRect(std::max(0, growth - pad), (height() - m_logo.height()) / 2, shown, m_logo.height())};
}

void MeetingWaitingRoomHeaderView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The band lies along the strip's bottom edge, the whole image stretched across.
    const QRect band(0, height() - m_background.height(), width(), m_background.height());
    if (!band.isEmpty())
        painter.drawImage(band, m_background);
    const Placement placement = LogoPlacement();
    if (!placement.target.isEmpty())
        painter.drawImage(placement.target, m_logo, placement.source);
}

} // namespace rdgui
