/*
 * Carries the calls made on a side-panel widget's view to the frame behind it. A call takes a
 * share of the mediator under m_lock, lets the lock go and then works with the mediator's
 * controller, for the most part on the main thread. The collapsed state flows back the other way:
 * SetCollapsed only toggles the frame, and m_collapsed is written when WidgetExpansionStateChanged
 * reads the frame. SetViewSelf has to come before InitializeView, because the mediator, GetWidget,
 * SetCollapsed and SetWidgetState all work from the weak self pointer.
 */
#include "gui/widgets/RDWidgetViewBridge.h"

#include "core/Logging.h"
#include "gui/remote/CControlBase.h"
#include "gui/remote/IControl.h"
#include "gui/remote/IRDWidget.h"
#include "gui/shell/LocalizedStrings.h"
#include "session/IMessageBox.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/kit/CMessageBoxImpl.h"

#include <boost/format.hpp>

namespace rdgui {

RDWidgetViewBridge::RDWidgetViewBridge(const std::shared_ptr<IControl>& control, int resizable, bool collapsed)
    : m_resizable(resizable), m_collapsed(collapsed), m_control(control)
{
    // A null control is only logged and the view is still built; hiding, unhiding and showing the
    // panel then do nothing until SetControl supplies one.
    if (!control)
        rdhelper::Log(L"IRDWidgetView::IRDWidgetView: ControlPtr is NULL", 400);
}

RDWidgetViewBridge::~RDWidgetViewBridge()
{
    std::shared_ptr<RDWidgetMediator> mediator;
    std::vector<std::shared_ptr<rdshared::IMessageBox>> boxes;
    std::shared_ptr<IControl> control;
    {
        // The members are moved out under the lock and used after it, so a box or control that
        // calls back into this view does not meet a mutex its own thread holds.
        std::lock_guard lock(m_lock);
        mediator = std::move(m_mediator);
        boxes = std::move(m_messageBoxes);
        control = m_control.lock();
    }
    // The frame goes with its mediator on the main thread, without waiting: a view may go on any
    // thread, a back-end one that the main thread waits for among them.
    if (mediator)
        CMainThreadCall::RunOrPost([mediator] { mediator->ResetMediator(); });
    if (control)
        control->RemoveExpiredWidgets();
    for (const auto& box : boxes)
        if (box)
            box->Close();
}

void RDWidgetViewBridge::InitializeView()
{
    const bool expanded = !m_collapsed.load();
    auto mediator = CreateMediator();
    {
        // Stored before the controller is made, so that calls arriving during its creation find
        // the mediator. The lock must be gone before the wait below, or a main thread asking for
        // the mediator would block for good.
        std::lock_guard lock(m_lock);
        m_mediator = mediator;
    }
    if (mediator) {
        const bool resizable = m_resizable != 0;
        CMainThreadCall::RunAndWait([mediator, resizable, expanded] { mediator->CreateViewController(resizable, expanded); });
    }
    // A widget made collapsed skips this and has its first show later, from
    // WidgetExpansionStateChanged or WidgetPopupMenuWillShow. The m_initialised test avoids a
    // second run when creating the frame already led to one.
    if (expanded && !m_initialised.load())
        InitializeOnFirstShow();
}

std::shared_ptr<RDWidgetMediator> RDWidgetViewBridge::CreateMediator()
{
    // The mediator gets the weak pointer, as the view owns the mediator and a share back would
    // keep both alive.
    return std::make_shared<RDWidgetMediator>(m_weakSelf);
}

std::shared_ptr<RDWidgetMediator> RDWidgetViewBridge::GetMediator() const
{
    std::lock_guard lock(m_lock);
    return m_mediator;
}

RDWidgetMediator* RDWidgetViewBridge::PeekMediator() const
{
    // The raw pointer outlives this lock and stays good only while m_mediator holds the same
    // mediator.
    std::lock_guard lock(m_lock);
    return m_mediator.get();
}

void RDWidgetViewBridge::SetControl(const std::shared_ptr<IControl>& control)
{
    std::lock_guard lock(m_lock);
    m_control = control;
}

std::shared_ptr<CControlBase> RDWidgetViewBridge::LockControlBase() const
{
    return std::dynamic_pointer_cast<CControlBase>(GetControl());
}

bool RDWidgetViewBridge::OnFrame(const std::function<void(IWidgetViewController&)>& function) const
{
    const auto mediator = GetMediator();
    if (!mediator)
        return false;
    bool ran = false;
    // The locals are captured by reference, which relies on RunAndWait not running the function
    // after it has returned. Without a controller nothing runs, so callers preset their answer:
    // IsHidden and IsDocked then say false.
    CMainThreadCall::RunAndWait([&] {
        if (auto* controller = mediator->Controller()) {
            function(*controller);
            ran = true;
        }
    });
    return ran;
}

void RDWidgetViewBridge::SetCollapsed(bool collapsed)
{
    if (collapsed != m_collapsed.load()) {
        // Without a self pointer the request is dropped. With m_collapsed false,
        // SetCollapsed(true) toggles once; repeated after the frame's notice, it only reaches
        // OnExpansionStateUnchanged.
        const auto self = LockViewSelf();
        if (self)
            CMainThreadCall::RunAndWait([self] { self->ToggleWidgetState(); });
        return;
    }
    OnExpansionStateUnchanged(m_collapsed.load());
}

void RDWidgetViewBridge::ToggleWidgetState()
{
    OnFrame([](IWidgetViewController& controller) { controller.ToggleWidgetState(); });
}

void RDWidgetViewBridge::FlashTitle(int seconds)
{
    OnFrame([seconds](IWidgetViewController& controller) { controller.FlashTitle(seconds); });
}

void RDWidgetViewBridge::HideWidget(bool rememberState)
{
    const auto control = LockControlBase();
    if (!control)
        return;
    // Has to be read before the control hides the view; afterwards it would be true for a widget
    // that had been visible, and UnhideWidget(true) would leave it hidden.
    if (rememberState)
        m_wasHidden.store(IsHidden());
    control->HideWidget(GetWidget());
}

void RDWidgetViewBridge::UnhideWidget(bool restoreState)
{
    const auto control = LockControlBase();
    if (!control)
        return;
    if (!restoreState || !m_wasHidden.load())
        control->UnhideWidget(GetWidget());
}

void RDWidgetViewBridge::Hide(bool)
{
    OnFrame([](IWidgetViewController& controller) { controller.SetHidden(true); });
}

void RDWidgetViewBridge::Unhide(bool)
{
    OnFrame([](IWidgetViewController& controller) { controller.SetHidden(false); });
}

void RDWidgetViewBridge::HideAndSort()
{
    HideWidget(false);
    if (const auto control = GetControl())
        control->ApplyWidgetOrder();
}

void RDWidgetViewBridge::ShowControl()
{
    const auto control = LockControlBase();
    if (control && IsDocked() && !control->IsVisible())
        control->ShowControl();
}

void RDWidgetViewBridge::SetWidgetState(int state)
{
    // Stored first, so that OnWidgetStateChanged reads the new value; without a self pointer the
    // value is kept and no hook runs.
    m_widgetState.store(state);
    if (const auto self = LockViewSelf())
        CMainThreadCall::RunAndWait([self] { self->OnWidgetStateChanged(); });
}

void RDWidgetViewBridge::SetWidgetText(const std::wstring& text)
{
    std::lock_guard lock(m_lock);
    m_text = text;
}

std::wstring RDWidgetViewBridge::GetWidgetText() const
{
    std::lock_guard lock(m_lock);
    return m_text;
}

void RDWidgetViewBridge::ShowMessageBox(const std::wstring& message, const std::wstring& title)
{
    CMessageBoxImpl box(title, message, std::wstring());
    box.SetButton(rdshared::IMessageBox::DefaultButton, GetLocalizedWString(L"IDS_OK"), {}, 2);
    if (!box.Show({}))
        return;
    // Answered boxes are let go; of those still open the oldest closes beyond the bound, as a
    // partner's widget may ask for boxes faster than anyone answers them.
    std::vector<std::shared_ptr<rdshared::IMessageBox>> excess;
    {
        std::lock_guard lock(m_lock);
        std::erase_if(m_messageBoxes, [](const auto& shown) { return !shown || !shown->IsShown(); });
        m_messageBoxes.push_back(box.GetBox());
        // With 16 boxes open the new one makes 17, so the front one moves to excess and 16 stay.
        // Closing waits until the lock is released.
        while (m_messageBoxes.size() > kMaxOpenMessageBoxes) {
            excess.push_back(std::move(m_messageBoxes.front()));
            m_messageBoxes.erase(m_messageBoxes.begin());
        }
    }
    for (const auto& shown : excess)
        shown->Close();
}

void RDWidgetViewBridge::WidgetExpansionStateChanged()
{
    // Starts from the stored state, so that without a frame the store below writes back the same
    // value.
    bool expanded = !m_collapsed.load();
    OnFrame([&expanded](IWidgetViewController& controller) { expanded = controller.IsExpanded(); });
    m_collapsed.store(!expanded);
    if (expanded && !m_initialised.load())
        InitializeOnFirstShow();
    if (const auto mediator = GetMediator())
        CMainThreadCall::RunOrPost([mediator] {
            // Looked up again when the posted call runs, as the controller may be gone by then;
            // the captured share keeps only the mediator.
            if (auto* controller = mediator->Controller())
                controller->UpdateWidgetSize();
        });
}

void RDWidgetViewBridge::WidgetPopupMenuWillShow()
{
    if (m_collapsed.load() && !m_initialised.load())
        InitializeOnFirstShow();
}

std::wstring RDWidgetViewBridge::GetCloseItemTitle() const
{
    // The plain text is the fallback: boost::format throws when the localized pattern has no place
    // for the title, and result is assigned only after formatting succeeded.
    std::wstring result = GetLocalizedWString(L"IDS_CLOSE");
    const auto mediator = GetMediator();
    const std::wstring title = mediator ? mediator->Title() : GetTitle();
    try {
        result = (boost::wformat(GetLocalizedWString(L"IDS_WIDGET_MENU_CLOSE")) % title).str();
    } catch (const std::exception& e) {
        rdhelper::LogException(L"IRDWidgetViewMac::GetCloseItemTitle", e);
    }
    return result;
}

bool RDWidgetViewBridge::HasPanelController() const
{
    const auto mediator = GetMediator();
    return mediator && mediator->HasController();
}

bool RDWidgetViewBridge::IsDocked() const
{
    bool docked = false;
    OnFrame([&docked](IWidgetViewController& controller) { docked = controller.IsDocked(); });
    return docked;
}

bool RDWidgetViewBridge::IsHidden() const
{
    bool hidden = false;
    OnFrame([&hidden](IWidgetViewController& controller) { hidden = controller.IsHidden(); });
    return hidden;
}

std::shared_ptr<IRDWidget> RDWidgetViewBridge::GetWidget() const
{
    // The cast crosses from the view half to the model half of the concrete widget, and gives null
    // before SetViewSelf.
    return std::dynamic_pointer_cast<IRDWidget>(LockViewSelf());
}

void* RDWidgetViewBridge::GetViewController() const
{
    const auto mediator = GetMediator();
    auto* controller = mediator ? mediator->Controller() : nullptr;
    return controller ? controller->NativeView() : nullptr;
}

} // namespace rdgui
