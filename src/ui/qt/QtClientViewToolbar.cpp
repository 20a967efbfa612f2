#include "ui/qt/QtClientViewToolbar.h"

#include "ui/qt/ClientRemoteProperties.h"
#include "ui/qt/ClientViewControllerToolbarActionsAdapter.h"
#include "ui/qt/ClientViewControllerToolbarController.h"
#include "ui/qt/ClientViewControllerToolbarMenuController.h"
#include "ui/qt/PropertyObserver.h"
#include "ui/qt/SessionCommentViewController.h"
#include "ui/remote/ClientViewMediator.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace rdgui {

QtClientViewToolbar::QtClientViewToolbar(const std::shared_ptr<ClientViewMediator>& mediator, void* contentWidget,
                                         Callbacks callbacks)
    : m_callbacks(std::move(callbacks))
{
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
    m_content = static_cast<QWidget*>(contentWidget);
    if (m_content) {
        layout->addWidget(m_content, 1);
        m_content->show();
    }

    m_properties = std::make_unique<ClientRemoteProperties>(mediator ? mediator->GetClient() : nullptr);
    m_adapter = std::make_unique<ClientViewControllerToolbarActionsAdapter>(mediator, m_properties.get());
    m_adapter->setChangeScalingCallback(m_callbacks.setScaled);
    m_menuController = std::make_unique<ClientViewControllerToolbarMenuController>(m_adapter.get(), m_properties.get());
    m_menuController->setShowConnectionInfoHandler([this] { showConnectionInfo(); });
    m_toolbarController =
        std::make_unique<ClientViewControllerToolbarController>(this, m_menuController->toolbarMenus());
    QObject::connect(m_toolbarController.get(), &ClientWindowToolbarBaseController::itemsChanged, m_container,
                     [this] { Rebuild(); });
    m_toolbarController->activate();
}

QtClientViewToolbar::~QtClientViewToolbar()
{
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
        action->deleteLater();
    }
    if (!m_toolbarController)
        return;
    ClientViewControllerToolbarController* const controller = m_toolbarController.get();
    const auto& parameters = controller->toolbarItemParameters();
    for (const QString& identifier : controller->itemIdentifiers()) {
        std::shared_ptr<RDToolbarItemParameter> parameter;
        for (const auto& candidate : parameters)
            if (candidate->identifier == identifier) {
                parameter = candidate;
                break;
            }
        if (!parameter) {
            auto* space = new QWidget;
            space->setObjectName(identifier);
            space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            m_toolBar->addWidget(space);
            continue;
        }
        switch (parameter->type) {
        case RDToolbarItemParameter::Label: {
            auto* label = new QLabel;
            label->setObjectName(identifier);
            // The bound text (the partner's id or name) is shown as it is, never read as markup.
            label->setTextFormat(Qt::PlainText);
            if (parameter->bindObj && !parameter->bindKey.isEmpty())
                PropertyObserver::observe(
                    parameter->bindObj, parameter->bindKey.toLatin1().constData(),
                    [label](const QVariant& value) { label->setText(value.toString()); }, true, label);
            m_toolBar->addWidget(label);
            break;
        }
        case RDToolbarItemParameter::Spacer: {
            auto* spacer = new QWidget;
            spacer->setObjectName(identifier);
            spacer->setFixedWidth(std::max(1, parameter->typeSpecificInfo.value(QStringLiteral("width"), 1).toInt()));
            m_toolBar->addWidget(spacer);
            break;
        }
        case RDToolbarItemParameter::FlexibleSpace: {
            auto* space = new QWidget;
            space->setObjectName(identifier);
            space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            m_toolBar->addWidget(space);
            break;
        }
        default: {
            // One button per segment: the item itself, then its sub-parameters.
            std::vector<std::shared_ptr<RDToolbarItemParameter>> segments{parameter};
            segments.insert(segments.end(), parameter->subToolbarItemParameters.begin(),
                            parameter->subToolbarItemParameters.end());
            for (std::size_t index = 0; index < segments.size(); ++index) {
                const auto& segment = segments[index];
                auto* button = new QToolButton;
                button->setObjectName(index == 0 ? identifier : identifier + QLatin1Char('/') + QString::number(index));
                button->setText(segment->label.isEmpty() ? segment->tooltip : segment->label);
                button->setToolTip(segment->tooltip);
                button->setToolButtonStyle(Qt::ToolButtonTextOnly);
                button->setEnabled(segment->enabled);
                button->setProperty("image", index == 0 ? controller->shownImage(identifier) : segment->image);
                if (segment->menu) {
                    button->setMenu(segment->menu);
                    button->setPopupMode(QToolButton::InstantPopup);
                } else {
                    const int segmentIndex = int(index);
                    QObject::connect(button, &QToolButton::clicked, m_container, [controller, identifier, segmentIndex] {
                        controller->click(identifier, segmentIndex);
                    });
                }
                m_toolBar->addWidget(button);
            }
            break;
        }
        }
    }
}

void QtClientViewToolbar::toolbarClicked(int tag)
{
    ClientViewControllerToolbarActionsAdapter* const actions = m_adapter.get();
    switch (tag) {
    case kTagClose:
        if (m_callbacks.closeView)
            m_callbacks.closeView();
        break;
    case kTagRequestRemoteControl:
    case kTagRequestRemoteControlAlternate: actions->requestRemoteControl(); break;
    case kTagNextMonitor: NextMonitor(); break;
    case kTagCtrlAltDel:
    case kTagCtrlAltDelAlternate: actions->sendCtrlAltDelete(); break;
    case kTagSessionComment: m_sessionComment = actions->newSessionCommentViewController(); break;
    case kTagRemoteUpdate: actions->sendRemoteUpdate(); break;
    case kTagChangeSides: actions->requestDirectionChange(); break;
    case kTagLockWorkstation: actions->sendLockWorkstation(); break;
    case kTagAudioConference: actions->openAudioConferenceWidget(); break;
    case kTagVideo: actions->openVideoWidget(); break;
    case kTagChat: actions->openChatWidget(); break;
    default: break;
    }
}

void QtClientViewToolbar::NextMonitor()
{
    const int count = m_properties ? m_properties->countOfMonitors() : 0;
    if (count < 2)
        return;
    m_adapter->setSelectedMonitor((m_adapter->selectedMonitor() + 1) % count);
}

void QtClientViewToolbar::showConnectionInfo()
{
    if (!m_connectionInfo)
        m_connectionInfo = m_adapter->newConnectionInfoControllerWithDelegate(this);
    if (m_connectionInfo)
        m_connectionInfo->showWindow();
}

QWidget* QtClientViewToolbar::window() { return m_container ? m_container->window() : nullptr; }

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
            if (!QApplication::instance())
                return nullptr;
            return std::make_unique<QtClientViewToolbar>(mediator, contentWidget, std::move(callbacks));
        });
}

} // namespace rdgui
