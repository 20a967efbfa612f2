#include "ui/sessionwidgets/WhiteboardMediator.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "gui/host/CServerClientBaseGUI.h"
#include "gui/shell/LocalizedStrings.h"
#include "ipc/InterProcessBase.h"
#include "screen/CMonitorInfo.h"
#include "session/CParticipantManager.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "ui/sessionwidgets/CRDWidgetWhiteboard.h"

#include <boost/format.hpp>

#include <cmath>
#include <utility>

namespace rdgui {

using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;

WhiteboardMediator::WhiteboardMediator(std::weak_ptr<RDWidgetViewBridge> view)
    : RDWidgetMediator(std::move(view)), m_monitors(&WhiteboardMediator::ReadMonitors)
{
    m_send = [](BCommand& command, uint32_t mask) {
        const auto link = rdshared::InterProcessSharedInstance.Get();
        return link && link->SendCommand(command, mask, {}, 0, false) != 0;
    };
}

WhiteboardMediator::~WhiteboardMediator() = default;

std::shared_ptr<CRDWidgetWhiteboard> WhiteboardMediator::Widget() const
{
    return std::dynamic_pointer_cast<CRDWidgetWhiteboard>(View());
}

WhiteboardMediator::Monitors WhiteboardMediator::ReadMonitors()
{
    Monitors monitors;
    const auto info = rdshared::CMonitorInfo::getInstance();
    if (!info)
        return monitors;
    monitors.virtualScreen = info->GetBoundingRect();
    const auto settings = rdshared::UserSettingsInstance.Get();
    monitors.shownIndex = settings ? settings->GetInt(rdshared::UserSettingsKeys::Current_Monitor) : 0;
    auto shown = info->GetShownMonitorInfo();
    if (!shown) {
        // The setting names a monitor that has gone: the overlay covers the main one.
        shown = info->GetMonitorInfoByIndex(0);
        RD_LOG(rdhelper::LogLevel::Warning,
               boost::wformat(L"WhiteboardMediator: monitor %1% is unknown, the whiteboard covers %2%") %
                   monitors.shownIndex % (shown ? L"monitor 0" : L"the virtual screen"));
        monitors.shownIndex = 0;
    }
    monitors.shown = shown ? shown->bounds : monitors.virtualScreen;
    return monitors;
}

std::wstring WhiteboardMediator::Title() const { return GetLocalizedWString(L"IDS_WIDGET_WHITEBOARD_TITLE"); }

bool WhiteboardMediator::HasRightForStreamType(uint32_t streamType, uint32_t mask)
{
    const auto widget = Widget();
    if (!widget)
        return false;
    const auto session = widget->GetFirstSession();
    const auto manager = session ? session->GetParticipantManager() : nullptr;
    if (manager) {
        const ParticipantIdentifier own = manager->GetMyParticipantIdentifier();
        if (manager->HasParticipant(own))
            return manager->HasRights(own, streamType, mask);
    }
    // Without an entry for this side, the side whose screen is shared has every right.
    return widget->GetSCBType() == 1;
}

bool WhiteboardMediator::HasRightToCreateOverlay()
{
    return HasRightForStreamType(IRDWidgetWhiteboard::kStreamCreateOverlay, IRDWidgetWhiteboard::kRightUse);
}

bool WhiteboardMediator::HasRightToDraw()
{
    return HasRightForStreamType(IRDWidgetWhiteboard::kStreamDraw, IRDWidgetWhiteboard::kRightUse);
}

bool WhiteboardMediator::IsWhiteboardActivated()
{
    return HasRightForStreamType(IRDWidgetWhiteboard::kStreamActivated, IRDWidgetWhiteboard::kRightUse);
}

bool WhiteboardMediator::IsVideoChat()
{
    const auto widget = Widget();
    const auto session = widget ? widget->GetFirstSession() : nullptr;
    const auto manager = session ? session->GetParticipantManager() : nullptr;
    return manager && manager->HasParticipant(manager->GetMyParticipantIdentifier()) &&
           manager->CheckSessionOptions();
}

bool WhiteboardMediator::IsSpectator()
{
    const auto widget = Widget();
    return widget && widget->GetGenerator() && !widget->HasLocalRenderer();
}

bool WhiteboardMediator::IsWhiteboardRemoteControl()
{
    const auto widget = Widget();
    return widget && widget->IsWhiteboardRemoteControl();
}

bool WhiteboardMediator::ToggleWhiteboardState()
{
    const auto widget = Widget();
    if (!widget)
        return false;
    const bool on = widget->GetWidgetState() != CRDWidgetWhiteboard::StateOn;
    widget->SetWidgetState(on ? CRDWidgetWhiteboard::StateOn : CRDWidgetWhiteboard::StateOff);
    widget->SendWidgetState(uint32_t(widget->GetWidgetState()));
    return on;
}

void WhiteboardMediator::UpdateState()
{
    const auto widget = Widget();
    const auto generator = widget ? widget->GetGenerator() : nullptr;
    if (m_viewController)
        m_viewController->SetWhiteboardEnabled(generator && generator->IsDrawingEnabled());
}

int WhiteboardMediator::ToolType()
{
    const auto widget = Widget();
    const auto generator = widget ? widget->GetGenerator() : nullptr;
    return generator ? int(generator->GetTool()) : -1;
}

void WhiteboardMediator::SetToolType(int tool)
{
    const auto widget = Widget();
    if (!widget)
        return;
    widget->SetTool(Whiteboard::Tool(tool));
    widget->SendToolReset(tool);
}

ToolProperties* WhiteboardMediator::ToolConfigItemForType(int tool)
{
    const auto widget = Widget();
    return widget ? widget->GetToolProperties(tool) : nullptr;
}

void WhiteboardMediator::SetWhiteboardOverlayVisible(bool visible)
{
    if (!m_viewController)
        return;
    m_viewController->SetWhiteboardOverlayVisible(visible);
    if (visible)
        MonitorChanged();
}

CRect WhiteboardMediator::OverlayWindowFrame()
{
    const auto widget = Widget();
    if (!widget)
        return {};
    const Monitors monitors = m_monitors();
    const CRect area = widget->GetMonitorRect();
    const CPoint offset = widget->GetMonitorOffset();
    // The window system's coordinates start where the virtual desktop does, at the top left.
    const int32_t x = offset.x + monitors.virtualScreen.left;
    const int32_t y = offset.y + monitors.virtualScreen.top;
    return CRect(x, y, x + area.Width(), y + area.Height());
}

void WhiteboardMediator::MonitorChanged()
{
    const auto widget = Widget();
    if (!widget)
        return;
    const Monitors monitors = m_monitors();
    const CRect& shown = monitors.shown;
    widget->SetMonitorRect(CRect(0, 0, shown.Width(), shown.Height()));
    widget->SetMonitorOffset(
        CPoint(shown.left - monitors.virtualScreen.left, shown.top - monitors.virtualScreen.top));
    if (m_viewController)
        m_viewController->PlaceOverlay(OverlayWindowFrame(), monitors.shownIndex);
}

void WhiteboardMediator::ClearOverlay()
{
    if (m_viewController)
        m_viewController->ClearOverlay();
}

void WhiteboardMediator::DeactivateTextInput()
{
    if (m_viewController)
        m_viewController->DeactivateTextInput();
}

IWhiteboardOverlayView* WhiteboardMediator::OverlayView()
{
    return m_viewController ? m_viewController->ShownOverlay() : nullptr;
}

WhiteboardPoint WhiteboardMediator::ConvertPointFromOverlay(OverlayPoint point)
{
    const auto widget = Widget();
    const CPoint offset = widget ? widget->GetMonitorOffset() : CPoint();
    return {int32_t(std::trunc(point.x)) + offset.x, int32_t(std::trunc(point.y)) + offset.y};
}

OverlayPoint WhiteboardMediator::ConvertPointToOverlay(WhiteboardPoint point)
{
    const auto widget = Widget();
    const CPoint offset = widget ? widget->GetMonitorOffset() : CPoint();
    return {double(point.x - offset.x), double(point.y - offset.y)};
}

std::wstring WhiteboardMediator::ParticipantIdentifierToString(const ParticipantIdentifier& participant)
{
    return std::to_wstring(int64_t(participant.ToUInt64()));
}

template <class Call>
void WhiteboardMediator::WithGenerator(Call call)
{
    const auto widget = Widget();
    if (const auto generator = widget ? widget->GetGenerator() : nullptr)
        call(*generator);
}

void WhiteboardMediator::OverlayMouseDown(OverlayPoint point)
{
    const WhiteboardPoint shared = ConvertPointFromOverlay(point);
    WithGenerator([&](CRenderCommandGenerator& generator) { generator.MouseDown(shared); });
}

void WhiteboardMediator::OverlayMouseDragged(OverlayPoint point)
{
    const WhiteboardPoint shared = ConvertPointFromOverlay(point);
    WithGenerator([&](CRenderCommandGenerator& generator) { generator.MouseDragged(shared); });
}

void WhiteboardMediator::OverlayMouseUp(OverlayPoint point)
{
    const WhiteboardPoint shared = ConvertPointFromOverlay(point);
    WithGenerator([&](CRenderCommandGenerator& generator) { generator.MouseUp(shared); });
}

void WhiteboardMediator::OverlayKeyDown(const std::wstring& characters)
{
    if (characters.empty())
        return;
    // Delete takes back the last character, like Backspace.
    const std::wstring text = characters[0] == 127 ? std::wstring(L"\b") : characters;
    WithGenerator([&](CRenderCommandGenerator& generator) { generator.AddText(text); });
}

void WhiteboardMediator::SaveOverlay()
{
    BCommand request = WhiteboardScreenshot::MakeRequest(m_viewController ? m_viewController->HeldModifiers() : 0);
    m_awaitingScreenshot = m_send && m_send(request, kDesktopProcessMask);
    if (!m_awaitingScreenshot)
        RD_LOG(rdhelper::LogLevel::Error, L"WhiteboardMediator: the screenshot request reached no desktop process");
}

void WhiteboardMediator::SaveScreenshot(const std::shared_ptr<BCommand>& reply)
{
    if (!m_viewController || !std::exchange(m_awaitingScreenshot, false))
        return;
    m_viewController->ActivateCursor();
    if (!reply)
        return;
    const auto pixels = WhiteboardScreenshot::ReadReply(*reply);
    if (!pixels)
        return;
    const std::wstring path = m_viewController->AskSavePath(L"screenshot");
    if (path.empty())
        return;
    if (const auto failure = m_viewController->WritePng(*pixels, path))
        m_viewController->ShowSaveFailure(*failure);
}

} // namespace rdgui
