#include "ui/qt/QtControlPanel.h"

#include "gui/LocalizedStrings.h"
#include "gui/remote/BaseControlMediator.h"
#include "gui/remote/CControlMac.h"
#include "gui/remote/IRDWidgetView.h"
#include "ui/qt/QtControlPanelRegistration.h"
#include "ui/qt/QtStringConversion.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace rdgui {

namespace {

// Menu entries: 3 carries the scaling choices 4 to 6 in its submenu, 7 is a separator.
constexpr int kMenuSubmenu = 3;
constexpr int kMenuFirstChoice = 4;
constexpr int kMenuLastChoice = 6;
constexpr int kMenuSeparator = 7;
constexpr int kMenuBackMonitor = 2;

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

} // namespace

QtControlPanel::QtControlPanel(BaseControlMediator& mediator)
    : QWidget(nullptr, Qt::Tool)
    , m_mediator(mediator)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    auto* header = new QHBoxLayout;
    m_name = new QLabel(this);
    m_header = new QLabel(this);
    m_closeAll = new QToolButton(this);
    m_closeAll->setFixedSize(kButtonSize, kButtonSize);
    m_closeAll->setText(QStringLiteral("×"));
    m_closeAll->setToolTip(ToolTipOfButton(kButtonCloseAll));
    connect(m_closeAll, &QToolButton::clicked, this, [this] { m_mediator.CloseAllConnections(); });
    header->addWidget(m_name);
    header->addWidget(m_header, 1);
    header->addWidget(m_closeAll);
    layout->addLayout(header);
    m_bar = new QHBoxLayout;
    m_bar->setSpacing(2);
    m_bar->addStretch(1);
    layout->addLayout(m_bar);
    m_column = new QVBoxLayout;
    layout->addLayout(m_column);
    layout->addStretch(1);
    m_functions = new QMenu(this);
    connect(m_functions, &QMenu::aboutToShow, this, [this] { PrepareFunctionsMenu(); });
    setFixedWidth(kWidth);
}

// The views' widgets belong to their widgets: they leave with the panel, undeleted.
QtControlPanel::~QtControlPanel()
{
    for (auto& entry : m_entries)
        if (entry.widget && entry.widget->parentWidget() == this) {
            entry.widget->hide();
            entry.widget->setParent(nullptr);
        }
}

void QtControlPanel::SetName(const std::string& utf8Name)
{
    const QString name = QString::fromStdString(utf8Name);
    m_name->setText(name);
    setWindowTitle(name);
}

void QtControlPanel::ShowWindow()
{
    show();
    raise();
}

void QtControlPanel::UpdateControlHeader()
{
    const auto control = m_mediator.GetControl();
    m_header->setText(control ? stringWithWString(control->GetName()) : QString());
}

int32_t QtControlPanel::GetWindowNumber() const
{
    return int32_t(internalWinId());
}

void QtControlPanel::CreateButtons()
{
    while (m_bar->count() > 1) {
        QLayoutItem* item = m_bar->takeAt(0);
        delete item->widget();
        delete item;
    }
    int index = 0;
    for (const int type : m_buttonTypes) {
        auto* button = new QToolButton(this);
        button->setFixedSize(kButtonSize, kButtonSize);
        button->setProperty("buttonType", type);
        button->setToolTip(ToolTipOfButton(type));
        button->setText(QString::number(type));
        if (type == kButtonFunctions) {
            button->setMenu(m_functions);
            button->setPopupMode(QToolButton::InstantPopup);
        } else {
            connect(button, &QToolButton::clicked, this, [this, type] { m_mediator.ControlButtonSelected(type); });
        }
        m_bar->insertWidget(index++, button);
    }
}

std::vector<int> QtControlPanel::BarButtonTypes() const
{
    std::vector<int> types;
    for (int i = 0; i < m_bar->count(); ++i)
        if (QWidget* widget = m_bar->itemAt(i)->widget())
            types.push_back(widget->property("buttonType").toInt());
    return types;
}

QToolButton* QtControlPanel::BarButton(int type) const
{
    for (int i = 0; i < m_bar->count(); ++i)
        if (auto* button = qobject_cast<QToolButton*>(m_bar->itemAt(i)->widget()))
            if (button->property("buttonType").toInt() == type)
                return button;
    return nullptr;
}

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
            if (!submenu)
                continue;
            target = submenu;
        } else if (item == kMenuSubmenu) {
            submenu = m_functions->addMenu(title);
            continue;
        } else if (item != CControlMac::kMenuSessionList && item != kMenuBackMonitor) {
            continue;
        }
        QAction* action = target->addAction(title);
        action->setData(item);
        action->setCheckable(entry.checked);
        action->setChecked(entry.checked);
        connect(action, &QAction::triggered, this, [this, item] { m_mediator.ControlMenuSelected(item); });
    }
    return m_functions;
}

QWidget* QtControlPanel::WidgetOf(const ViewPtr& view)
{
    return view ? static_cast<QWidget*>(view->GetViewController()) : nullptr;
}

int QtControlPanel::IndexOf(const IRDWidgetView* view) const
{
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].view.lock().get() == view)
            return int(i);
    return -1;
}

void QtControlPanel::Insert(const ViewPtr& view, int index)
{
    QWidget* const widget = WidgetOf(view);
    if (!widget || IndexOf(view.get()) >= 0)
        return;
    widget->setParent(this);
    m_entries.insert(m_entries.begin() + index, Entry{view, widget});
    Relayout();
    if (!view->IsHidden())
        widget->show();
}

void QtControlPanel::AddWidget(const ViewPtr& view)
{
    Insert(view, int(m_entries.size()));
}

void QtControlPanel::AddWidgetInFront(const ViewPtr& view)
{
    Insert(view, 0);
}

void QtControlPanel::RemoveWidget(const ViewPtr& view)
{
    const int index = IndexOf(view.get());
    if (index < 0)
        return;
    QPointer<QWidget> widget = m_entries[size_t(index)].widget;
    m_entries.erase(m_entries.begin() + index);
    if (widget) {
        m_column->removeWidget(widget);
        widget->hide();
        widget->setParent(nullptr);
    }
}

void QtControlPanel::HideWidget(const ViewPtr& view)
{
    const int index = IndexOf(view.get());
    if (index >= 0 && m_entries[size_t(index)].widget)
        m_entries[size_t(index)].widget->hide();
}

void QtControlPanel::UnhideWidget(const ViewPtr& view)
{
    const int index = IndexOf(view.get());
    if (index >= 0 && m_entries[size_t(index)].widget)
        m_entries[size_t(index)].widget->show();
}

void QtControlPanel::SortWidgetsWithOrder(const std::vector<ViewPtr>& order)
{
    std::vector<Entry> sorted;
    for (const auto& view : order) {
        const int index = IndexOf(view.get());
        if (index >= 0)
            sorted.push_back(m_entries[size_t(index)]);
    }
    // Views the order leaves out keep their places behind it.
    for (const auto& entry : m_entries) {
        const auto view = entry.view.lock();
        if (std::find(order.begin(), order.end(), view) == order.end())
            sorted.push_back(entry);
    }
    m_entries = std::move(sorted);
    Relayout();
}

std::vector<std::weak_ptr<IRDWidgetView>> QtControlPanel::WidgetViews() const
{
    std::vector<std::weak_ptr<IRDWidgetView>> views;
    for (const auto& entry : m_entries)
        views.push_back(entry.view);
    return views;
}

void QtControlPanel::DropWidget(const ViewPtr& view, int index)
{
    const int current = IndexOf(view.get());
    if (current < 0)
        return;
    Entry entry = m_entries[size_t(current)];
    m_entries.erase(m_entries.begin() + current);
    index = std::clamp(index, 0, int(m_entries.size()));
    m_entries.insert(m_entries.begin() + index, entry);
    Relayout();
    m_mediator.WidgetDropped(view);
}

void QtControlPanel::Relayout()
{
    for (const auto& entry : m_entries)
        if (entry.widget)
            m_column->removeWidget(entry.widget);
    for (const auto& entry : m_entries)
        if (entry.widget)
            m_column->addWidget(entry.widget);
}

QString QtControlPanel::Name() const
{
    return m_name->text();
}

QString QtControlPanel::Header() const
{
    return m_header->text();
}

QtControlPanelHandle::QtControlPanelHandle(BaseControlMediator& mediator)
    : m_panel(new QtControlPanel(mediator))
{
    m_quit = QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp,
                              [panel = m_panel] { delete panel.data(); });
}

QtControlPanelHandle::~QtControlPanelHandle()
{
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
