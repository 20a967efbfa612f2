#include "gui/remote/CControlBase.h"

#include "core/Logging.h"
#include "gui/host/CServerGUI.h"
#include "gui/host/SessionWidgetSettings.h"
#include "gui/remote/BaseControlMediator.h"
#include "gui/remote/IRDWidget.h"
#include "gui/shell/GuiSingletons.h"
#include "session/CConnectParam.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/kit/RDFoundation.h"

#include <algorithm>

namespace rdgui {

namespace {

using Types = SessionWidgetSettings;

uint32_t WidgetTypeOfView(const IRDWidgetView& view)
{
    const auto widget = view.GetWidget();
    return widget ? widget->GetType() : 0;
}

uint32_t WidgetTypeOfButton(int button)
{
    switch (button) {
    case IControl::kButtonVideo: return Types::kVideo;
    case IControl::kButtonAudioConference: return Types::kAudioConference;
    case IControl::kButtonChat: return Types::kChat;
    case IControl::kButtonFileBox: return Types::kFileBox;
    case IControl::kButtonWhiteboard: return Types::kWhiteboard;
    default: return 0;
    }
}

} // namespace

CControlBase::CControlBase() = default;

CControlBase::~CControlBase()
{
    std::unique_ptr<BaseControlMediator> mediator;
    {
        std::lock_guard lock(m_mediatorLock);
        mediator = std::move(m_mediator);
    }
    // The panel is an interface object: it goes on the main thread.
    if (mediator && !CMainThreadCall::IsMainThread() && CMainThreadCall::GetLoop()) {
        auto shared = std::shared_ptr<BaseControlMediator>(std::move(mediator));
        if (CMainThreadCall::Post([shared]() mutable { shared.reset(); }))
            return;
    }
}

void CControlBase::Init(const char* name)
{
    // Before anything is made: a control that no shared pointer owns throws here.
    const auto self = shared_from_this();
    const std::string text = name ? name : "";
    const bool ran = dispatch_sync_mainthread([this, self, text] {
        auto mediator = std::make_unique<BaseControlMediator>(self);
        {
            std::lock_guard lock(m_mediatorLock);
            m_mediator = std::move(mediator);
        }
        {
            std::lock_guard lock(m_buttonLock);
            for (int button = kFirstButton; button <= kLastWidgetButton; ++button)
                m_buttonStates[button] = false;
            m_buttonStates[kButtonAlwaysShown] = true;
        }
        RebuildButtons();
        UpdateControlHeader();
        if (auto* controller = GetController())
            controller->SetName(text);
    });
    if (!ran)
        RD_LOG(rdhelper::LogLevel::Error, L"CControlBase::Init: the panel was not made");
}

BaseControlWindowController* CControlBase::GetController() const
{
    std::lock_guard lock(m_mediatorLock);
    return m_mediator ? m_mediator->GetController() : nullptr;
}

void CControlBase::OnController(bool wait, std::function<void(BaseControlWindowController&)> function)
{
    if (CMainThreadCall::IsMainThread()) {
        if (auto* controller = GetController())
            function(*controller);
        return;
    }
    auto block = [weak = weak_from_this(), function = std::move(function)] {
        const auto self = weak.lock();
        if (!self)
            return;
        if (auto* controller = self->GetController())
            function(*controller);
    };
    if (wait)
        CMainThreadCall::RunAndWait(block);
    else
        CMainThreadCall::Post(block);
}

void CControlBase::ApplyWidgetOrder()
{
    std::vector<WidgetViewPtr> order;
    {
        std::lock_guard lock(m_widgetMutex);
        for (const auto& entry : m_widgetViews)
            if (auto view = entry.lock(); view && view->GetViewController())
                order.push_back(std::move(view));
    }
    OnController(false, [order = std::move(order)](BaseControlWindowController& controller) {
        controller.SortWidgetsWithOrder(order);
    });
    UpdateButtonStates();
}

bool CControlBase::HasController()
{
    return GetController() != nullptr;
}

bool CControlBase::IsVisible()
{
    const auto* controller = GetController();
    return controller && controller->IsVisible();
}

bool CControlBase::IsMinimized()
{
    const auto* controller = GetController();
    return controller && controller->IsMinimized();
}

void CControlBase::ShowControl()
{
    UpdateControlHeader();
    OnController(true, [mode = GetConnectionMode()](BaseControlWindowController& controller) {
        controller.ShowWindow();
        if (mode != rdshared::CConnectParam::ModeMeeting)
            return;
        if (const auto serverGui = ServerGUIInstance.Get())
            serverGui->AddWindowToMeetingBlacklist(CServerGUI::WindowIdentifier(controller.GetWindowNumber()));
    });
}

void CControlBase::UpdateControlHeader()
{
    if (CMainThreadCall::IsMainThread()) {
        if (auto* controller = GetController())
            controller->UpdateControlHeader();
        return;
    }
    // The header is read afresh when it runs: one queued update covers every request before it.
    if (m_headerQueued.exchange(true))
        return;
    const bool posted = CMainThreadCall::Post([weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self)
            return;
        self->m_headerQueued.store(false);
        if (auto* controller = self->GetController())
            controller->UpdateControlHeader();
    });
    if (!posted)
        m_headerQueued.store(false);
}

void CControlBase::RebuildButtons()
{
    std::vector<int> buttons;
    {
        std::lock_guard lock(m_buttonLock);
        for (int button = kButtonVideo; button <= kLastWidgetButton; ++button)
            if (m_buttonStates[button])
                buttons.push_back(button);
    }
    buttons.push_back(kButtonAlwaysShown);
    CMainThreadCall::Post([weak = weak_from_this(), buttons] {
        const auto self = weak.lock();
        auto* controller = self ? self->GetController() : nullptr;
        if (!controller)
            return;
        controller->SetButtonTypes(buttons);
        controller->CreateButtons();
    });
}

void CControlBase::CloseControl()
{
    OnController(false, [mode = GetConnectionMode()](BaseControlWindowController& controller) {
        if (mode == rdshared::CConnectParam::ModeMeeting)
            if (const auto serverGui = ServerGUIInstance.Get())
                serverGui->RemoveWindowFromMeetingBlacklist(
                    CServerGUI::WindowIdentifier(controller.GetWindowNumber()));
        controller.CloseWindow();
    });
}

IControl::WidgetViewList CControlBase::GetWidgets()
{
    return IControl::GetWidgets();
}

void CControlBase::SetWidgetOrder(const WidgetViewList& order)
{
    if (!HasController())
        return;
    {
        std::lock_guard lock(m_widgetMutex);
        WidgetViewList newOrder;
        for (const auto& wanted : order) {
            const auto found = std::find_if(m_widgetViews.begin(), m_widgetViews.end(), [&](const auto& entry) {
                const auto view = entry.lock();
                return view && view == wanted && view->GetWidget();
            });
            if (found == m_widgetViews.end())
                continue;
            newOrder.push_back(found->lock());
            m_widgetViews.erase(found);
        }
        for (const auto& entry : m_widgetViews) {
            auto view = entry.lock();
            if (!view)
                continue;
            if (WidgetTypeOfView(*view) != Types::kBackMonitor)
                newOrder.push_back(std::move(view));
            else if (!newOrder.empty() && WidgetTypeOfView(*newOrder.front()) == Types::kSessionList)
                newOrder.insert(newOrder.begin() + 1, std::move(view));
            else
                newOrder.insert(newOrder.begin(), std::move(view));
        }
        StoreWidgetViews(newOrder);
    }
    ApplyWidgetOrder();
}

void CControlBase::AddWidget(std::weak_ptr<IRDWidgetView> view, bool inFront)
{
    const auto locked = view.lock();
    if (!locked)
        return;
    {
        std::lock_guard lock(m_widgetMutex);
        const bool listed = std::any_of(m_widgetViews.begin(), m_widgetViews.end(),
                                        [&](const auto& entry) { return entry.lock() == locked; });
        if (listed)
            return;
        IControl::AddWidget(view, inFront);
    }
    // Posted like the removal, so that the panel sees both in the order they were asked for.
    OnController(false, [locked, inFront](BaseControlWindowController& controller) {
        if (inFront)
            controller.AddWidgetInFront(locked);
        else
            controller.AddWidget(locked);
    });
}

void CControlBase::RemoveWidget(const WidgetViewPtr& view)
{
    IControl::RemoveWidget(view);
    if (view)
        OnController(false, [view](BaseControlWindowController& controller) { controller.RemoveWidget(view); });
}

void CControlBase::MoveWidget(const WidgetViewPtr& view, int)
{
    if (!view)
        return;
    std::vector<std::weak_ptr<IRDWidgetView>> panelViews;
    dispatch_sync_mainthread([this, &panelViews] {
        if (const auto* controller = GetController())
            panelViews = controller->WidgetViews();
    });
    {
        std::lock_guard lock(m_widgetMutex);
        m_widgetViews = std::move(panelViews);
    }
    ApplyWidgetOrder();
}

void CControlBase::SetButtonState(int button, bool on)
{
    {
        std::lock_guard lock(m_buttonLock);
        m_buttonStates[button] = on;
    }
    RebuildButtons();
}

std::map<int, bool> CControlBase::GetButtonStates() const
{
    std::lock_guard lock(m_buttonLock);
    return m_buttonStates;
}

void CControlBase::Release()
{
    CloseControl();
    std::shared_ptr<CControlBase> keepAlive;
    {
        std::lock_guard lock(m_keepAliveLock);
        keepAlive = std::move(m_keepAlive);
    }
}

void CControlBase::SetKeepAlive(std::shared_ptr<CControlBase> self)
{
    std::lock_guard lock(m_keepAliveLock);
    m_keepAlive = std::move(self);
}

void CControlBase::HideWidget(const std::shared_ptr<IRDWidget>& widget)
{
    const auto view = widget ? widget->GetView() : nullptr;
    if (!view || !view->GetViewController())
        return;
    OnController(true, [view](BaseControlWindowController& controller) { controller.HideWidget(view); });
    ApplyWidgetOrder();
}

void CControlBase::UnhideWidget(const std::shared_ptr<IRDWidget>& widget)
{
    const auto view = widget ? widget->GetView() : nullptr;
    if (!view || !view->GetViewController())
        return;
    OnController(true, [view](BaseControlWindowController& controller) { controller.UnhideWidget(view); });
    ApplyWidgetOrder();
}

void CControlBase::OnControlMenuItem(int item)
{
    const uint32_t type = item == kMenuSessionList   ? Types::kSessionList
                          : item == kMenuBackMonitor ? Types::kBackMonitor
                                                     : 0;
    if (type == 0)
        return;
    GetOrCreateWidget(type, 0, 0, 0);
    ShowWidget(type);
}

void CControlBase::OnControlButton(int button)
{
    if (const uint32_t type = WidgetTypeOfButton(button))
        ShowWidget(type);
}

} // namespace rdgui
