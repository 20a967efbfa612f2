/*
 * Shows remote sessions as pages of a tab widget in one top-level window and passes closing,
 * resizing, activation and page changes to a delegate. The controller addresses a page by its key;
 * the page's container belongs to the tab widget, while the content placed in it belongs to
 * someone else and is taken out undeleted. The m_selecting flag is raised while the code itself
 * changes the tabs, so that such changes are not reported as the user's. Sizes are converted
 * between the page content, the window with tab bar and toolbar, and the frame with its
 * decoration.
 */
#include "ui/qt/remote/QtClientWindowView.h"

#include "platform/WindowManagerHints.h"
#include "ui/qt/kit/EventNotificationNames.h"
#include "ui/qt/kit/NamedNotificationCenter.h"
#include "ui/qt/remote/ClientView.h"
#include "ui/qt/remote/QtClientScrollView.h"
#include "ui/qt/remote/QtClientViewToolbar.h"
#include "ui/qt/remote/QtClientWindowRegistration.h"
#include "ui/qt/remote/QtHotKeyMode.h"
#include "ui/qt/remote/QtReconnectWindow.h"
#include "ui/qt/remote/QtScalingMetrics.h"
#include "ui/qt/remote/QtWaitingRoomContent.h"
#include "ui/qt/widgets/QtWidgetClientContent.h"
#include "ui/qt/kit/QtStringConversion.h"
#include "ui/remote/ClientWindow.h"
#include "ui/remote/ClientViewControllerFactory.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScopedValueRollback>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWindow>
#include <qguiapplication_platform.h>

#include <algorithm>

namespace rdgui {

namespace qtclientwindowview {
namespace {

// A tab's title holds the partner's name: an ampersand in it is shown, never a shortcut.
QString TabText(const std::wstring& title)
{
    // A title "A&B" goes to the tab as "A&&B", which Qt draws with a single ampersand.
    return stringWithWString(title).replace(QLatin1Char('&'), QLatin1String("&&"));
}

// The window's title holds it too: Qt reads "[*]" in a title as the place of the modified mark and
// drops it; doubled, it is shown.
QString WindowTitle(const std::wstring& title)
{
    return stringWithWString(title).replace(QLatin1String("[*]"), QLatin1String("[*][*]"));
}

} // namespace
} // namespace qtclientwindowview

// The container is made by SetPage and deleted by RemovePage. The content is a QPointer because
// its owner may destroy it at any time; it then reads as null and the page counts as empty.
struct QtClientWindowView::Page {
    QWidget* container = nullptr;
    // Owned by the content; given back when the page goes.
    QPointer<QWidget> content;
};

QtClientWindowView::QtClientWindowView()
{
    m_tabs = new QTabWidget(this);
    m_tabs->setDocumentMode(true);
    m_tabs->tabBar()->setVisible(false);
    setCentralWidget(m_tabs);
    resize(kInitialWidth, kInitialHeight);
    // Qt emits currentChanged for changes made by code as well as by a click, and with index -1
    // when the last tab goes. Both cases are filtered out here, so the delegate hears of a
    // selection it did not ask for itself.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        if (m_selecting || !m_delegate || index < 0)
            return;
        QWidget* const container = m_tabs->widget(index);
        for (const auto& [key, page] : m_pages)
            if (page.container == container)
                m_delegate->WindowDidSelectPage(key);
    });
    // The session asks for its window (event 1053): brought forward when it shows a session.
    m_showObserver = NamedNotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(kRDEventShowRemoteControlWindowNotification), [self = QPointer<QtClientWindowView>(this)](
                                                                              const QString&, const QVariantMap&) {
            // The notification may come from another thread. Invoking through qApp runs the body
            // on the main thread, and the QPointer is tested there because the window may be gone
            // by then.
            QMetaObject::invokeMethod(qApp, [self] {
                if (self && self->CurrentContent())
                    self->BringToFront();
            });
        });
}

QtClientWindowView::~QtClientWindowView()
{
    NamedNotificationCenter::defaultCenter().removeObserver(m_showObserver);
    // Cleared before the contents are taken out, so that events set off by hiding and reparenting
    // no longer reach the controller.
    m_delegate = nullptr;
    for (auto& [key, page] : m_pages)
        ReleaseContent(page);
}

// Takes the content out of its container without deleting it. This must happen before a container
// is destroyed, since a QWidget deletes its children.
void QtClientWindowView::ReleaseContent(Page& page)
{
    // A content that someone has meanwhile moved to another parent is left where it is; the page
    // then just forgets it.
    if (page.content && page.content->parentWidget() == page.container) {
        page.content->hide();
        page.content->setParent(nullptr);
    }
    page.content = nullptr;
}

// Creates the page on the first call for a key; later calls change its title or swap its content.
// An empty title keeps the tab's text, and a null widget leaves the page in place but empty.
void QtClientWindowView::SetPage(uintptr_t key, void* nativeWidget, const std::wstring& title)
{
    auto found = m_pages.find(key);
    if (found == m_pages.end()) {
        Page page;
        page.container = new QWidget;
        auto* layout = new QVBoxLayout(page.container);
        layout->setContentsMargins(0, 0, 0, 0);
        // The first tab added becomes current at once and emits currentChanged, at a moment when
        // m_pages does not list the page yet. The guard keeps that signal from the delegate and
        // restores the former value at the end of the block.
        const QScopedValueRollback<bool> selecting(m_selecting, true);
        m_tabs->addTab(page.container, qtclientwindowview::TabText(title));
        found = m_pages.emplace(key, page).first;
    }
    Page& page = found->second;
    if (!title.empty())
        m_tabs->setTabText(m_tabs->indexOf(page.container), qtclientwindowview::TabText(title));
    auto* widget = static_cast<QWidget*>(nativeWidget);
    // Setting the same widget again would hide and show it for nothing, so the call ends here; the
    // title has been updated already.
    if (page.content == widget)
        return;
    ReleaseContent(page);
    page.content = widget;
    if (widget) {
        page.container->layout()->addWidget(widget);
        widget->show();
    }
}

void QtClientWindowView::RemovePage(uintptr_t key)
{
    const auto found = m_pages.find(key);
    if (found == m_pages.end())
        return;
    // The content leaves first, or deleting the container below would delete it too.
    ReleaseContent(found->second);
    QWidget* const container = found->second.container;
    m_pages.erase(found);
    // Removing the current tab makes Qt select a neighbour. The guard keeps that from being
    // reported; a controller that wants a certain page next calls SelectPage. The tab widget does
    // not delete a removed page, hence the delete that follows.
    const QScopedValueRollback<bool> selecting(m_selecting, true);
    m_tabs->removeTab(m_tabs->indexOf(container));
    delete container;
}

void QtClientWindowView::SelectPage(uintptr_t key)
{
    // An unknown key changes nothing.
    if (QWidget* const container = PageWidget(key)) {
        const QScopedValueRollback<bool> selecting(m_selecting, true);
        m_tabs->setCurrentWidget(container);
    }
}

void QtClientWindowView::SetTabBarVisible(bool visible) { m_tabs->tabBar()->setVisible(visible); }

void QtClientWindowView::SetTitle(const std::wstring& title) { setWindowTitle(qtclientwindowview::WindowTitle(title)); }

QWidget* QtClientWindowView::PageWidget(uintptr_t key) const
{
    const auto found = m_pages.find(key);
    return found == m_pages.end() ? nullptr : found->second.container;
}

QWidget* QtClientWindowView::CurrentContent() const
{
    // Without tabs currentWidget() is null, which matches no container, so the result is null.
    for (const auto& [key, page] : m_pages)
        if (page.container == m_tabs->currentWidget())
            return page.content.data();
    return nullptr;
}

QWidget* QtClientWindowView::GetPageContent(uintptr_t key) const
{
    const auto found = m_pages.find(key);
    return found == m_pages.end() ? nullptr : found->second.content.data();
}

void QtClientWindowView::Show()
{
    // A minimized window also counts as visible in Qt, so this does not restore one.
    if (isVisible())
        return;
    show();
    // A widget has a QWindow only once its native window exists, so the screen signal is connected
    // after the first show. The flag keeps later shows from connecting again and reporting each
    // screen change several times.
    if (QWindow* const window = windowHandle(); window && !m_screenWatched) {
        m_screenWatched = true;
        connect(window, &QWindow::screenChanged, this, [this] {
            if (m_delegate)
                m_delegate->WindowDidChangeScreen();
        });
    }
}

void QtClientWindowView::Centre()
{
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The frame is centred, not the client area, and move() takes the frame's corner too. On a
    // 1920x1040 area at the origin, a 1024x800 frame goes to (448, 120).
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
}

void QtClientWindowView::BringToFront()
{
    Show();
    raise();
    activateWindow();
}

void QtClientWindowView::SetFullScreen(bool on)
{
    // Either call also shows a window that is hidden.
    if (on)
        showFullScreen();
    else
        showNormal();
}

// winId() creates the native window when there is none yet, so this getter can have that effect.
uint64_t QtClientWindowView::GetWindowNumber() const { return uint64_t(winId()); }

WindowRect QtClientWindowView::GetFrame() const
{
    const QRect frame = frameGeometry();
    return {double(frame.x()), double(frame.y()), double(frame.width()), double(frame.height())};
}

void QtClientWindowView::SetFrame(const WindowRect& frame)
{
    // The frame includes the decoration, but resize() takes the size without it. With a border of
    // 2x30, a frame of 800x630 gives a window of 798x600. The size never goes below one pixel.
    const WindowSize border = DecorationSize();
    move(int(frame.x), int(frame.y));
    resize(std::max(1, int(frame.width - border.width)), std::max(1, int(frame.height - border.height)));
}

int QtClientWindowView::TabBarHeight() const
{
    const QTabBar* bar = m_tabs->tabBar();
    // isVisibleTo asks whether the bar would show once its parent does, so the height is also
    // right before the window is first shown.
    return bar->isVisibleTo(m_tabs) ? bar->sizeHint().height() : 0;
}

double QtClientWindowView::GetToolbarHeight() const
{
    // The current content's own toolbar stands above its view.
    QWidget* const content = CurrentContent();
    // The search stops at direct children: a toolbar deeper inside the content does not stand
    // above the view and must not be counted.
    const QToolBar* bar = content ? content->findChild<QToolBar*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    return bar && bar->isVisibleTo(content) ? bar->sizeHint().height() : 0;
}

int QtClientWindowView::ChromeHeight() const { return TabBarHeight() + int(GetToolbarHeight()); }

// Leaves the chrome out of the window's height: a 1024x768 window with a tab bar of 30 and a
// toolbar of 38 has a content of 1024x700. SetContentSize adds the same amount back, so the two
// are inverses for positive sizes.
WindowSize QtClientWindowView::GetContentSize() const
{
    return {double(width()), double(std::max(0, height() - ChromeHeight()))};
}

void QtClientWindowView::SetContentSize(const WindowSize& size)
{
    resize(std::max(1, int(size.width)), std::max(1, int(size.height)) + ChromeHeight());
}

void QtClientWindowView::SetContentMinSize(const WindowSize& size)
{
    // The chrome is measured at the time of the call. When the tab bar or the toolbar appears or
    // goes, the limits have to be set again to fit.
    setMinimumSize(std::clamp(int(size.width), 0, QWIDGETSIZE_MAX),
                   std::clamp(int(size.height) + ChromeHeight(), 0, QWIDGETSIZE_MAX));
}

void QtClientWindowView::SetContentMaxSize(const WindowSize& size)
{
    // Compared as a double before the conversion, because casting a value too large for int is
    // undefined behaviour. Anything from QWIDGETSIZE_MAX up means no limit.
    const auto bound = [](double value) { return value >= double(QWIDGETSIZE_MAX) ? QWIDGETSIZE_MAX : std::max(0, int(value)); };
    const int height = bound(size.height);
    // An unlimited height stays exactly at Qt's maximum; a limited one grows by the chrome, capped
    // at that maximum.
    setMaximumSize(bound(size.width),
                   height == QWIDGETSIZE_MAX ? height : std::min(QWIDGETSIZE_MAX, height + ChromeHeight()));
}

void* QtClientWindowView::X11Display() const
{
    // nativeInterface gives null on a platform other than X11, and callers then leave out the
    // window manager hints.
    const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? static_cast<void*>(x11->display()) : nullptr;
}

void QtClientWindowView::SetContentAspectRatio(const WindowSize& ratio)
{
    // Only a real window has hints to set; an offscreen one keeps none.
    if (void* const display = X11Display(); display && testAttribute(Qt::WA_WState_Created))
        rdplatform::SetWindowAspectRatio(display, uint64_t(winId()), ratio.width, ratio.height);
}

void QtClientWindowView::SetResizeIncrements(const WindowSize& increments)
{
    // Qt gets steps of at least one pixel, while the window manager below gets the values as they
    // were passed.
    setSizeIncrement(std::max(1, int(increments.width)), std::max(1, int(increments.height)));
    // WA_WState_Created is tested before winId(), which would otherwise create the native window
    // just to set a hint.
    if (void* const display = X11Display(); display && testAttribute(Qt::WA_WState_Created))
        rdplatform::SetWindowResizeIncrements(display, uint64_t(winId()), int(increments.width),
                                              int(increments.height));
}

WindowRect QtClientWindowView::GetScreenFrame() const
{
    const QScreen* screen = this->screen();
    if (!screen)
        return {};
    const QRect rect = screen->geometry();
    return {double(rect.x()), double(rect.y()), double(rect.width()), double(rect.height())};
}

WindowRect QtClientWindowView::GetScreenVisibleFrame() const
{
    const QScreen* screen = this->screen();
    if (!screen)
        return {};
    // The available geometry leaves out the room that docks and panels reserve, unlike
    // GetScreenFrame. Without a screen both return an empty rectangle.
    const QRect rect = screen->availableGeometry();
    return {double(rect.x()), double(rect.y()), double(rect.width()), double(rect.height())};
}

WindowSize QtClientWindowView::GetBorderSize() const
{
    // All that lies between content and frame: a decoration of 2x30 and a chrome of 68 give 2x98,
    // so content size plus border is the frame size.
    const WindowSize decoration = DecorationSize();
    return {decoration.width, decoration.height + ChromeHeight()};
}

WindowSize QtClientWindowView::DecorationSize() const
{
    // Until the window manager has put its frame around the window, both sizes are equal and the
    // decoration is 0x0.
    const QSize frame = frameGeometry().size();
    const QSize content = geometry().size();
    return {double(std::max(0, frame.width() - content.width())), double(std::max(0, frame.height() - content.height()))};
}

void QtClientWindowView::closeEvent(QCloseEvent* event)
{
    // The delegate may refuse, and the window then stays open. WindowWillClose follows only after
    // the close has been accepted; without a delegate the window simply closes.
    if (m_delegate && !m_delegate->WindowShouldClose()) {
        event->ignore();
        return;
    }
    event->accept();
    if (m_delegate)
        m_delegate->WindowWillClose();
}

void QtClientWindowView::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    if (!m_delegate)
        return;
    // Qt does not say whether a resize comes from dragging, so a held left button is taken as the
    // sign of it. With the button up, as when code sets the size, the resize is reported as ended
    // straight away.
    const bool leftDown = QGuiApplication::mouseButtons() & Qt::LeftButton;
    m_delegate->WindowDidResize(leftDown);
    if (!leftDown)
        m_delegate->WindowDidEndLiveResize();
}

void QtClientWindowView::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (!m_delegate || event->type() != QEvent::ActivationChange)
        return;
    // Losing activation carries the window's visibility along, so the delegate can tell a window
    // that was hidden from one that merely lost the focus.
    if (isActiveWindow())
        m_delegate->WindowDidBecomeKey();
    else
        m_delegate->WindowDidResignKey(isVisible());
}

namespace {

class QtClientWindowViewFactory : public IClientWindowViewFactory {
public:
    std::unique_ptr<IClientWindowView> CreateView() override
    {
        // A QWidget cannot be constructed without a QApplication, so callers get null in that case
        // and must expect it.
        if (!QApplication::instance())
            return nullptr;
        return std::make_unique<QtClientWindowView>();
    }
};

} // namespace

void QtClientWindowView::Register()
{
    ClientWindowViewFactoryInstance.Set(std::make_shared<QtClientWindowViewFactory>());
    ClientWindow::Register();
}

void RegisterQtClientWindow()
{
    QtClientWindowView::Register();
    ClientView::Register();
    QtClientScrollView::Register();
    HotKeyModeService::Register(std::make_shared<QtHotKeyMode>());
    ScalingMetrics::Register(std::make_shared<QtScalingMetrics>());
    RegisterClientViewFactories();
    QtWaitingRoomContentFactory::Register();
    QtWidgetClientContentFactory::Register();
    QtClientViewToolbar::Register();
    QtReconnectWindow::Register();
}

} // namespace rdgui
