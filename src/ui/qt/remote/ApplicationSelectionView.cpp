#include "ui/qt/remote/ApplicationSelectionView.h"

#include "core/TextConversion.h"
#include "gui/shell/LocalizedStrings.h"
#include "ui/qt/kit/QtStringConversion.h"
#include "ui/qt/kit/RDColor.h"

#include <QEnterEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QRect>
#include <QWindow>

#include <boost/format.hpp>
#include <boost/signals2/signal.hpp>

#include <unistd.h>

namespace rdgui {
namespace {

// The overlays' shared "selectingChanged": one switch reaches all of them.
boost::signals2::signal<void(bool)>& SelectingChanged()
{
    static boost::signals2::signal<void(bool)> changed;
    return changed;
}

constexpr double kSelectingAlpha = 0.1;

QString SelectionText(const std::string& appName)
{
    boost::wformat text(GetLocalizedWString(L"IDS_APPLICATIONSELECTION_SELECTION_TEXT"));
    text.exceptions(boost::io::no_error_bits);
    return stringWithWString((text % rdhelper::Utf8ToWString(appName)).str());
}

} // namespace

ApplicationSelectionView::ApplicationSelectionView(const QRect& frame, QWidget* parent)
    : QWidget(parent), m_picker([this] { return ListWindows(); }, int32_t(::getpid()))
{
    setGeometry(frame);
    setMouseTracking(true);
    m_selectingChanged = SelectingChanged().connect([this](bool selecting) { SetSelecting(selecting); });
}

ApplicationSelectionView::~ApplicationSelectionView() { PopCursor(); }

void ApplicationSelectionView::SetWindowLister(ApplicationSelectionPicker::WindowLister lister)
{
    m_lister = std::move(lister);
}

std::vector<rdplatform::ListedWindow> ApplicationSelectionView::ListWindows() const
{
    if (m_lister)
        return m_lister();
    const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->display() || !window()->testAttribute(Qt::WA_WState_Created))
        return {};
    return rdplatform::ListWindowsFrontToBack(x11->display(), uint64_t(window()->winId()));
}

void ApplicationSelectionView::SetSelecting(bool selecting)
{
    if (selecting == m_selecting)
        return;
    m_selecting = selecting;
    ApplySelecting();
    SelectingChanged()(selecting);
}

void ApplicationSelectionView::ApplySelecting()
{
    QWidget* const overlay = window();
    overlay->setAttribute(Qt::WA_TransparentForMouseEvents, !m_selecting);
    if (QWindow* const handle = overlay->windowHandle())
        handle->setFlag(Qt::WindowTransparentForInput, !m_selecting);
    QPalette palette = overlay->palette();
    palette.setColor(QPalette::Window, QColor::fromRgbF(1.0, 1.0, 1.0, m_selecting ? kSelectingAlpha : 0.0));
    overlay->setPalette(palette);
    if (!m_selecting)
        PopCursor();
    update();
}

void ApplicationSelectionView::UpdateAppRects(const std::vector<ApplicationRect>& rects)
{
    m_picker.ReplaceAppRects(rects);
    update();
}

void ApplicationSelectionView::PushCursor()
{
    if (m_cursorPushed)
        return;
    QGuiApplication::setOverrideCursor(Qt::PointingHandCursor);
    m_cursorPushed = true;
}

// Only a cursor this view pushed: another part of the program may have its own on the stack.
void ApplicationSelectionView::PopCursor()
{
    if (!m_cursorPushed)
        return;
    QGuiApplication::restoreOverrideCursor();
    m_cursorPushed = false;
}

void ApplicationSelectionView::enterEvent(QEnterEvent* event)
{
    if (m_selecting)
        PushCursor();
    QWidget::enterEvent(event);
}

void ApplicationSelectionView::leaveEvent(QEvent* event)
{
    if (m_selecting) {
        PopCursor();
        m_picker.Reset();
        update();
    }
    QWidget::leaveEvent(event);
}

void ApplicationSelectionView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_selecting)
        return;
    // The window list is in the server's pixels.
    const QPointF point = event->globalPosition() * devicePixelRatioF();
    m_picker.PointerMoved(int64_t(point.x()), int64_t(point.y()));
    update();
}

void ApplicationSelectionView::mouseReleaseEvent(QMouseEvent*)
{
    if (!m_selecting)
        return;
    PopCursor();
    m_picker.SelectApp();
    SetSelecting(false);
    update();
}

QRect ApplicationSelectionView::ToLocal(const ApplicationRect& rect) const
{
    const double ratio = devicePixelRatioF();
    const QPoint origin = mapFromGlobal(QPoint(int(rect.x / ratio), int(rect.y / ratio)));
    return QRect(origin, QSize(int(rect.width / ratio), int(rect.height / ratio)));
}

void ApplicationSelectionView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QColor color = RDColor::colorWithName(RDColor::kApplicationSelectionColor);
    QFont font = painter.font();
    font.setPointSize(kTextPointSize);
    painter.setFont(font);
    const std::vector<ApplicationRect>& rects = m_picker.AppRects();
    if (rects.empty()) {
        if (m_selecting) {
            painter.setPen(color);
            painter.drawText(rect(), Qt::AlignCenter,
                             stringWithWString(GetLocalizedWString(L"IDS_APPLICATIONSELECTION_WIDGET_MENU_ITEM")));
        }
        return;
    }
    if (m_selecting)
        painter.fillRect(rect(), RDColor::colorWithName(RDColor::kApplicationSelectionBackgroundColor));
    const QString text = SelectionText(m_picker.AppName());
    for (auto app = rects.rbegin(); app != rects.rend(); ++app) {
        const QRect local = ToLocal(*app);
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.fillRect(local, Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        // The frame lies inside the window's edges.
        painter.setPen(QPen(color, kFrameWidth, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        painter.setBrush(Qt::NoBrush);
        const int half = kFrameWidth / 2;
        painter.drawRect(local.adjusted(half, half, -half, -half));
        if (m_selecting)
            painter.drawText(local, Qt::AlignCenter, text);
    }
}

} // namespace rdgui
