/*
 * Shows a participant's label near the pointer and hides it after a countdown. Calls reach the
 * label window through the main thread by two routes: moves pass a one-place gate that drops later
 * ones, while text and countdown go into a pending record where the latest value wins. The pending
 * task holds the controller itself, so the controller can outlast its marker. A move shows the
 * label but does not put off a countdown that is already running; only another HideAfterTime does.
 */
#include "ui/sessionwidgets/PointerMarker.h"

#include "platform/DisplayServices.h"
#include "platform/MonotonicClock.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "ui/kit/CMainThreadCall.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

namespace rdgui {

rdhelper::SharedInstance<IMarkerLabelViewFactory> MarkerLabelViewFactoryInstance;

std::shared_ptr<CMarker> CreateMarker()
{
    const auto factory = MarkerLabelViewFactoryInstance.Get();
    return std::make_shared<CPointerMarker>(factory ? factory->CreateMarkerLabel() : nullptr);
}

MarkerController::MarkerController(std::unique_ptr<IMarkerLabelView> view) : m_view(std::move(view))
{
    if (m_view)
        m_view->SetVisible(false);
}

void MarkerController::MoveToTopLeft(double x, double y)
{
    // The first caller takes the gate from 0 to 1 and posts; until DoMoveToTopLeft gives it back,
    // later positions are lost, not merged, so the label lands on the earliest one.
    int expected = 0;
    if (!m_windowLock.compare_exchange_strong(expected, 1))
        return;
    const std::weak_ptr<MarkerController> weak = weak_from_this();
    const bool posted = CMainThreadCall::Post([weak, x, y] {
        if (const auto self = weak.lock())
            self->DoMoveToTopLeft(x, y);
    });
    // With no task queued nothing else would free the gate, and every later move would be dropped.
    if (!posted)
        m_windowLock.fetch_sub(1);
}

void MarkerController::DoMoveToTopLeft(double x, double y)
{
    // The y axis points up, so adding moves the label above the pointer: (100, 500) puts its top
    // left corner at (75, 522).
    if (m_view)
        m_view->PlaceTopLeft(x - kLeftOfPointer, y + kAbovePointer);
    SetVisible(true);
    m_windowLock.fetch_sub(1);
}

void MarkerController::SetMarkerText(const std::wstring& text)
{
    m_text = text;
    if (m_view)
        m_view->SetText(text);
}

void MarkerController::HideAfterTime(int milliseconds)
{
    const uint64_t delay = uint64_t(std::max(milliseconds, 0));
    m_deadline = rdplatform::MonotonicClock::NowMilliseconds() + delay;
    if (!m_timerArmed)
        ArmTimer(delay);
}

void MarkerController::ArmTimer(uint64_t milliseconds)
{
    const std::weak_ptr<MarkerController> weak = weak_from_this();
    // If posting fails the flag stays false, and the next HideAfterTime tries to arm again.
    m_timerArmed = CMainThreadCall::PostDelayed(
        [weak] {
            if (const auto self = weak.lock())
                self->OnTimer();
        },
        int32_t(std::min<uint64_t>(milliseconds, INT32_MAX)));
}

void MarkerController::OnTimer()
{
    m_timerArmed = false;
    if (m_deadline == 0)
        return;
    const uint64_t now = rdplatform::MonotonicClock::NowMilliseconds();
    // A timer set for 13000 that fires after the deadline moved to 15000 waits another 2000.
    if (now < m_deadline) {
        // Moved on since this timer was set: wait for the rest.
        ArmTimer(m_deadline - now);
        return;
    }
    m_deadline = 0;
    SetVisible(false);
}

void MarkerController::SetVisible(bool visible)
{
    m_visible.store(visible);
    if (m_view)
        m_view->SetVisible(visible);
}

CPointerMarker::CPointerMarker(std::unique_ptr<IMarkerLabelView> view)
    : m_controller(std::make_shared<MarkerController>(std::move(view)))
{
}

CPointerMarker::~CPointerMarker()
{
    // The label goes on the main thread, after anything still queued for it.
    CMainThreadCall::RunOrPost([controller = m_controller] { controller->SetVisible(false); });
}

double CPointerMarker::ConvertY(int y)
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    const int32_t index = settings ? settings->GetInt(rdshared::UserSettingsKeys::Current_Monitor) : 0;
    const auto displays = rdplatform::DisplayServices::Current();
    std::vector<uint32_t> ids;
    if (index < 0 || !displays || displays->GetOnlineDisplayList(ids) != 0 || ids.size() < size_t(index) + 1)
        return y;
    const auto current = displays->GetDisplayState(ids[size_t(index)]);
    std::optional<rdplatform::DisplayServices::DisplayState> main;
    for (const uint32_t id : ids)
        if (const auto state = displays->GetDisplayState(id); state && state->isMain)
            main = state;
    if (!main && !ids.empty())
        main = displays->GetDisplayState(ids.front());
    if (!current || !main)
        return y;
    const double currentHeight = current->bounds.height;
    const double mainHeight = main->bounds.height;
    // With whole heights this comes to the main display's height minus y: for a current height of
    // 1080, a main height of 1440 and y 100 it is 1080 - 100 + 360 = 1340.
    return std::trunc(currentHeight) - y + std::trunc(mainHeight - currentHeight);
}

void CPointerMarker::MoveTo(int x, int y) { m_controller->MoveToTopLeft(double(x), ConvertY(y)); }

template <class Change>
void CPointerMarker::Queue(Change change)
{
    std::lock_guard lock(m_pending->lock);
    change(*m_pending);
    if (m_pending->queued)
        return;
    // The lock is held across Post so that the task cannot clear the flag before this assignment
    // sets it; a failed post leaves it false and the values waiting for the next call.
    m_pending->queued = CMainThreadCall::Post([controller = m_controller, pending = m_pending] {
        std::optional<std::wstring> text;
        std::optional<int> hideAfter;
        {
            // Taking the values and clearing the flag in one locked step means a change made
            // afterwards queues a task of its own; the controller is called with the lock
            // released.
            std::lock_guard lock(pending->lock);
            text.swap(pending->text);
            hideAfter.swap(pending->hideAfter);
            pending->queued = false;
        }
        if (text)
            controller->SetMarkerText(*text);
        if (hideAfter)
            controller->HideAfterTime(*hideAfter);
    });
}

void CPointerMarker::SetText(const std::wstring& text)
{
    Queue([&](Pending& pending) { pending.text = text; });
}

void CPointerMarker::HideAfterTime(int milliseconds)
{
    Queue([&](Pending& pending) { pending.hideAfter = milliseconds; });
}

void CPointerMarker::SetHidden(bool hidden)
{
    // The window is the main thread's: the state changes at once, the window when it runs there.
    CMainThreadCall::RunOrPost([controller = m_controller, hidden] { controller->SetVisible(!hidden); });
}

} // namespace rdgui
