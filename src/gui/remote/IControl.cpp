#include "gui/remote/IControl.h"

#include "gui/host/CServerClientBaseGUI.h"
#include "gui/host/SessionWidgetSettings.h"
#include "gui/remote/CWidgetManager.h"
#include "gui/remote/IRDWidget.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"

#include <algorithm>

namespace rdgui {

namespace {

using Types = SessionWidgetSettings;

bool SameView(const std::weak_ptr<IRDWidgetView>& entry, const IRDWidgetView* view)
{
    const auto locked = entry.lock();
    return locked && locked.get() == view;
}

} // namespace

IControl::IControl()
    : m_buttonOfWidgetType{{Types::kVideo, kButtonVideo},
                           {Types::kAudioConference, kButtonAudioConference},
                           {Types::kChat, kButtonChat},
                           {Types::kFileBox, kButtonFileBox},
                           {Types::kWhiteboard, kButtonWhiteboard}}
{
}

IControl::~IControl() = default;

void IControl::SetButtonStateForWidgetType(uint32_t widgetType, bool on)
{
    const int button = ButtonOfWidgetType(widgetType);
    if (button != 0)
        SetButtonState(button, on);
}

void IControl::ApplyWidgetSettings(const SessionWidgetSettings& settings)
{
    const std::pair<uint32_t, const SessionWidgetSettings::Group*> groups[] = {
        {Types::kAudioConference, &settings.audioConference}, {Types::kBackMonitor, &settings.backMonitor},
        {Types::kChat, &settings.chat},
        {Types::kFileBox, &settings.fileBox},
        {Types::kSessionList, &settings.sessionList},
        {Types::kVideo, &settings.video},
        {Types::kWhiteboard, &settings.whiteboard}};
    for (const auto& [type, group] : groups)
        SetButtonStateForWidgetType(type, (*group)[0] != 0);
}

IControl::WidgetViewList IControl::GetWidgets()
{
    WidgetViewList views;
    std::lock_guard lock(m_widgetMutex);
    for (const auto& entry : m_widgetViews)
        if (auto view = entry.lock(); view && view->HasPanelController())
            views.push_back(std::move(view));
    return views;
}

void IControl::AddWidget(std::weak_ptr<IRDWidgetView> view, bool inFront)
{
    const auto locked = view.lock();
    if (!locked)
        return;
    std::lock_guard lock(m_widgetMutex);
    if (std::any_of(m_widgetViews.begin(), m_widgetViews.end(),
                    [&](const auto& entry) { return SameView(entry, locked.get()); }))
        return;
    if (inFront)
        m_widgetViews.insert(m_widgetViews.begin(), std::move(view));
    else
        m_widgetViews.push_back(std::move(view));
}

void IControl::RemoveWidget(const WidgetViewPtr& view)
{
    std::lock_guard lock(m_widgetMutex);
    const auto found = std::find_if(m_widgetViews.begin(), m_widgetViews.end(),
                                    [&](const auto& entry) { return SameView(entry, view.get()); });
    if (found != m_widgetViews.end())
        m_widgetViews.erase(found);
}

void IControl::MoveWidget(const WidgetViewPtr& view, int position)
{
    if (!HasController() || !view)
        return;
    auto views = GetWidgets();
    const auto current = std::find(views.begin(), views.end(), view);
    if (current == views.end())
        return;
    auto target = views.end();
    if (position != -1)
        target = std::find_if(views.begin(), views.end(), [position](const WidgetViewPtr& candidate) {
            return candidate->IsDocked() && candidate->GetRect().top > position;
        });
    // In front of the target: nothing moves when that is where the view already stands.
    if (target != current && target != current + 1) {
        if (target > current)
            std::rotate(current, current + 1, target);
        else
            std::rotate(target, current, current + 1);
    }
    StoreWidgetViews(views);
    ApplyWidgetOrder();
}

void IControl::UpdateButtonStates()
{
    if (!HasController())
        return;
    const auto views = GetWidgets();
    for (const auto& [type, button] : m_buttonOfWidgetType) {
        const bool shown = std::any_of(views.begin(), views.end(), [type = type](const WidgetViewPtr& view) {
            const auto widget = view->GetWidget();
            return widget && widget->GetType() == type && !view->IsHidden();
        });
        if (shown)
            SetButtonState(button, true);
    }
}

void IControl::RemoveExpiredWidgets()
{
    {
        std::lock_guard lock(m_widgetMutex);
        std::erase_if(m_widgetViews, [](const auto& entry) { return entry.expired(); });
    }
    ApplyWidgetOrder();
}

void IControl::ShowWidget(uint32_t widgetType)
{
    const auto widget = GetOrCreateWidget(widgetType, 0, 0, 0);
    if (!widget)
        return;
    if (const auto manager = CWidgetManager::GetInstance())
        manager->ActivateWidget(widget, CWidgetManager::kActivateShow);
    ShowControl();
    const auto session = GetSession();
    if (!session || !session->GetConnectParam() || widgetType != Types::kVideo)
        return;
    const auto participants = session->GetParticipantManager();
    if (participants && participants->CheckSessionOptions())
        widget->BringWindowToFront();
}

bool IControl::HasWidgetOfType(uint32_t widgetType)
{
    const auto views = GetWidgets();
    return std::any_of(views.begin(), views.end(), [widgetType](const WidgetViewPtr& view) {
        const auto widget = view->GetWidget();
        return widget && widget->GetType() == widgetType;
    });
}

bool IControl::GetShowOnActivation() const
{
    return m_showOnActivation.load();
}

void IControl::SetShowOnActivation(bool show)
{
    m_showOnActivation.store(show);
}

int IControl::ButtonOfWidgetType(uint32_t widgetType) const
{
    const auto found = m_buttonOfWidgetType.find(widgetType);
    return found == m_buttonOfWidgetType.end() ? 0 : found->second;
}

void IControl::StoreWidgetViews(const WidgetViewList& views)
{
    std::lock_guard lock(m_widgetMutex);
    m_widgetViews.assign(views.begin(), views.end());
}

std::vector<std::weak_ptr<IRDWidgetView>> IControl::CopyWidgetViews() const
{
    std::lock_guard lock(m_widgetMutex);
    return m_widgetViews;
}

} // namespace rdgui
