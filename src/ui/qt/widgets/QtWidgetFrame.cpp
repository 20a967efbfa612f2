/*
 * Shows one widget as a header with title and menu above a scrolled content area, and lets the
 * user collapse it, close it or drag it out into a window of its own. Sizes flow from the
 * content's size hint through WidgetSize to the frame, then by named notification to whoever
 * arranges it, and directly to the torn-out window if the frame sits in one. User actions go to
 * the mediator, which is held weakly and locked for each use. In the other direction the
 * controller passes the mediator's calls on to the frame, and the factory builds both. The shared
 * frame map and number counter have no lock, so all of this belongs on the main thread.
 */
#include "ui/qt/widgets/QtWidgetFrame.h"

#include "core/Logging.h"
#include "gui/remote/IRDWidget.h"
#include "gui/widgets/RDWidgetViewBridge.h"
#include "platform/MonotonicClock.h"
#include "ui/qt/kit/NamedNotificationCenter.h"
#include "ui/qt/kit/QtStringConversion.h"
#include "ui/qt/kit/ThemeIcons.h"
#include "ui/qt/sessionwidgets/QtWidgetDragData.h"
#include "ui/qt/widgets/QtWidgetContent.h"
#include "ui/qt/widgets/QtWidgetStandaloneWindow.h"

#include <QApplication>
#include <QDrag>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <map>
#include <mutex>

namespace rdgui {

using rdplatform::MonotonicClock;

namespace {

// The frames that live, by number: a dragged widget's data names its frame by number.
std::map<uint64_t, QtWidgetFrame*>& Frames()
{
    // The constructor adds a frame and the destructor removes it, so the plain pointers here do
    // not outlive their frames.
    static std::map<uint64_t, QtWidgetFrame*> frames;
    return frames;
}

uint64_t NextNumber()
{
    // Numbers start at 1 and are not reused: drag data that names a destroyed frame finds nothing,
    // not a newer frame.
    static uint64_t next = 0;
    return ++next;
}

} // namespace

QtWidgetFrame::QtWidgetFrame(std::shared_ptr<RDWidgetMediator> mediator, bool resizable, bool expanded,
                             QWidget* content)
    : m_mediator(mediator), m_resizable(resizable), m_number(NextNumber()), m_expanded(expanded),
      m_lastExpansion(Clock::time_point::max())
{
    Frames()[m_number] = this;
    setObjectName(QStringLiteral("WidgetFrame"));
    setFrameShape(QFrame::NoFrame);
    setAutoFillBackground(true);

    m_header = new QWidget(this);
    m_header->setObjectName(QStringLiteral("WidgetHeader"));
    m_header->setAutoFillBackground(true);
    QPalette headerPalette = m_header->palette();
    headerPalette.setColor(QPalette::Window, palette().color(QPalette::Mid));
    m_header->setPalette(headerPalette);
    // The title label covers much of the header and gets its own mouse events, so both are
    // filtered. The menu button is not, and a click on it does not toggle the widget.
    m_header->installEventFilter(this);
    m_header->setFixedHeight(kHeaderHeight);
    auto* row = new QHBoxLayout(m_header);
    row->setContentsMargins(8, 0, 2, 0);
    row->setSpacing(4);
    m_title = new QLabel(m_header);
    m_title->setTextFormat(Qt::PlainText);
    m_title->installEventFilter(this);
    row->addWidget(m_title, 1);
    m_menuButton = new QToolButton(m_header);
    m_menuButton->setObjectName(QStringLiteral("WidgetMenuButton"));
    m_menuButton->setIcon(ThemeIcon(kMenuIcon));
    m_menuButton->setToolTip(QObject::tr("Shows the widget's menu."));
    m_menuButton->setAutoRaise(true);
    m_menuButton->setFixedSize(kHeaderHeight - 4, kHeaderHeight - 4);
    m_menuButton->setPopupMode(QToolButton::InstantPopup);
    m_menuButton->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    m_menu = new QMenu(m_menuButton);
    m_menuButton->setMenu(m_menu);
    // The items are fetched anew at each opening, so they show the mediator's state of that
    // moment.
    connect(m_menu, &QMenu::aboutToShow, this, [this] { RebuildMenu(); });
    row->addWidget(m_menuButton);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_content = content ? content : new QWidget;
    m_scroll->setWidget(m_content);
    // A content that asks for another height (its parts swapped, its size fixed anew) has the
    // frame and its panel follow: the request reaches the content or, without a layout of its
    // own, the scroll area's viewport.
    m_content->installEventFilter(this);
    m_scroll->viewport()->installEventFilter(this);

    m_flashTimer = new QTimer(this);
    connect(m_flashTimer, &QTimer::timeout, this, [this] { RunDueFlashSteps(); });

    if (const auto held = m_mediator.lock())
        m_title->setText(stringWithWString(held->Title()));
    // Only the starting width, which SetWidgetContentWidth replaces. The height is not stored:
    // ContentHeight asks the content each time.
    m_contentWidth = std::max(m_content->sizeHint().width(), 0);
    // The mediator does not know its frame yet: it hears of the first state through the view.
    ApplyExpansionState(false);
}

QtWidgetFrame::~QtWidgetFrame()
{
    // Leaves the map before the window is released, so a lookup by number during the release
    // cannot return a frame that is being destroyed.
    Frames().erase(m_number);
    if (m_standalone)
        m_standalone->Release();
}

QtWidgetFrame* QtWidgetFrame::FromNumber(uint64_t number)
{
    const auto found = Frames().find(number);
    return found == Frames().end() ? nullptr : found->second;
}

std::shared_ptr<RDWidgetViewBridge> QtWidgetFrame::View() const
{
    const auto mediator = m_mediator.lock();
    return mediator ? mediator->View() : nullptr;
}

QString QtWidgetFrame::Title() const
{
    return m_title->text();
}

bool QtWidgetFrame::IsDocked() const
{
    // A torn-out window may still exist after the frame has moved back to a panel, so the parent
    // decides and not the window's existence. A frame that may not dock counts as undocked
    // wherever it is.
    return m_dockable && (!m_standalone || parentWidget() != m_standalone);
}

void QtWidgetFrame::SetHeaderHidden(bool hidden)
{
    if (hidden == m_headerHidden)
        return;
    m_headerHidden = hidden;
    m_header->setVisible(!hidden);
    // Hiding the header need not change the frame's size, in which case no resize event would move
    // the content up.
    LayoutParts();
    Post(kSizeChangedNotification);
}

QSize QtWidgetFrame::MinimumWidgetSize() const
{
    // Takes the stored width as it is, whereas WidgetSize widens it to the content's minimum: with
    // a stored width of 200 and a minimum hint of 240 this gives 200 and WidgetSize 240.
    // Collapsed, both count the header's height alone.
    return {m_contentWidth, HeaderHeight() + (m_expanded ? ContentHeight() : 0)};
}

int QtWidgetFrame::ContentHeight() const
{
    // A plain QWidget without a layout has a size hint of -1, which would otherwise make the frame
    // a pixel shorter than its header.
    return std::max(m_content->sizeHint().height(), 0);
}

QSize QtWidgetFrame::WidgetSize() const
{
    const int width = std::max(m_contentWidth, m_content->minimumSizeHint().width());
    return {width, HeaderHeight() + (m_expanded ? ContentHeight() : 0)};
}

void QtWidgetFrame::SetWidgetContentWidth(int width)
{
    m_contentWidth = std::max(width, 0);
}

// The content's frame is at the view's origin: only its size is the frame's; the panel places the
// view itself. Moving it to the origin first would repaint every frame of the column twice a pass.
void QtWidgetFrame::SetWidgetFrame(const QRect& frame)
{
    resize(frame.size());
}

// The frame's own size follows the expansion; a torn-out widget's window follows the frame.
void QtWidgetFrame::UpdateWidgetSize()
{
    // The window may have lost the frame to another parent; then the frame's size no longer
    // concerns it.
    if (m_standalone && parentWidget() == m_standalone)
        m_standalone->WidgetWasResized();
}

void QtWidgetFrame::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    LayoutParts();
}

void QtWidgetFrame::LayoutParts()
{
    const int header = HeaderHeight();
    m_header->setGeometry(0, 0, width(), kHeaderHeight);
    // A frame squeezed below the header's height gives the content a height of zero, not a
    // negative one.
    m_scroll->setGeometry(0, header, width(), std::max(0, height() - header));
}

void QtWidgetFrame::SetExpanded(bool expanded)
{
    // Goes through the toggle so that the mediator hears of the change; asking for the present
    // state does nothing.
    if (expanded != m_expanded)
        ToggleWidgetState();
}

void QtWidgetFrame::ToggleWidgetState()
{
    m_expanded = !m_expanded;
    ApplyExpansionState(true);
}

// The frame takes its new size before anyone is told, so listeners that arrange or measure it read
// the size that goes with the new state.
void QtWidgetFrame::ApplyExpansionState(bool tellMediator)
{
    // The top edge stays where it is. A host of its own sizes the frame itself.
    if (m_dockable)
        resize(WidgetSize());
    m_scroll->setVisible(m_expanded);
    // A collapsed frame carries the greatest time there is, so it compares as later than any
    // expanded one.
    m_lastExpansion = m_expanded ? Clock::now() : Clock::time_point::max();
    Post(kSizeChangedNotification);
    Post(kExpansionStateChangedNotification);
    if (const auto mediator = tellMediator ? m_mediator.lock() : nullptr)
        mediator->WidgetExpansionStateChanged();
    if (m_standalone && parentWidget() == m_standalone)
        m_standalone->WidgetWasResized();
}

void QtWidgetFrame::Post(const char* name)
{
    // The notification carries the frame itself as a QObject*, by which a listener can tell which
    // widget it is about.
    NamedNotificationCenter::defaultCenter().postNotification(
        QString::fromLatin1(name), {{QString::fromLatin1(kNotificationObjectKey), QVariant::fromValue<QObject*>(this)}});
}

QColor QtWidgetFrame::DefaultTitleColor()
{
    return QApplication::palette().color(QPalette::WindowText);
}

QColor QtWidgetFrame::FlashTitleColor()
{
    return QColor(0xd0, 0x40, 0x00);
}

QColor QtWidgetFrame::TitleColor() const
{
    return m_flashColour ? FlashTitleColor() : DefaultTitleColor();
}

bool QtWidgetFrame::IsFlashing() const
{
    return m_flashTimer->isActive();
}

void QtWidgetFrame::FlashTitle(int seconds)
{
    // Each colour change uses up half a turn, so a turn is one change there and one back. With 3
    // turns left the title changes six times, and the seventh step ends the flashing.
    m_flashTurnsLeft = double(seconds) / (kFlashIntervalMilliseconds / 1000.0);
    m_nextFlashStep = MonotonicClock::NowMilliseconds() + kFlashIntervalMilliseconds;
    ArmFlashTimer();
}

void QtWidgetFrame::ArmFlashTimer()
{
    // Qt's timer runs on real time and would not notice a clock that is moved by hand, so that one
    // is polled.
    if (MonotonicClock::IsManual()) {
        m_flashTimer->start(kManualClockPollMilliseconds);
        return;
    }
    const uint64_t now = MonotonicClock::NowMilliseconds();
    // The times are unsigned, so an overdue step must not be subtracted: with the next step at
    // 1500 the wait is 300 at 1200, and 0 at 1600.
    m_flashTimer->start(int(m_nextFlashStep > now ? m_nextFlashStep - now : 0));
}

void QtWidgetFrame::RunDueFlashSteps()
{
    if (!m_flashTimer->isActive())
        return;
    // Runs every step that has come due, so a late timer catches up. The next step is counted from
    // the last one's due time and not from now, which keeps delays from adding up. The running
    // timer doubles as the sign that the title still flashes.
    while (m_flashTimer->isActive() && MonotonicClock::NowMilliseconds() >= m_nextFlashStep) {
        m_nextFlashStep += kFlashIntervalMilliseconds;
        if (m_flashTurnsLeft <= 0) {
            StopFlashTitle();
            return;
        }
        m_flashColour = !m_flashColour;
        ++m_flashToggles;
        m_flashTurnsLeft -= 0.5;
        QPalette titlePalette = m_title->palette();
        titlePalette.setColor(QPalette::WindowText, TitleColor());
        m_title->setPalette(titlePalette);
    }
    if (m_flashTimer->isActive())
        ArmFlashTimer();
}

// Also runs on clicks while nothing flashes, and then just sets the default colour again. The
// colour is reset because the flashing can be cut off while the title is in its flash colour.
void QtWidgetFrame::StopFlashTitle()
{
    m_flashTimer->stop();
    m_flashTurnsLeft = 0;
    m_flashColour = false;
    QPalette titlePalette = m_title->palette();
    titlePalette.setColor(QPalette::WindowText, DefaultTitleColor());
    m_title->setPalette(titlePalette);
}

// The mediator is told first, so that it can bring its items up to date before they are read. Its
// flat list is turned into nested menus here, and the frame adds the close item itself.
QMenu* QtWidgetFrame::RebuildMenu()
{
    const auto mediator = m_mediator.lock();
    if (mediator)
        mediator->WidgetPopupMenuWillShow();
    m_menu->clear();
    // The last entry is the menu being filled. Submenu begin, item A, submenu end, item B puts A
    // into the submenu and B beside it. The outermost menu is never popped, so a surplus end
    // marker has no effect.
    std::vector<QMenu*> menus{m_menu};
    for (const RDWidgetMenuItem& entry : mediator ? mediator->WidgetMenuItems() : std::vector<RDWidgetMenuItem>()) {
        QMenu* current = menus.back();
        if (entry.identifier == RDWidgetMenuItem::kSeparator) {
            current->addSeparator();
        } else if (entry.identifier == RDWidgetMenuItem::kSubmenuBegin) {
            QMenu* submenu = current->addMenu(stringWithWString(entry.title));
            // Marks the action as a submenu's, so its data is not taken for an item's identifier.
            submenu->menuAction()->setData(-1);
            menus.push_back(submenu);
        } else if (entry.identifier == RDWidgetMenuItem::kSubmenuEnd) {
            if (menus.size() > 1)
                menus.pop_back();
        } else {
            QAction* action = current->addAction(stringWithWString(entry.title));
            action->setData(entry.identifier);
            action->setEnabled(entry.enabled);
            // Only a selected item is checkable, so the others show no empty check box.
            action->setCheckable(entry.selected);
            action->setChecked(entry.selected);
            const uint32_t id = entry.identifier;
            // Holds the mediator weakly: the menu's actions stay until the next rebuild and must
            // not keep it alive.
            connect(action, &QAction::triggered, this, [weak = m_mediator, id] {
                if (const auto held = weak.lock())
                    held->WidgetMenuItemSelected(id);
            });
        }
    }
    // Two entries or more are set apart from the close item; a single one stands directly above
    // it. A submenu counts as one entry, whatever it holds.
    if (m_menu->actions().size() >= 2)
        m_menu->addSeparator();
    // Added to the outermost menu and not to the last one in the stack, so it lands there even if
    // a submenu was left open.
    QAction* close = m_menu->addAction(stringWithWString(mediator ? mediator->CloseItemTitle() : std::wstring()));
    close->setData(RDWidgetMenuItem::kClose);
    connect(close, &QAction::triggered, this, [this] { CloseWidget(); });
    return m_menu;
}

// The host's callback is copied before the mediator closes, because closing may clear the member:
// the tab's content does so when it is destroyed. The notification goes out while the mediator is
// still untouched.
void QtWidgetFrame::CloseWidget()
{
    m_hidden = true;
    Post(kCloseNotification);
    // The host hears of it last: it may let this frame go.
    const auto willClose = m_willClose;
    if (const auto mediator = m_mediator.lock())
        mediator->CloseWidget();
    if (willClose)
        willClose();
}

void QtWidgetFrame::mousePressEvent(QMouseEvent* event)
{
    // Any click into the frame stops the flashing.
    StopFlashTitle();
    QFrame::mousePressEvent(event);
}

void QtWidgetFrame::ContentSizeChanged()
{
    // The size comparison also ends the cycle: resizing can bring another layout request, which
    // then finds the size already right. A collapsed frame shows no content, and one that may not
    // dock is sized by its host.
    if (!m_expanded || !m_dockable || size() == WidgetSize())
        return;
    resize(WidgetSize());
    Post(kSizeChangedNotification);
    if (m_standalone && parentWidget() == m_standalone)
        m_standalone->WidgetWasResized();
}

bool QtWidgetFrame::eventFilter(QObject* watched, QEvent* event)
{
    // The scroll area is tested for null because the header's filter is installed in the
    // constructor before the scroll area is made.
    if ((watched == m_content || (m_scroll && watched == m_scroll->viewport())) && event->type() == QEvent::LayoutRequest) {
        // After the content's layout has taken the request, when its size hint holds.
        QMetaObject::invokeMethod(this, [this] { ContentSizeChanged(); }, Qt::QueuedConnection);
        return QFrame::eventFilter(watched, event);
    }
    if (watched != m_header && watched != m_title)
        return QFrame::eventFilter(watched, event);
    switch (event->type()) {
    // The event is consumed here and does not reach mousePressEvent, so the flashing has to be
    // stopped in this place too.
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        StopFlashTitle();
        if (mouse->button() == Qt::LeftButton) {
            m_pressed = true;
            // Converted through global coordinates because the event may belong to the header or
            // the title. The same point later places the drag picture under the pointer.
            m_pressPoint = mapFromGlobal(mouse->globalPosition().toPoint());
        }
        return true;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint point = mapFromGlobal(mouse->globalPosition().toPoint());
        // Smaller movements still count as a click. With a drag distance of 10, a move of 6 across
        // and 4 down is just enough to start a drag.
        if (m_pressed && m_draggable && (mouse->buttons() & Qt::LeftButton) &&
            (point - m_pressPoint).manhattanLength() >= QApplication::startDragDistance()) {
            // Cleared before the drag, so that a release arriving afterwards does not also toggle
            // the widget.
            m_pressed = false;
            StartDrag(m_pressPoint);
        }
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (m_pressed && mouse->button() == Qt::LeftButton)
            ToggleWidgetState();
        m_pressed = false;
        return true;
    }
    // Qt sends press, release, double click, release. The first release toggles, and as this case
    // does not set m_pressed, the second one does nothing.
    case QEvent::MouseButtonDblClick:
        // Only a single click toggles.
        return true;
    default:
        return QFrame::eventFilter(watched, event);
    }
}

// Without a view there is nothing to hand to a drop target, so no drag starts. The picture is
// taken before the torn-out window is hidden.
void QtWidgetFrame::StartDrag(const QPoint& grabOffset)
{
    const auto view = View();
    if (!view)
        return;
    auto* drag = new QDrag(this);
    auto* data = new QtWidgetDragData(view, m_number);
    drag->setMimeData(data);
    drag->setPixmap(grab());
    drag->setHotSpot(grabOffset);
    // A torn-out widget's window goes while it is dragged again.
    if (m_standalone)
        m_standalone->hide();
    // The drag runs an event loop of its own until the drop, and the frame may be destroyed in it;
    // no member may be touched before this pointer is checked.
    const QPointer<QtWidgetFrame> self(this);
    m_dragging = true;
    const Qt::DropAction action = drag->exec(Qt::MoveAction);
    if (!self)
        return;
    m_dragging = false;
    // No target accepted the drop, so the widget gets a window at the pointer. Otherwise a target
    // has taken it, and only the old window has to go.
    if (action == Qt::IgnoreAction) {
        DroppedOutside(QCursor::pos(), grabOffset);
    } else {
        Post(kStandaloneWindowCloseNotification);
    }
}

void QtWidgetFrame::DroppedOutside(const QPoint& globalDropPoint, const QPoint& grabOffset)
{
    Post(kStandaloneWindowCloseNotification);
    // Subtracting the grab point keeps the frame under the pointer where it was held: dropped at
    // 500, 300 and grabbed at 20, 8, the window opens at 480, 292.
    OpenStandaloneWindow(globalDropPoint - grabOffset);
    Post(kArrangeWidgetsNotification);
}

QtWidgetStandaloneWindow* QtWidgetFrame::StandaloneWindow() const
{
    return m_standalone;
}

void QtWidgetFrame::OpenStandaloneWindow(const QPoint& topLeft)
{
    // The previous window is released before its pointer is overwritten, since nothing here could
    // reach it afterwards.
    if (m_standalone)
        m_standalone->Release();
    m_standalone = new QtWidgetStandaloneWindow(this, topLeft);
    m_standalone->show();
}

// The controller may go while one of the frame's own methods is still running, for instance when
// the close item makes the mediator let go. The frame therefore leaves its host at once but is
// deleted only when control is back in the event loop.
QtWidgetFrameController::~QtWidgetFrameController()
{
    if (m_frame) {
        m_frame->hide();
        m_frame->setParent(nullptr);
        m_frame->deleteLater();
    }
}

// Like the calls after it, does nothing when there is no frame any more.
void QtWidgetFrameController::SetHidden(bool hidden)
{
    if (m_frame)
        m_frame->SetWidgetHidden(hidden);
}

void QtWidgetFrameController::ToggleWidgetState()
{
    if (m_frame)
        m_frame->ToggleWidgetState();
}

void QtWidgetFrameController::FlashTitle(int seconds)
{
    if (m_frame)
        m_frame->FlashTitle(seconds);
}

void QtWidgetFrameController::UpdateWidgetSize()
{
    if (m_frame)
        m_frame->UpdateWidgetSize();
}

void QtWidgetFrameController::ResetMediator()
{
    if (m_frame)
        m_frame->ResetMediator();
}

// The view has to be attached to the mediator already, as it is asked for its content just once,
// here. If it offers none, the frame makes an empty widget. The new frame has no parent; the
// controller sees to its end.
std::unique_ptr<IWidgetViewController> QtWidgetFrameFactory::CreateController(
    const std::shared_ptr<RDWidgetMediator>& mediator, bool resizable, bool expanded)
{
    QWidget* content = nullptr;
    if (const auto view = mediator ? mediator->View() : nullptr)
        if (auto* source = dynamic_cast<QtWidgetContent*>(view.get()))
            content = source->CreateContentWidget();
    return std::make_unique<QtWidgetFrameController>(new QtWidgetFrame(mediator, resizable, expanded, content));
}

} // namespace rdgui

#include "ui/qt/widgets/QtWidgetFrameRegistration.h"

namespace rdgui {

// Has to run before the first widget that is to get such a frame, since the factory set here is
// what makes them.
void RegisterQtWidgetFrames()
{
    WidgetViewControllerFactoryInstance.Set(std::make_shared<QtWidgetFrameFactory>());
}

// Affects only widgets made later: existing controllers and frames hold no reference to the
// factory.
void UnregisterQtWidgetFrames()
{
    WidgetViewControllerFactoryInstance.Reset();
}

} // namespace rdgui
