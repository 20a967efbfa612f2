/*
 * Builds the widget that stacks a toolbar on a remote view and keeps the toolbar's buttons in step
 * with its model. The constructor makes the chain of properties, adapter, actions, menus and
 * toolbar controller; the controller's itemsChanged then leads to Rebuild, which replaces the
 * buttons and queues a fit to the width. A change of the toolbar's width queues the same fit.
 * Clicks come in through toolbarClicked and go to the view actions, which call back through hooks
 * for windows and popups.
 */
#include "ui/qt/remote/QtClientViewToolbar.h"

#include "settings/RDUserDefaults.h"
#include "settings/UserSettingsKeys.h"
#include "ui/qt/remote/ClientRemoteProperties.h"
#include "ui/qt/remote/ClientViewControllerActions.h"
#include "ui/qt/remote/ClientViewControllerToolbarActionsAdapter.h"
#include "ui/qt/remote/ClientViewControllerToolbarController.h"
#include "ui/qt/remote/ClientViewControllerToolbarMenuController.h"
#include "ui/qt/remote/ClientViewControllerToolbarMenuProperties.h"
#include "ui/qt/kit/PropertyObserver.h"
#include "ui/qt/kit/RDToolbarItems.h"
#include "ui/qt/remote/SessionCommentViewController.h"
#include "ui/remote/ClientViewMediator.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QResizeEvent>
#include <QLabel>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace rdgui {

namespace {

// Only a new width fits the items again: a resize of the height alone (the window laying out
// the view below) must not change the items, or their new sizes would lay the window out anew.
class ResizeWatcher : public QObject {
public:
    explicit ResizeWatcher(std::function<void()> resized) : m_resized(std::move(resized)) {}
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Resize) {
            const auto* resize = static_cast<QResizeEvent*>(event);
            if (resize->size().width() != resize->oldSize().width())
                m_resized();
        }
        // The toolbar still handles its own resize.
        return false;
    }

private:
    std::function<void()> m_resized;
};

} // namespace

QtClientViewToolbar::QtClientViewToolbar(const std::shared_ptr<ClientViewMediator>& mediator, void* contentWidget,
                                         Callbacks callbacks)
    : m_callbacks(std::move(callbacks))
{
    // Made without a parent; whoever takes NativeWidget() places it in a window.
    m_container = new QWidget;
    m_container->setObjectName(QStringLiteral("ClientViewWithToolbar"));
    auto* layout = new QVBoxLayout(m_container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_toolBar = new QToolBar(m_container);
    m_toolBar->setObjectName(QStringLiteral("ClientViewToolbar"));
    m_toolBar->setMovable(false);
    m_toolBar->setFloatable(false);
    layout->addWidget(m_toolBar);
    m_resizeWatcher = std::make_unique<ResizeWatcher>([this] { fitItemsLater(); });
    m_toolBar->installEventFilter(m_resizeWatcher.get());
    m_content = static_cast<QWidget*>(contentWidget);
    if (m_content) {
        // The stretch gives the content the height the toolbar leaves. Without content the
        // container holds the toolbar alone.
        layout->addWidget(m_content, 1);
        m_content->show();
    }

    m_properties = std::make_unique<ClientRemoteProperties>(mediator ? mediator->GetClient() : nullptr);
    m_adapter = std::make_unique<ClientViewControllerToolbarActionsAdapter>(mediator, m_properties.get());
    m_adapter->setChangeScalingCallback(m_callbacks.setScaled);
    ClientViewControllerActions::Hooks hooks;
    hooks.closeView = [this] {
        if (m_callbacks.closeView)
            m_callbacks.closeView();
    };
    hooks.window = [this] { return window(); };
    hooks.showConnectionInfo = [this] { showConnectionInfo(); };
    hooks.showCommentPopover = [this](SessionCommentViewController& comment) { showCommentPopover(comment); };
    // Captures nothing, since it works on the shared user defaults: each call stores the opposite
    // of the value found there.
    hooks.toggleSendSystemKeyCombinations = [] {
        const std::wstring key = rdshared::UserSettingsKeys::KeyboardSendSystemKeyCombinations;
        const auto defaults = rdhelper::RDUserDefaults::rdUserDefaults();
        defaults->setBool(!defaults->boolForKey(key), key);
    };
    m_viewActions =
        std::make_unique<ClientViewControllerActions>(m_adapter.get(), m_properties.get(), std::move(hooks));
    m_menuController = std::make_unique<ClientViewControllerToolbarMenuController>(m_adapter.get(), m_properties.get(),
                                                                                   m_viewActions.get());
    // Only a session with a connection GUID takes a comment.
    m_menuController->clientWindowToolbarMenuProperties()->setCommentHidden(
        m_adapter->newSessionCommentViewController() == nullptr);
    m_menuController->clientWindowToolbarMenuProperties()->setIdLabel(m_adapter->title());
    m_toolbarController =
        std::make_unique<ClientViewControllerToolbarController>(this, m_menuController->toolbarMenus());
    // The container is the connection's context. The destructor deletes it before the members go,
    // so a signal sent while the controller is torn down no longer reaches Rebuild.
    QObject::connect(m_toolbarController.get(), &ClientWindowToolbarBaseController::itemsChanged, m_container,
                     [this] { Rebuild(); });
    // Actions and toolbar controller need each other. The actions are made first, because the
    // menus take them, and get the controller here.
    m_viewActions->setToolbarController(m_toolbarController.get());
    // Comes last, so that an itemsChanged sent during activation finds Rebuild connected and the
    // actions complete.
    m_toolbarController->activate();
}

QtClientViewToolbar::~QtClientViewToolbar()
{
    if (m_toolBar)
        m_toolBar->removeEventFilter(m_resizeWatcher.get());
    // Goes while the container still stands, since this object is its delegate and window()
    // answers from the container.
    m_connectionInfo.reset();
    // The content stays its owner's.
    if (m_content && m_content->parentWidget() == m_container) {
        m_content->hide();
        m_content->setParent(nullptr);
    }
    delete m_container.data();
}

void* QtClientViewToolbar::NativeWidget() const { return m_container.data(); }

void QtClientViewToolbar::Rebuild()
{
    // The old buttons go after the current event: a click of one of them may have led here.
    for (QAction* action : m_toolBar->actions()) {
        m_toolBar->removeAction(action);
        // addWidget wrapped the item in an action that owns it, so the widget is deleted together
        // with the action.
        action->deleteLater();
    }
    if (!m_toolbarController)
        return;
    ClientViewControllerToolbarController* const controller = m_toolbarController.get();
    for (const QString& identifier : controller->itemIdentifiers()) {
        QWidget* item = controller->itemForItemIdentifier(controller->toolbarIdentifier(), identifier);
        if (!item) {
            // One of the two flexible spaces that part the groups.
            item = new QWidget;
            item->setObjectName(identifier);
            // The expanding policy shares out the spare width, and it is also how fitItemsToWidth
            // knows a space from an item that needs room.
            item->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        }
        m_toolBar->addWidget(item);
    }
    fitItemsLater();
}

void QtClientViewToolbar::fitItemsLater()
{
    // After the layout pass under way: items that change their sizes inside the window's resize
    // would keep the view below from the size the window gives it.
    if (m_fitQueued || !m_container)
        return;
    // Further requests are dropped until the queued call runs, so a burst of resizes and rebuilds
    // costs one fit.
    m_fitQueued = true;
    // The call is posted to the container, and Qt discards it if the container is deleted first,
    // so it cannot run on a toolbar that has gone.
    QMetaObject::invokeMethod(
        m_container,
        [this] {
            m_fitQueued = false;
            fitItemsToWidth();
        },
        Qt::QueuedConnection);
}

// Adds up the width the items want at full size, then takes what is missing from the segmented
// ones, the lowest visibility priority first. It starts from the full sizes every time, so a
// toolbar that has widened gives labels back by the same path.
void QtClientViewToolbar::fitItemsToWidth()
{
    if (!m_toolBar || !m_toolBar->layout())
        return;
    std::vector<RDToolbarSegmentedItem*> fitting;
    const QMargins margins = m_toolBar->contentsMargins() + m_toolBar->layout()->contentsMargins();
    int wanted = margins.left() + margins.right();
    int count = 0;
    for (QAction* action : m_toolBar->actions()) {
        QWidget* widget = m_toolBar->widgetForAction(action);
        if (!widget)
            continue;
        ++count;
        auto* item = qobject_cast<RDToolbarSegmentedItem*>(widget);
        // A single segment shows its icon alone at any width.
        if (item && item->itemParameters().size() >= 2) {
            fitting.push_back(item);
            wanted += item->maximumItemSize().width();
        } else if (widget->sizePolicy().horizontalPolicy() != QSizePolicy::Expanding) {
            // Fixed items count with their smallest useful width, or with their preferred one
            // where they name no minimum. Expanding spaces add nothing here but still count for
            // the gaps between widgets.
            wanted += widget->minimumSizeHint().width() > 0 ? widget->minimumSizeHint().width()
                                                           : widget->sizeHint().width();
        }
    }
    // Five widgets have four gaps; the maximum keeps an empty toolbar from counting minus one.
    wanted += std::max(0, count - 1) * m_toolBar->layout()->spacing();
    // Zero or negative when everything fits; the items are then offered their full width.
    int missing = wanted - m_toolBar->width();
    // Stable, so items of equal priority shrink in their toolbar order.
    std::stable_sort(fitting.begin(), fitting.end(), [](const RDToolbarSegmentedItem* a, const RDToolbarSegmentedItem* b) {
        return a->visibilityPriority() < b->visibilityPriority();
    });
    for (RDToolbarSegmentedItem* item : fitting) {
        const QSize full = item->maximumItemSize();
        item->fitToSize(QSize(full.width() - std::max(0, missing), full.height()));
        // What an item really gave up is read back, as it may not shrink as far as asked. With 100
        // missing, an item of 200 is offered 100; if it stops at 140, 40 are still missing, and a
        // next item of 150 is offered 110.
        missing -= full.width() - item->width();
    }
}

void QtClientViewToolbar::toolbarClicked(int tag) { m_viewActions->toolbarClicked(tag); }

void QtClientViewToolbar::showConnectionInfo()
{
    // Made at the first showing and kept until closeConnectionInfo, so another request shows the
    // same window. The adapter may give none, and then nothing opens.
    if (!m_connectionInfo)
        m_connectionInfo = m_adapter->newConnectionInfoControllerWithDelegate(this);
    if (m_connectionInfo)
        m_connectionInfo->showWindow();
}

void QtClientViewToolbar::showCommentPopover(SessionCommentViewController& comment)
{
    // Found by object name among the present buttons, since Rebuild replaces them and a stored
    // pointer would go stale.
    QToolButton* const anchor =
        m_toolBar ? m_toolBar->findChild<QToolButton*>(QStringLiteral("comment")) : nullptr;
    if (!anchor || !m_container)
        return;
    if (!m_commentPopover) {
        m_commentPopover = new QWidget(m_container, Qt::Popup);
        m_commentPopover->setObjectName(QStringLiteral("CommentPopover"));
        auto* layout = new QVBoxLayout(m_commentPopover);
        layout->setContentsMargins(0, 0, 0, 0);
        if (QWidget* const page = comment.view())
            layout->addWidget(page);
        m_commentPopover->resize(SessionCommentViewController::kViewWidth, SessionCommentViewController::kViewHeight);
    }
    // Placed anew at each showing, with its top left at the button's bottom left, because the
    // window or the button may have moved.
    m_commentPopover->move(anchor->mapToGlobal(QPoint(0, anchor->height())));
    // The comment forgets its popover each time it closes.
    comment.setPopover(m_commentPopover);
    m_commentPopover->show();
}

QWidget* QtClientViewToolbar::window() { return m_container ? m_container->window() : nullptr; }

// The pointer is emptied at once, before the deletion happens, so a showConnectionInfo in between
// makes a new window instead of reviving the one about to go.
void QtClientViewToolbar::closeConnectionInfo()
{
    // Asked from the controller's own queued call: it goes after that call has returned.
    if (m_connectionInfo)
        m_connectionInfo.release()->deleteLater();
}

void QtClientViewToolbar::Register()
{
    ClientViewControllerToolbarActionsAdapter::PostMediatorResetNotifications();
    IClientViewToolbar::RegisterFactory(
        [](const std::shared_ptr<ClientViewMediator>& mediator, void* contentWidget,
           Callbacks callbacks) -> std::unique_ptr<IClientViewToolbar> {
            // Widgets cannot be made without an application object, so the factory's caller must
            // be ready for null.
            if (!QApplication::instance())
                return nullptr;
            return std::make_unique<QtClientViewToolbar>(mediator, contentWidget, std::move(callbacks));
        });
}

} // namespace rdgui
