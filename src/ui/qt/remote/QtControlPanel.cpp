/*
 * Shows the session control panel: a frameless window at the screen's right edge with a header, a
 * button bar and a column of widgets, which can shrink to a narrow strip. Changes to the header or
 * the widget list do not lay anything out themselves; they set flags under m_arrangeLock, and
 * RunArrangePass later does header and widgets in one go. The list has its own lock,
 * m_entriesLock, and refers weakly to views and widgets that others own. Notifications from other
 * threads are moved to the GUI thread first. A handle wraps the panel, so callers survive its
 * deletion when the application quits.
 */
#include "ui/qt/remote/QtControlPanel.h"

#include "gui/shell/LocalizedStrings.h"
#include "gui/host/ServerGUIInterface.h"
#include "gui/remote/BaseControlMediator.h"
#include "gui/remote/CControlBase.h"
#include "gui/remote/CWidgetManager.h"
#include "gui/remote/IRDWidgetView.h"
#include "platform/DisplayServices.h"
#include "platform/WindowManagerHints.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/qt/kit/NamedNotificationCenter.h"
#include "ui/qt/remote/QtControlPanelRegistration.h"
#include "ui/qt/sessionwidgets/QtPanelWidget.h"
#include "ui/qt/kit/QtStringConversion.h"
#include "ui/qt/kit/ThemeIcons.h"
#include "ui/qt/sessionwidgets/QtWidgetDragData.h"
#include "ui/remote/CStatusTextState.h"
#include "ui/remote/DontGrabThisWindow.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QApplication>
#include <QCoreApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QThread>
#include <QToolButton>
#include <QWindow>

#include <algorithm>

namespace rdgui {

namespace {

// Menu entries: 3 carries the scaling choices 4 to 6 in its submenu, 7 is a separator.
constexpr int kMenuSubmenu = 3;
constexpr int kMenuFirstChoice = 4;
constexpr int kMenuLastChoice = 6;
constexpr int kMenuSeparator = 7;
constexpr int kMenuBackMonitor = 2;

// The header's parts: the logo at its top left, the banner beside it and the panel's name under
// the banner, the close-all button at the right, banner and button centred on the logo; the bar at
// the header's foot.
constexpr int kLogoMargin = 8;
constexpr int kLogoSize = 40;
// Comes to 8 + 40 + 8 = 56. The partner's line below gets the 40 - 24 = 16 pixels that the banner
// leaves of the logo's height.
constexpr int kBannerX = kLogoMargin + kLogoSize + 8;
constexpr int kBannerHeight = 24;
constexpr int kNameHeight = 12;
// The partner's line shares the logo's height with the banner.
constexpr int kPartnerHeight = kLogoSize - kBannerHeight;

// The button type is the index into the table, so its order must follow the button constants, with
// close-all first and functions last. A type outside that range gives an empty text.
QString ToolTipOfButton(int type)
{
    static const wchar_t* const keys[] = {L"IDS_CLOSE_ALL_CONNECTIONS",     L"IDS_CTRLWIN_TOOLTIP_VIDEO",
                                          L"IDS_CTRLWIN_TOOLTIP_VOIP",      L"IDS_CTRLWIN_TOOLTIP_CHAT",
                                          L"IDS_CTRLWIN_TOOLTIP_FILES",     L"IDS_CTRLWIN_TOOLTIP_WHITEBOARD",
                                          L"IDS_CTRLWIN_TOOLTIP_FUNCTIONS"};
    if (type < 0 || type > QtControlPanel::kButtonFunctions)
        return {};
    return stringWithWString(GetLocalizedWString(keys[type]));
}

// The icon theme's icon of each button type, as ToolTipOfButton names them.
QIcon IconOfButton(int type)
{
    static const char* const names[] = {"media-playback-stop", "camera-video",  "audio-input-microphone",
                                        "mail-message-new",    "folder-remote", "draw-freehand",
                                        "application-menu"};
    if (type < 0 || type > QtControlPanel::kButtonFunctions)
        return {};
    return ThemeIcon(names[type]);
}

// The minimise control points to where the panel goes.
QIcon MinimizeIcon(bool minimized) { return ThemeIcon(minimized ? "go-previous" : "go-next"); }

// Null when Qt does not run on X11; callers then go without work area and window manager hints.
void* PanelDisplay()
{
    const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? static_cast<void*>(x11->display()) : nullptr;
}

// False as well when there is no application object, since there is no GUI thread to be on then.
bool OnGuiThread()
{
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Gives null both for a widget without the panel's interface and for a null pointer, so cleared
// QPointers can be passed in directly.
QtPanelWidget* PanelWidgetOf(QWidget* widget)
{
    return dynamic_cast<QtPanelWidget*>(widget);
}

// A view controller without the panel's interface takes the height it asks for.
QSize SizeOfWidget(QWidget* widget)
{
    // A negative size counts as zero, so it cannot pull the following widgets upwards.
    if (const auto* panelWidget = PanelWidgetOf(widget))
        return panelWidget->WidgetSize().expandedTo(QSize(0, 0));
    return QSize(QtControlPanel::kWidgetContentWidth, std::max({widget->sizeHint().height(), widget->minimumHeight(), 0}));
}

bool IsWidgetExpanded(QWidget* widget)
{
    // A widget without the interface cannot be collapsed and therefore counts as expanded.
    const auto* panelWidget = PanelWidgetOf(widget);
    return !panelWidget || panelWidget->IsExpanded();
}

// The first coordinate past the rectangle. QRect::right() is one less for historical reasons: x
// 100 and width 50 give 150 here but 149 there.
int RightEdge(const QRect& rect)
{
    return rect.x() + rect.width();
}

} // namespace

QtControlPanel::QtControlPanel(BaseControlMediator& mediator)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , m_mediator(mediator)
{
    m_title = new QWidget(this);
    m_title->setGeometry(0, 0, kWidth, kHeaderHeight);
    m_logo = new QLabel(m_title);
    m_logo->setGeometry(kLogoMargin, kLogoMargin, kLogoSize, kLogoSize);
    m_logo->setPixmap(ApplicationIcon().pixmap(kLogoSize, kLogoSize));
    m_header = new QLabel(m_title);
    m_header->setTextFormat(Qt::PlainText);
    // The width leaves room for the close-all button with a margin on either side of it. The
    // partner's line and the name take over this width.
    m_header->setGeometry(kBannerX, kLogoMargin, kWidth - kBannerX - kButtonSize - 2 * kLogoMargin, kBannerHeight);
    m_partner = new QLabel(m_title);
    m_partner->setObjectName(QStringLiteral("PartnerLine"));
    // The partner's name is the partner's own word: never read as markup.
    m_partner->setTextFormat(Qt::PlainText);
    m_partner->setGeometry(kBannerX, kLogoMargin + kBannerHeight, m_header->width(), kPartnerHeight);
    m_partner->hide();
    m_name = new QLabel(m_title);
    m_name->setTextFormat(Qt::PlainText);
    m_name->setGeometry(kBannerX, kLogoMargin + kLogoSize, m_header->width(), kNameHeight);
    m_name->hide();
    // How the window lists and task bars name the panel, on either side.
    setWindowTitle(stringWithWString(GetLocalizedWString(L"IDS_CLIENT_CONTROL_NAME")));
    m_closeAll = new QToolButton(m_title);
    m_closeAll->setGeometry(kWidth - kLogoMargin - kButtonSize, kLogoMargin, kButtonSize, kButtonSize);
    m_closeAll->setToolTip(ToolTipOfButton(kButtonCloseAll));
    // The text shows only where the theme has no icon.
    m_closeAll->setText(QStringLiteral("×"));
    m_closeAll->setIcon(IconOfButton(kButtonCloseAll));
    connect(m_closeAll, &QToolButton::clicked, this, [this] { m_mediator.CloseAllConnections(); });
    m_bar = new QWidget(m_title);
    m_bar->setGeometry(0, kHeaderHeight - kBarHeight, kWidth, kBarHeight);
    m_miniaturize = new QToolButton(this);
    m_miniaturize->setGeometry(0, kHeaderHeight, kMinimizedWidth, kMinimizedWidth);
    m_miniaturize->setText(QStringLiteral("›"));
    m_miniaturize->setIcon(MinimizeIcon(false));
    m_miniaturize->setToolTip(stringWithWString(GetLocalizedWString(L"IDS_CTRLWIN_TOOLTIP_MINIMIZE")));
    connect(m_miniaturize, &QToolButton::clicked, this, [this] { SetMinimized(!m_minimized); });
    m_column = new QWidget(this);
    m_column->setGeometry(kMinimizedWidth, kHeaderHeight, kWidgetContentWidth, 0);
    m_footerLine = new QFrame(this);
    m_footerLine->setFrameShape(QFrame::HLine);
    m_footerLine->hide();
    // The menu is filled each time it is about to open, so checks and entries match the state at
    // that moment.
    m_functions = new QMenu(this);
    connect(m_functions, &QMenu::aboutToShow, this, [this] { PrepareFunctionsMenu(); });
    // The frame before the first arrangement, at the top right of the screen.
    resize(kWidth, kWidgetAreaBaseWithoutBanner + kFrameExtra);
    m_dontGrabThisWindow = std::make_unique<DontGrabThisWindow>();
    ObserveNotifications();
    connect(qGuiApp, &QGuiApplication::screenAdded, this, &QtControlPanel::ScreenParametersChanged);
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, &QtControlPanel::ScreenParametersChanged);
    // Screens present now are watched in the loop, later ones through screenAdded. Without the
    // second connection, a change of resolution on a newly attached screen would go unnoticed.
    const auto watch = [this](QScreen* screen) {
        connect(screen, &QScreen::geometryChanged, this, &QtControlPanel::ScreenParametersChanged);
    };
    for (QScreen* screen : QGuiApplication::screens())
        watch(screen);
    connect(qGuiApp, &QGuiApplication::screenAdded, this, watch);
    setAcceptDrops(true);
    PositionControl();
    // Requests the first layout; until it has run, the panel keeps the provisional size set above.
    SetNeedsArrangeWithChangedWidget(nullptr);
    m_runLoopObserver.setDelegate(this);
    m_runLoopObserver.start();
}

// The views' widgets belong to their widgets: they leave with the panel, undeleted.
QtControlPanel::~QtControlPanel()
{
    // The run-loop observer and the notifications are stopped first, so that no arrangement starts
    // while the panel is being taken apart.
    m_runLoopObserver.stop();
    for (const uint64_t observer : m_observers)
        NamedNotificationCenter::defaultCenter().removeObserver(observer);
    WithdrawWindowNumber();
    // A widget still in the column would be deleted as a child of the panel, so it is detached.
    // One that stands in a window of its own has another parent and is left alone.
    for (auto& entry : m_entries)
        if (entry.widget && entry.widget->parentWidget() == m_column) {
            entry.widget->hide();
            entry.widget->setParent(nullptr);
        }
}

void QtControlPanel::ObserveNotifications()
{
    // Posted on any thread; the panel acts on its own.
    const auto onPanel = [panel = QPointer<QtControlPanel>(this)](auto function) {
        return [panel, function](const QString&, const QVariantMap& userInfo) {
            // Held as a QPointer because the sender may be destroyed before a queued call runs.
            // The handler then gets a null widget, as it does when the notification names none.
            QPointer<QObject> object = userInfo.value(kNotificationObjectKey).value<QObject*>();
            const auto call = [panel, function, object] {
                if (panel)
                    function(*panel, qobject_cast<QWidget*>(object.data()));
            };
            if (OnGuiThread())
                call();
            else if (QCoreApplication::instance())
                QMetaObject::invokeMethod(QCoreApplication::instance(), call, Qt::QueuedConnection);
        };
    };
    auto& center = NamedNotificationCenter::defaultCenter();
    m_observers.push_back(center.addObserver(kArrangeWidgetsNotification, onPanel([](QtControlPanel& panel, QWidget* widget) {
        panel.SetNeedsArrangeWithChangedWidget(widget);
    })));
    m_observers.push_back(center.addObserver(kWidgetSizeChangedNotification, onPanel([](QtControlPanel& panel, QWidget* widget) {
        // Only a listed, docked widget affects the column's layout. The view is fetched under the
        // lock but asked after its release, so foreign code does not run while the list is locked.
        const int index = panel.IndexOfWidget(widget);
        std::shared_ptr<IRDWidgetView> view;
        if (index >= 0) {
            std::lock_guard lock(panel.m_entriesLock);
            view = panel.m_entries[size_t(index)].view.lock();
        }
        if (view && view->IsDocked())
            panel.SetNeedsArrangeWithChangedWidget(widget);
    })));
    m_observers.push_back(center.addObserver(kWidgetCloseNotification, onPanel([](QtControlPanel& panel, QWidget*) {
        panel.SetNeedsArrangeWithChangedWidget(nullptr);
    })));
    m_observers.push_back(center.addObserver(kWidgetShowWindowNotification,
                                             onPanel([](QtControlPanel& panel, QWidget*) { panel.ShowWindow(); })));
    m_observers.push_back(center.addObserver(kRefreshHeaderNotification, onPanel([](QtControlPanel& panel, QWidget*) {
        panel.UpdateControlHeader();
    })));
}

void QtControlPanel::SetName(const std::string& utf8Name)
{
    m_name->setText(QString::fromStdString(utf8Name));
}

void QtControlPanel::SetDebugTitleShown(bool shown)
{
    m_debugTitleShown = shown;
    m_name->setVisible(shown);
}

QRect QtControlPanel::VisibleFrame(const QScreen* screen) const
{
    if (!screen)
        return {};
    const QRect frame = screen->geometry();
    // The work area can span several screens, so it is cut to this one. A 1920x1080 screen with a
    // work area of 1920x1040 gives 1920x1040. When the area is not known, the whole screen is
    // used.
    const auto area = rdplatform::WorkAreaOfDisplay(PanelDisplay());
    if (!area)
        return frame;
    const QRect visible =
        frame.intersected(QRect(int(area->x), int(area->y), int(area->width), int(area->height)));
    // A work area on another screen leaves this one whole.
    return visible.isEmpty() ? frame : visible;
}

QRect QtControlPanel::DefaultPosition() const
{
    // Top right corner of the visible area, in whatever size the panel has at the moment.
    const QRect visible = VisibleFrame(screen());
    return QRect(RightEdge(visible) - width(), visible.y(), width(), height());
}

// The screen on which the panel was last minimized or restored, as long as it is still attached;
// otherwise the first screen, or null when there is none.
QScreen* QtControlPanel::CurrentScreen() const
{
    const auto screens = QGuiApplication::screens();
    if (m_minimizedScreen && screens.contains(m_minimizedScreen.data()))
        return m_minimizedScreen.data();
    return screens.isEmpty() ? nullptr : screens.first();
}

QRect QtControlPanel::MinimizedPosition() const
{
    // The strip sits flush with the right edge and keeps the panel's vertical position and height;
    // just x and width change.
    return QRect(RightEdge(VisibleFrame(CurrentScreen())) - kMinimizedWidth, y(), kMinimizedWidth, height());
}

QRect QtControlPanel::MaximizedPosition() const
{
    // Uses the distance from the right edge that SetMinimized stored, so the panel returns to
    // where it was even when the visible area has since changed its width.
    return QRect(RightEdge(VisibleFrame(CurrentScreen())) - m_maximizedRightOffset, y(), kWidth, height());
}

void QtControlPanel::PositionControl()
{
    setGeometry(DefaultPosition());
}

void QtControlPanel::KeepAboveOnAllDesktops()
{
    // winId() creates the native window if needed. ShowWindow relies on this to set the state
    // before the window is mapped.
    if (void* const display = PanelDisplay())
        rdplatform::KeepWindowAboveOnAllDesktops(display, uint64_t(winId()));
}

// The function runs with m_entriesLock held and in the middle of the iteration, so it must not
// add, remove or reorder entries.
template <class Function>
void QtControlPanel::ForEachPanelWidget(Function function) const
{
    std::lock_guard lock(m_entriesLock);
    for (const auto& entry : m_entries)
        if (auto* panelWidget = PanelWidgetOf(entry.widget.data()))
            function(*panelWidget);
}

void QtControlPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Widgets lay out their own insides whenever the panel's size changes, which includes the
    // setGeometry at the end of ArrangeWidgets.
    ForEachPanelWidget([](QtPanelWidget& widget) { widget.ArrangeWidget(); });
}

void QtControlPanel::ShowWindow()
{
    // Each showing puts the panel back to its default corner, even if the user had dragged it
    // away.
    PositionControl();
    // The native window is made now, unmapped, so that its state is in place when it is mapped; a
    // manager that maps it owns the state from then on and is asked again.
    KeepAboveOnAllDesktops();
    // The window handle does not exist before the native window, so the constructor could not
    // connect this. The flag keeps repeated showings from adding further connections.
    if (!m_watchesWindowScreen && windowHandle()) {
        m_watchesWindowScreen = true;
        connect(windowHandle(), &QWindow::screenChanged, this,
                [this] { ForEachPanelWidget([](QtPanelWidget& widget) { widget.WidgetDidChangeScreen(); }); });
    }
    show();
    raise();
    KeepAboveOnAllDesktops();
    // The number is handed over only for the full panel during a running meeting; for the strip it
    // has been withdrawn by SetMinimized.
    if (!m_minimized && ServerGUIInterface::sharedInstance().IsMeetingStarted())
        m_dontGrabThisWindow->SetWindowID(GetWindowNumber());
}

// Hidden, not destroyed: the window keeps its number for the next showing.
void QtControlPanel::CloseWindow()
{
    hide();
    WithdrawWindowNumber();
}

void QtControlPanel::UpdateControlHeader()
{
    // Labels may be touched on the GUI thread only, so a call from elsewhere is queued. With the
    // panel as its context, the queued call is discarded if the panel is destroyed first.
    if (!OnGuiThread()) {
        QMetaObject::invokeMethod(this, [this] { UpdateControlHeader(); }, Qt::QueuedConnection);
        return;
    }
    // The control may be gone already; the header and the partner's line are then emptied.
    const auto control = m_mediator.GetControl();
    m_header->setText(control ? stringWithWString(control->GetName()) : QString());
    const std::wstring partner = control ? control->GetPartnerName() : std::wstring();
    const QString line = partner.empty() ? QString()
                                         : stringWithWString(CStatusTextState::GetStatusMessageText(
                                               L"IDS_CTRLWIN_PARTNER", partner, {}));
    // A long name is cut at the panel's edge; the tooltip shows it whole.
    m_partner->setText(m_partner->fontMetrics().elidedText(line, Qt::ElideRight, m_partner->width()));
    m_partnerLine = line;
    m_partner->setToolTip(PlainTextToolTip(line));
    m_partner->setVisible(!line.isEmpty());
    {
        // The lock is released before the calls below, which take it themselves.
        std::lock_guard lock(m_arrangeLock);
        m_baseControlNeedsArrange = true;
    }
    // This asks for a pass only if the banner was hidden. The request after it covers the usual
    // case, in which the banner already shows but its text has changed.
    SetHideTitleBanner(false);
    SetNeedsArrangeWithChangedWidget(nullptr);
}

int32_t QtControlPanel::GetWindowNumber() const
{
    // internalWinId() does not create a window, unlike winId(): the result is 0 until the panel
    // has been shown or otherwise given a native window.
    return int32_t(internalWinId());
}

void QtControlPanel::SetMinimized(bool minimized)
{
    // Setting the state it has would take the strip's own distance from the edge as the one to
    // restore to.
    if (minimized == m_minimized)
        return;
    m_minimized = minimized;
    // Stored before the target is computed, because both position functions go by this screen.
    m_minimizedScreen = screen();
    QRect target;
    if (minimized) {
        // Taken while the panel still has its full position. With a visible right edge at 1920 and
        // the panel at x 1600 the offset is 320, and restoring computes 1920 - 320 = 1600 again.
        m_maximizedRightOffset = RightEdge(VisibleFrame(m_minimizedScreen)) - x();
        target = MinimizedPosition();
    } else {
        target = MaximizedPosition();
        if (ServerGUIInterface::sharedInstance().IsMeetingStarted())
            m_dontGrabThisWindow->SetWindowID(GetWindowNumber());
    }
    // Ends a drag in progress, which would otherwise go on moving the panel from its new place
    // with the old offset.
    m_dragging = false;
    m_miniaturize->setText(minimized ? QStringLiteral("‹") : QStringLiteral("›"));
    m_miniaturize->setIcon(MinimizeIcon(minimized));
    setGeometry(target);
    if (minimized)
        WithdrawWindowNumber();
}

// Only a number that was handed over is withdrawn: the list is left alone otherwise.
void QtControlPanel::WithdrawWindowNumber()
{
    if (m_dontGrabThisWindow && m_dontGrabThisWindow->GetWindowID() != 0)
        m_dontGrabThisWindow->RemoveWindowID();
}

void QtControlPanel::ScreenParametersChanged()
{
    // Only the strip follows a change of screens; a full panel stays where the user put it.
    if (!m_minimized)
        return;
    // The stored distance belongs to the former screen layout. With the full width instead, the
    // restored panel ends exactly at the right edge.
    m_maximizedRightOffset = kWidth;
    setGeometry(MinimizedPosition());
}

void QtControlPanel::SetHideTitleBanner(bool hidden)
{
    if (hidden == m_hideTitleBanner)
        return;
    m_hideTitleBanner = hidden;
    {
        // Both the header and the widgets depend on the banner, so the header flag is set along
        // with the request for a pass.
        std::lock_guard lock(m_arrangeLock);
        m_baseControlNeedsArrange = true;
    }
    SetNeedsArrangeWithChangedWidget(nullptr);
}

// Movable by its background, not as a strip.
void QtControlPanel::mousePressEvent(QMouseEvent* event)
{
    m_dragging = !m_minimized && event->button() == Qt::LeftButton;
    // Remembers where inside the panel the pointer took hold. Pressing at (1700, 50) with the
    // panel at (1600, 20) stores (100, 30); moving to (1500, 60) then puts the panel at (1400,
    // 30).
    if (m_dragging)
        m_dragOffset = event->globalPosition().toPoint() - pos();
    QWidget::mousePressEvent(event);
}

void QtControlPanel::mouseMoveEvent(QMouseEvent* event)
{
    if (m_dragging && !m_minimized && (event->buttons() & Qt::LeftButton))
        move(event->globalPosition().toPoint() - m_dragOffset);
    QWidget::mouseMoveEvent(event);
}

void QtControlPanel::mouseReleaseEvent(QMouseEvent* event)
{
    m_dragging = false;
    QWidget::mouseReleaseEvent(event);
}

void QtControlPanel::dragEnterEvent(QDragEnterEvent* event)
{
    // Anything but a dragged panel widget is refused, so files or text dropped here have no
    // effect.
    if (!QtWidgetDragData::AcceptedView(event->mimeData()))
        return event->ignore();
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

// A move, except over the dragged widget itself.
void QtControlPanel::dragMoveEvent(QDragMoveEvent* event)
{
    bool isBelow = true;
    const auto dragged = QtWidgetDragData::AcceptedView(event->mimeData());
    // Over an empty part of the panel no widget is found, which differs from the dragged one, so
    // the drop is allowed there.
    if (!dragged || WidgetAtPoint(event->position().toPoint(), isBelow) == dragged)
        return event->ignore();
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void QtControlPanel::dropEvent(QDropEvent* event)
{
    const auto dragged = QtWidgetDragData::AcceptedView(event->mimeData());
    if (!dragged || !WidgetOf(dragged))
        return event->ignore();
    // The list is changed before the event is accepted as a move; a view without a widget has been
    // refused by then.
    DropWidgetAt(dragged, event->position().toPoint());
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void QtControlPanel::CreateButtons()
{
    // Deleted at once rather than later, so that BarButton and BarButtonTypes, which search the
    // bar's children, cannot come across a button of the former set.
    for (QToolButton* button : m_bar->findChildren<QToolButton*>(QString(), Qt::FindDirectChildrenOnly))
        delete button;
    int x = kFirstButtonX;
    for (const int type : m_buttonTypes) {
        auto* button = new QToolButton(m_bar);
        // This property is how the other methods recognise a button; no separate list is kept.
        button->setProperty("buttonType", type);
        button->setToolTip(ToolTipOfButton(type));
        // The text shows only where the theme has no icon.
        button->setText(ToolTipOfButton(type));
        button->setIcon(IconOfButton(type));
        if (type == kButtonFunctions) {
            button->setMenu(m_functions);
            button->setPopupMode(QToolButton::InstantPopup);
        } else {
            connect(button, &QToolButton::clicked, this, [this, type] { m_mediator.ControlButtonSelected(type); });
            // A widget's button does nothing where no widget can be made: greyed out, as its menu entry.
            if (type != kButtonCloseAll)
                button->setEnabled(CWidgetManager::GetInstance() != nullptr);
        }
        button->setGeometry(x, (kBarHeight - kButtonSize) / 2, kButtonSize, kButtonSize);
        // A child added to a parent that is already visible stays hidden until it is shown
        // explicitly.
        button->show();
        x += kButtonSize + kButtonSpacing;
    }
    m_bar->update();
}

// In creation order, which is bar order.
std::vector<int> QtControlPanel::BarButtonTypes() const
{
    std::vector<int> types;
    for (QToolButton* button : m_bar->findChildren<QToolButton*>(QString(), Qt::FindDirectChildrenOnly))
        types.push_back(button->property("buttonType").toInt());
    return types;
}

QToolButton* QtControlPanel::BarButton(int type) const
{
    for (QToolButton* button : m_bar->findChildren<QToolButton*>(QString(), Qt::FindDirectChildrenOnly))
        if (button->property("buttonType").toInt() == type)
            return button;
    return nullptr;
}

// False for a button that is not in the bar, and for one whose state was never set.
bool QtControlPanel::StateOfButton(int type) const
{
    const QToolButton* button = BarButton(type);
    return button && button->isChecked();
}

void QtControlPanel::SetEnabled(bool enabled, int type)
{
    if (QToolButton* button = BarButton(type))
        button->setEnabled(enabled);
}

void QtControlPanel::SetState(bool on, int type)
{
    if (QToolButton* button = BarButton(type)) {
        // Qt ignores setChecked on a button that is not checkable, so the buttons become checkable
        // when a state is first set.
        button->setCheckable(true);
        button->setChecked(on);
    }
}

// Rebuilds the menu from the mediator's current entries. Scaling choices go into the submenu
// opened by entry 3, separators are kept, and other entries than the session list and entry 2 are
// left out.
QMenu* QtControlPanel::PrepareFunctionsMenu()
{
    m_functions->clear();
    QMenu* submenu = nullptr;
    for (const auto& entry : m_mediator.ControlMenuItems()) {
        const int item = entry.item;
        const QString title = stringWithWString(GetLocalizedWString(entry.title));
        if (item == kMenuSeparator) {
            m_functions->addSeparator();
            continue;
        }
        QMenu* target = m_functions;
        if (item >= kMenuFirstChoice && item <= kMenuLastChoice) {
            // A choice needs its submenu: one that comes before entry 3 in the list has nowhere to
            // go and is skipped.
            if (!submenu)
                continue;
            target = submenu;
        } else if (item == kMenuSubmenu) {
            submenu = m_functions->addMenu(title);
            continue;
        } else if (item != CControlBase::kMenuSessionList && item != kMenuBackMonitor) {
            continue;
        }
        QAction* action = target->addAction(title);
        action->setData(item);
        // Only an entry that is checked now becomes checkable; the others appear as plain entries
        // without an empty box.
        action->setCheckable(entry.checked);
        action->setChecked(entry.checked);
        connect(action, &QAction::triggered, this, [this, item] { m_mediator.ControlMenuSelected(item); });
    }
    return m_functions;
}

QWidget* QtControlPanel::WidgetOf(const ViewPtr& view)
{
    // The cast is unchecked: a view given to the panel must have a QWidget as its controller.
    return view ? static_cast<QWidget*>(view->GetViewController()) : nullptr;
}

// The place of the view in the list, or -1. The lock is gone on return, so the index holds only
// until the list next changes.
int QtControlPanel::IndexOf(const IRDWidgetView* view) const
{
    std::lock_guard lock(m_entriesLock);
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].view.lock().get() == view)
            return int(i);
    return -1;
}

int QtControlPanel::IndexOfWidget(const QObject* widget) const
{
    std::lock_guard lock(m_entriesLock);
    // The null test matters: a destroyed widget leaves a null QPointer in its entry, and a null
    // argument would match that one.
    for (size_t i = 0; widget && i < m_entries.size(); ++i)
        if (m_entries[i].widget == widget)
            return int(i);
    return -1;
}

void QtControlPanel::Insert(const ViewPtr& view, int index)
{
    // A view without a widget, or one already listed, is ignored, so adding it twice does no harm.
    QWidget* const widget = WidgetOf(view);
    if (!widget || IndexOf(view.get()) >= 0)
        return;
    // The width comes first because a widget's height may depend on it, and the height is measured
    // in the arrange pass.
    if (auto* panelWidget = PanelWidgetOf(widget))
        panelWidget->SetWidgetContentWidth(kWidgetContentWidth);
    if (widget->parentWidget() != m_column)
        widget->setParent(m_column);
    {
        std::lock_guard lock(m_entriesLock);
        m_entries.insert(m_entries.begin() + index, Entry{view, widget});
    }
    // Reparenting hides a widget, so its visibility is set again from the view's own state.
    widget->setVisible(!view->IsHidden());
    SetNeedsArrangeWithChangedWidget(widget);
}

void QtControlPanel::AddWidget(const ViewPtr& view)
{
    Insert(view, int(m_entries.size()));
}

void QtControlPanel::AddWidgetInFront(const ViewPtr& view)
{
    Insert(view, 0);
}

void QtControlPanel::DockAgain(QWidget* widget)
{
    if (!widget || widget->parentWidget() == m_column)
        return;
    // Brings a widget back from a window of its own and then announces that this window is no
    // longer needed. The widget is hidden after setParent, so the caller shows it if it should be
    // seen.
    widget->setParent(m_column);
    NamedNotificationCenter::defaultCenter().postNotification(
        kStandaloneWindowCloseNotification, {{kNotificationObjectKey, QVariant::fromValue<QObject*>(widget)}});
}

void QtControlPanel::RemoveWidget(const ViewPtr& view)
{
    const int index = IndexOf(view.get());
    if (index < 0)
        return;
    // Widget and entry are taken from the list under the lock; notification and reparenting follow
    // without it, when the list no longer contains the view.
    QPointer<QWidget> widget;
    {
        std::lock_guard lock(m_entriesLock);
        widget = m_entries[size_t(index)].widget;
        m_entries.erase(m_entries.begin() + index);
    }
    // Only a widget that really stands in its own window has one to be closed.
    if (widget && !view->IsDocked() && widget->parentWidget() != m_column)
        NamedNotificationCenter::defaultCenter().postNotification(
            kStandaloneWindowCloseNotification, {{kNotificationObjectKey, QVariant::fromValue<QObject*>(widget.data())}});
    if (widget) {
        // The widget is detached but not deleted, since it belongs to its view's owner and may be
        // added again.
        widget->hide();
        widget->setParent(nullptr);
    }
    SetNeedsArrangeWithChangedWidget(nullptr);
}

// A widget the panel does not list is only marked hidden.
void QtControlPanel::HideWidget(const ViewPtr& view)
{
    if (!view)
        return;
    if (IndexOf(view.get()) >= 0) {
        QWidget* const widget = WidgetOf(view);
        // An undocked widget is first brought back into the column, which closes its own window;
        // otherwise that window would remain without its content.
        if (!view->IsDocked())
            DockAgain(widget);
        if (widget)
            widget->hide();
    }
    view->Hide(false);
    SetNeedsArrangeWithChangedWidget(nullptr);
}

void QtControlPanel::UnhideWidget(const ViewPtr& view)
{
    if (IndexOf(view.get()) < 0)
        return;
    // An unlisted view is ignored, unlike in HideWidget. The explicit show further down is needed
    // because both hiding and reparenting leave the widget hidden.
    QWidget* const widget = WidgetOf(view);
    DockAgain(widget);
    view->Unhide(false);
    if (widget)
        widget->show();
    SetNeedsArrangeWithChangedWidget(widget);
}

void QtControlPanel::SortWidgetsWithOrder(const std::vector<ViewPtr>& order)
{
    {
        std::lock_guard lock(m_entriesLock);
        // When the order is already right, no arrangement is requested, which spares a needless
        // layout.
        const bool same = order.size() == m_entries.size() &&
                          std::equal(order.begin(), order.end(), m_entries.begin(),
                                     [](const ViewPtr& view, const Entry& entry) { return view == entry.view.lock(); });
        if (same)
            return;
        // The rank is the position in the given order. For order C, A and entries A, B, C the
        // ranks are 1, 2 and 0, which gives C, A, B. A view that is missing from the order gets
        // the order's size and so comes last.
        const auto rank = [&order](const Entry& entry) {
            return size_t(std::find(order.begin(), order.end(), entry.view.lock()) - order.begin());
        };
        // Views the order leaves out keep their places behind it.
        std::stable_sort(m_entries.begin(), m_entries.end(),
                         [&rank](const Entry& a, const Entry& b) { return rank(a) < rank(b); });
    }
    SetNeedsArrangeWithChangedWidget(nullptr);
}

std::vector<std::weak_ptr<IRDWidgetView>> QtControlPanel::WidgetViews() const
{
    // Returns a copy, so the caller can go through it without holding the lock; views may expire
    // meanwhile.
    std::lock_guard lock(m_entriesLock);
    std::vector<std::weak_ptr<IRDWidgetView>> views;
    for (const auto& entry : m_entries)
        views.push_back(entry.view);
    return views;
}

QtControlPanel::ViewPtr QtControlPanel::WidgetAtPoint(const QPoint& point, bool& isBelow) const
{
    // The point is given in panel coordinates, while the widgets' geometry is relative to the
    // column.
    const QPoint inColumn = m_column->mapFrom(this, point);
    std::lock_guard lock(m_entriesLock);
    for (const auto& entry : m_entries) {
        const auto view = entry.view.lock();
        if (!view || !view->IsDocked() || !entry.widget || entry.widget->parentWidget() != m_column ||
            entry.widget->isHidden())
            continue;
        const QRect frame = entry.widget->geometry();
        if (frame.contains(inColumn)) {
            // Tells which half was hit. For a widget at y 100 with height 60, y 129 is the upper
            // half and y 130 the lower, meaning behind it.
            isBelow = inColumn.y() - frame.y() >= frame.height() / 2;
            return view;
        }
    }
    // With no widget under the point the result is null, and isBelow is set to true so that it has
    // a defined value.
    isBelow = true;
    return nullptr;
}

void QtControlPanel::DropWidgetAt(const ViewPtr& view, const QPoint& point)
{
    QWidget* const widget = WidgetOf(view);
    if (!widget)
        return;
    bool isBelow = true;
    const auto target = WidgetAtPoint(point, isBelow);
    // Dropped on itself or on an empty part, the widget keeps its place in the list; it is still
    // docked, arranged and reported below.
    if (target && target != view) {
        std::lock_guard lock(m_entriesLock);
        const auto same = [&view](const Entry& entry) { return entry.view.lock() == view; };
        // Removed before the target is looked up, because the removal shifts positions. With A, B,
        // C and A dropped on the lower half of B, the list becomes B, C and then B, A, C.
        m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(), same), m_entries.end());
        const auto at = std::find_if(m_entries.begin(), m_entries.end(),
                                     [&target](const Entry& entry) { return entry.view.lock() == target; });
        m_entries.insert(at + (isBelow ? 1 : 0), Entry{view, widget});
    }
    if (widget->parentWidget() != m_column)
        widget->setParent(m_column);
    // If the widget came from its own window, setParent has just hidden it.
    widget->setVisible(!view->IsHidden());
    SetNeedsArrangeWithChangedWidget(widget);
    m_mediator.WidgetDropped(view);
}

void QtControlPanel::DropWidget(const ViewPtr& view, int index)
{
    const int current = IndexOf(view.get());
    if (current < 0)
        return;
    {
        std::lock_guard lock(m_entriesLock);
        Entry entry = m_entries[size_t(current)];
        m_entries.erase(m_entries.begin() + current);
        // The index counts in the list without the moved entry. For A, B, C, moving A to 2 gives
        // B, C, A; an index of 5 is cut to 2 and gives the same.
        index = std::clamp(index, 0, int(m_entries.size()));
        m_entries.insert(m_entries.begin() + index, entry);
    }
    SetNeedsArrangeWithChangedWidget(WidgetOf(view));
    m_mediator.WidgetDropped(view);
}

// Records a request and returns; it may be called from any thread. Several requests before the
// next pass merge into one, and the last one decides which widget counts as changed.
void QtControlPanel::SetNeedsArrangeWithChangedWidget(QWidget* changed)
{
    std::lock_guard lock(m_arrangeLock);
    m_lastChangedWidget = changed;
    m_needsArrange = true;
    // A request from another thread wakes the main thread's loop, or the pass would wait for
    // its next event.
    if (!OnGuiThread())
        if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(thread()))
            dispatcher->wakeUp();
}

// One pass: the header first when it asked, then the widgets for the last request's widget.
void QtControlPanel::RunArrangePass()
{
    bool header = false;
    {
        std::lock_guard lock(m_arrangeLock);
        header = m_baseControlNeedsArrange;
        m_baseControlNeedsArrange = false;
        // A new header height shifts the column, so a header request always brings a widget pass
        // with it.
        m_needsArrange = m_needsArrange || header;
    }
    // The header goes first because ArrangeWidgets starts from the title's actual height.
    if (header)
        ArrangeBaseControlViews();
    bool widgets = false;
    QPointer<QWidget> changed;
    {
        // The flags are read again after the header's layout, so requests made during it join this
        // pass. They are cleared before ArrangeWidgets runs, so that a request made by it, as
        // after a collapse, survives for the next pass.
        std::lock_guard lock(m_arrangeLock);
        widgets = m_needsArrange;
        changed = m_lastChangedWidget;
        m_needsArrange = false;
        m_lastChangedWidget = nullptr;
    }
    if (widgets)
        ArrangeWidgets(changed.data());
}

void QtControlPanel::ArrangeBaseControlViews()
{
    ++m_headerLayouts;
    const int header = m_hideTitleBanner ? kHeaderHeightWithoutBanner : kHeaderHeight;
    // Positive when the header shrinks. The window loses the same amount in height, so the column
    // below keeps its size until the widgets are arranged.
    const int change = m_title->height() - header;
    m_title->setGeometry(0, 0, kWidth, header);
    m_bar->move(0, header - kBarHeight);
    m_miniaturize->move(0, header);
    m_column->setGeometry(kMinimizedWidth, header, kWidgetContentWidth,
                          std::max(0, height() - header - kFooterHeight));
    if (change != 0)
        setGeometry(x(), y(), width(), height() - change);
    // Shown, the banner is centred on the logo; hidden, it would stand at the logo's top.
    const QRect logo = m_logo->geometry();
    // With the logo at y 8 and 40 high, the banner's top comes to 8 + 20 - 12 = 16.
    const int centred = logo.y() + logo.height() / 2 - kBannerHeight / 2;
    // With the partner's line under it, the banner stands at the logo's top.
    const bool partnerShown = !m_partner->isHidden();
    // The partner's line is judged by isHidden, its own setting, and not by isVisible, which would
    // be false as long as the panel itself is not on screen.
    m_header->move(m_header->x(), m_hideTitleBanner || partnerShown ? logo.y() : centred);
    // Under the banner the partner's line stands at 8 + 24 = 32; without the banner it moves up to
    // the logo's top at 8.
    m_partner->move(m_partner->x(), logo.y() + (m_hideTitleBanner ? 0 : kBannerHeight));
    m_header->setVisible(!m_hideTitleBanner);
    m_closeAll->move(m_closeAll->x(), logo.y() + logo.height() / 2 - m_closeAll->height() / 2);
}

// Splits the docked, visible widgets after the changed one: those up to it are stacked from the
// column's top, the rest from its bottom. The window's height follows from their sum; if it does
// not fit the screen, the panel moves up, then collapses a widget, then is cut to the visible
// height.
void QtControlPanel::ArrangeWidgets(QWidget* changed)
{
    ++m_widgetLayouts;
    struct Placed {
        QWidget* widget;
        QSize size;
    };
    std::vector<Placed> upper;
    std::vector<Placed> lower;
    QWidget* lastVisible = nullptr;
    {
        std::lock_guard lock(m_entriesLock);
        // Stays -1 when no widget is named or the named one is not listed; all widgets then belong
        // to the upper group.
        int changedIndex = -1;
        for (size_t i = 0; changed && i < m_entries.size(); ++i)
            if (m_entries[i].widget == changed)
                changedIndex = int(i);
        for (size_t i = 0; i < m_entries.size(); ++i) {
            QWidget* const widget = m_entries[i].widget.data();
            const auto view = m_entries[i].view.lock();
            // A widget in its own window takes no room in the column.
            if (!widget || widget->parentWidget() != m_column)
                continue;
            if (auto* panelWidget = PanelWidgetOf(widget))
                panelWidget->SetWidgetContentWidth(kWidgetContentWidth);
            // An entry whose view has expired is treated as hidden.
            const bool hidden = !view || view->IsHidden();
            widget->setHidden(hidden);
            if (hidden || !view->IsDocked())
                continue;
            lastVisible = widget;
            (changedIndex < 0 || int(i) <= changedIndex ? upper : lower).push_back({widget, SizeOfWidget(widget)});
        }
    }
    int sum = 0;
    for (const auto& placed : upper)
        sum += placed.size.height();
    for (const auto& placed : lower)
        sum += placed.size.height();
    const int base = m_hideTitleBanner ? kWidgetAreaBaseWithoutBanner : kWidgetAreaBase;
    const int targetWidth = TargetedWindowWidth();
    // The right edge stays fixed, so a change of width grows or shrinks the panel to the left.
    QRect frame(RightEdge(geometry()) - targetWidth, y(), targetWidth, base + kFrameExtra + sum);
    const QRect visible = VisibleFrame(screen());
    // For a visible area from 0 to 1040, a frame at y 300 with height 900 would end at 1200 and is
    // moved up to y 140. With height 1100 it would start at -60, so something has to give way.
    if (frame.y() + frame.height() > visible.y() + visible.height()) {
        frame.moveTop(visible.y() + visible.height() - frame.height());
        if (frame.y() < visible.y()) {
            // A collapse requests another pass, which measures everything anew; the layout of this
            // pass is dropped, as its sizes no longer hold.
            if (CollapseOldestExpandedWidget())
                return;
            // Nothing left to collapse: the panel takes the whole height.
            frame = QRect(frame.x(), visible.y(), targetWidth, visible.height());
        }
    }
    // The line closes the column only under an expanded last widget with the default background. A
    // widget without the panel's interface counts as having that.
    m_footerLineHidden = !(lastVisible && IsWidgetExpanded(lastVisible) &&
                           (!PanelWidgetOf(lastVisible) || PanelWidgetOf(lastVisible)->HasDefaultBackgroundColor()));

    const int header = m_title->height();
    const int columnHeight = std::max(0, frame.height() - header - kFooterHeight);
    m_column->setGeometry(kMinimizedWidth, header, kWidgetContentWidth, columnHeight);
    // A panel widget learns its frame before its geometry changes and is asked to update its size
    // afterwards, so this order matters to it.
    const auto place = [](const Placed& placed, int y) {
        auto* panelWidget = PanelWidgetOf(placed.widget);
        if (panelWidget)
            panelWidget->SetWidgetFrame(QRect(QPoint(0, 0), placed.size));
        placed.widget->setGeometry(0, y, placed.size.width(), placed.size.height());
        if (panelWidget)
            panelWidget->UpdateWidgetSize();
    };
    int top = 0;
    for (const auto& placed : upper) {
        place(placed, top);
        top += placed.size.height();
    }
    // Goes through the lower group backwards. In a column of 300 with lower heights 100 and 50,
    // the last widget starts at 250 and the one before it at 150.
    int bottom = columnHeight;
    for (auto it = lower.rbegin(); it != lower.rend(); ++it) {
        bottom -= it->size.height();
        place(*it, bottom);
    }
    m_footerLine->setGeometry(kMinimizedWidth, header + columnHeight, kWidgetContentWidth, 1);
    m_footerLine->setHidden(m_footerLineHidden);
    // The changed widget's view is drawn beneath the others.
    if (changed && changed->parentWidget() == m_column)
        changed->lower();
    // The window takes its new size last, once the children are in place; the resize event this
    // causes makes the widgets arrange their insides.
    setGeometry(frame);
}

// The expanded docked widget expanded longest ago (the last of equals) gives way.
bool QtControlPanel::CollapseOldestExpandedWidget()
{
    QtPanelWidget* oldest = nullptr;
    QWidget* oldestWidget = nullptr;
    {
        std::lock_guard lock(m_entriesLock);
        for (const auto& entry : m_entries) {
            const auto view = entry.view.lock();
            auto* panelWidget = PanelWidgetOf(entry.widget.data());
            if (!view || view->IsHidden() || !view->IsDocked() || !panelWidget || !panelWidget->IsExpanded())
                continue;
            if (!oldest || panelWidget->LastExpansionDate() <= oldest->LastExpansionDate()) {
                oldest = panelWidget;
                oldestWidget = entry.widget.data();
            }
        }
    }
    if (!oldest)
        return false;
    // Done after the lock is released, since expanding or collapsing may lead back into code that
    // needs the list. Each pass collapses one widget at most, so a tall panel shrinks step by
    // step.
    oldest->SetExpanded(false);
    SetNeedsArrangeWithChangedWidget(oldestWidget);
    return true;
}

QString QtControlPanel::Name() const
{
    return m_name->text();
}

QString QtControlPanel::Header() const
{
    return m_header->text();
}

QString QtControlPanel::Partner() const
{
    // The full text, not the label's, which may have been shortened to fit.
    return m_partnerLine;
}

QtControlPanelHandle::QtControlPanelHandle(BaseControlMediator& mediator)
    : m_panel(new QtControlPanel(mediator))
{
    // A QWidget must not outlive the QApplication, but the handle may. The panel is therefore
    // deleted when the application is about to quit; the QPointer then turns null and the handle's
    // methods do nothing or return neutral values.
    m_quit = QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp,
                              [panel = m_panel] { delete panel.data(); });
}

QtControlPanelHandle::~QtControlPanelHandle()
{
    // Disconnected first, as the quit handler has no more to do once the handle is gone. If the
    // panel has been deleted already, the delete acts on null and is harmless.
    QObject::disconnect(m_quit);
    delete m_panel.data();
}

void QtControlPanelHandle::SetName(const std::string& utf8Name)
{
    if (m_panel)
        m_panel->SetName(utf8Name);
}

void QtControlPanelHandle::ShowWindow()
{
    if (m_panel)
        m_panel->ShowWindow();
}

void QtControlPanelHandle::CloseWindow()
{
    if (m_panel)
        m_panel->CloseWindow();
}

void QtControlPanelHandle::UpdateControlHeader()
{
    if (m_panel)
        m_panel->UpdateControlHeader();
}

bool QtControlPanelHandle::IsVisible() const
{
    return m_panel && m_panel->IsVisible();
}

bool QtControlPanelHandle::IsMinimized() const
{
    return m_panel && m_panel->IsMinimized();
}

int32_t QtControlPanelHandle::GetWindowNumber() const
{
    // 0 stands for no window, as it does for a panel that has no native window yet.
    return m_panel ? m_panel->GetWindowNumber() : 0;
}

void QtControlPanelHandle::SetButtonTypes(const std::vector<int>& buttons)
{
    if (m_panel)
        m_panel->SetButtonTypes(buttons);
}

void QtControlPanelHandle::CreateButtons()
{
    if (m_panel)
        m_panel->CreateButtons();
}

void QtControlPanelHandle::AddWidget(const ViewPtr& view)
{
    if (m_panel)
        m_panel->AddWidget(view);
}

void QtControlPanelHandle::AddWidgetInFront(const ViewPtr& view)
{
    if (m_panel)
        m_panel->AddWidgetInFront(view);
}

void QtControlPanelHandle::RemoveWidget(const ViewPtr& view)
{
    if (m_panel)
        m_panel->RemoveWidget(view);
}

void QtControlPanelHandle::HideWidget(const ViewPtr& view)
{
    if (m_panel)
        m_panel->HideWidget(view);
}

void QtControlPanelHandle::UnhideWidget(const ViewPtr& view)
{
    if (m_panel)
        m_panel->UnhideWidget(view);
}

void QtControlPanelHandle::SortWidgetsWithOrder(const std::vector<ViewPtr>& order)
{
    if (m_panel)
        m_panel->SortWidgetsWithOrder(order);
}

std::vector<std::weak_ptr<IRDWidgetView>> QtControlPanelHandle::WidgetViews() const
{
    return m_panel ? m_panel->WidgetViews() : std::vector<std::weak_ptr<IRDWidgetView>>{};
}

namespace {

class QtControlPanelFactory : public IControlPanelFactory {
public:
    std::unique_ptr<BaseControlWindowController> CreateController(BaseControlMediator& mediator) override
    {
        // Without a QApplication no widget can be made, so the caller gets null and has to do
        // without a panel.
        if (!QApplication::instance())
            return nullptr;
        return std::make_unique<QtControlPanelHandle>(mediator);
    }
};

} // namespace

void RegisterQtControlPanel()
{
    ControlPanelFactoryInstance.Set(std::make_shared<QtControlPanelFactory>());
}

} // namespace rdgui
