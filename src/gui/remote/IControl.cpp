#include "gui/remote/IControl.h"

#include "core/Logging.h"
#include "gui/client/SessionPartnerName.h"
#include "gui/shell/LocalizedStrings.h"
#include "gui/host/CServerClientBaseGUI.h"
#include "gui/host/SessionWidgetSettings.h"
#include "gui/remote/CControlBase.h"
#include "gui/remote/CWidgetManager.h"
#include "gui/remote/IRDWidget.h"
#include "gui/remote/SCollabConfig.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/IMessageBox.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/kit/CMessageBoxImpl.h"

#include <algorithm>

namespace rdgui {

namespace {

using Types = SessionWidgetSettings;
using CloseAnswer = CServerClientBaseGUI::eSCMD_RT;

// The close question's buttons; the cancel button is the alternate one.
constexpr int32_t kCloseButton = rdshared::IMessageBox::DefaultButton;
constexpr int32_t kCancelCloseButton = rdshared::IMessageBox::AlternateButton;
constexpr int32_t kCloseControlButton = rdshared::IMessageBox::OtherButton;
// What the close question's buttons show in the box.
constexpr int kCloseQuestionButtonFlags = 2;

bool SameView(const std::weak_ptr<IRDWidgetView>& entry, const IRDWidgetView* view)
{
    const auto locked = entry.lock();
    return locked && locked.get() == view;
}

} // namespace

std::wstring IControl::GetPartnerName()
{
    constexpr uint32_t kNameOptions = 60;
    const auto session = GetSession();
    const auto params = session ? session->GetConnectParam() : nullptr;
    if (!params)
        return {};
    // The panel names no unknown partner: its line stays empty until the session knows one.
    const std::wstring name = SessionPartnerName(*params, kNameOptions);
    return name == GetLocalizedWString(L"IDS_UNKNOWN_REMOTE_PARTNER_NAME") ? std::wstring() : name;
}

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

void IControl::CloseAllConnections()
{
    const auto session = GetSession();
    const auto params = session ? session->GetConnectParam() : nullptr;
    if (!params)
        return OnCloseResult(CloseAnswer::eSCMD_RT_Leave);
    const uint32_t mode = params->GetConnectionMode();
    if (mode == rdshared::CConnectParam::ModeRemoteControl &&
        session->GetSessionSide() == int(CServerClientBaseGUI::kSideIncoming))
        return OnCloseResult(CloseAnswer::eSCMD_RT_EndForEveryone);
    if (mode != rdshared::CConnectParam::ModeRemoteControl && mode != rdshared::CConnectParam::ModeMeeting &&
        mode != rdshared::CConnectParam::ModeRemoteSupport)
        return OnCloseResult(CloseAnswer::eSCMD_RT_Leave);
    SCollabConfig config;
    // Before the participants are synchronised there is nobody else to ask about: this side leaves.
    if (!DescribeSessionEndChoice(params, config))
        return OnCloseResult(CloseAnswer::eSCMD_RT_Leave);
    const auto participants = session->GetParticipantManager();
    if (participants && participants->CheckSessionOptions())
        return OnCloseResult(participants->GetParticipantCount() <= static_cast<unsigned>(config.kind)
                                 ? CloseAnswer::eSCMD_RT_EndForEveryone
                                 : CloseAnswer::eSCMD_RT_Leave);
    if (config.askCloseFirst)
        AskCloseConfirmation(config, session);
    else
        CloseWithCollaborationCheck(config, session);
}

void IControl::AskCloseConfirmation(const SCollabConfig& config, const std::shared_ptr<CServerClientBaseGUI>& session)
{
    namespace keys = rdshared::UserSettingsKeys;
    std::unique_lock lock(m_closeQuestionLock);
    if (m_closeQuestion)
        return;
    const auto settings = rdshared::UserSettingsInstance.Get();
    if (settings && settings->GetBool(keys::MsgBoxDontShow_CloseClientControl)) {
        lock.unlock();
        return OnCloseConfirmationAnswer(settings->GetInt(keys::ClientControlDontShowAgainButton), config, session);
    }
    CMessageBoxImpl box(GetLocalizedWString(L"IDS_RONDELMARK_TITLE"),
                        GetLocalizedWString(L"IDS_CLOSE_CONNECTION_CONFIRMATION"),
                        keys::MsgBoxDontShow_CloseClientControl);
    if (!box.HasBox())
        return;
    box.SetButton(kCloseButton, GetLocalizedWString(L"IDS_CLOSE"), {}, kCloseQuestionButtonFlags);
    box.SetButton(kCancelCloseButton, GetLocalizedWString(L"IDS_CANCEL"), {}, kCloseQuestionButtonFlags);
    box.SetButton(kCloseControlButton, GetLocalizedWString(L"IDS_CLOSE_CONTROL"), {}, kCloseQuestionButtonFlags);
    box.GetBox()->SetCancelButton(kCancelCloseButton);
    m_closeQuestion = box.GetBox();
    lock.unlock();
    // The box holds its session weakly: a session that finished meanwhile is not kept for the
    // answer. An answer of a box already discarded (its close presses no button) is dropped.
    const std::weak_ptr<rdshared::IMessageBox> shown = box.GetBox();
    const std::weak_ptr<CServerClientBaseGUI> weakSession = session;
    box.Show([weak = WeakControl(), shown, config, weakSession](rdshared::IMessageBox::MessageBoxButton button, bool) {
        const auto self = weak.lock();
        if (!self || !self->TakeCloseQuestion(shown.lock()))
            return;
        if (const auto target = weakSession.lock())
            self->OnCloseConfirmationAnswer(button, config, target);
    });
}

void IControl::OnCloseConfirmationAnswer(int32_t button, const SCollabConfig& config,
                                         const std::shared_ptr<CServerClientBaseGUI>& session)
{
    namespace keys = rdshared::UserSettingsKeys;
    DiscardCloseQuestion();
    const auto settings = rdshared::UserSettingsInstance.Get();
    bool close = false;
    switch (button) {
    case kCloseButton:
        close = true;
        break;
    case kCloseControlButton:
        CloseControl();
        SetShowOnActivation(false);
        break;
    case kCancelCloseButton:
        if (settings)
            settings->SetValue(keys::MsgBoxDontShow_CloseClientControl, false, false, rdhelper::ChangedByLogic);
        break;
    default:
        break;
    }
    if (settings && settings->GetBool(keys::MsgBoxDontShow_CloseClientControl))
        settings->SetValue(keys::ClientControlDontShowAgainButton, int32_t(button), false, rdhelper::ChangedByLogic);
    if (close)
        CloseWithCollaborationCheck(config, session);
}

void IControl::CloseWithCollaborationCheck(const SCollabConfig& config,
                                           const std::shared_ptr<CServerClientBaseGUI>& session)
{
    const auto control = session ? session->GetControl().lock() : nullptr;
    if (control && config.closeDialog.askUser) {
        session->ShowCloseDialog(config.closeDialog, [weak = std::weak_ptr<IControl>(control)](CloseAnswer answer) {
            if (const auto target = weak.lock())
                target->OnCloseResult(answer);
        });
        return;
    }
    const bool incoming = session && session->GetSessionSide() == int(CServerClientBaseGUI::kSideIncoming);
    OnCloseResult(incoming ? CloseAnswer::eSCMD_RT_EndForEveryone : CloseAnswer::eSCMD_RT_Leave);
}

void IControl::OnCloseResult(int32_t answer)
{
    if (answer == CloseAnswer::eSCMD_RT_None)
        return;
    CloseSessions(answer == CloseAnswer::eSCMD_RT_EndForEveryone);
    RD_LOG(rdhelper::LogLevel::Info, L"Manually closing connection");
    if (HasController())
        CloseControl();
}

void IControl::DiscardCloseQuestion()
{
    std::shared_ptr<rdshared::IMessageBox> open;
    {
        std::lock_guard lock(m_closeQuestionLock);
        open = std::move(m_closeQuestion);
    }
    if (open)
        CMainThreadCall::RunOrPost([open] { open->Close(); });
}

bool IControl::TakeCloseQuestion(const std::shared_ptr<rdshared::IMessageBox>& box)
{
    std::lock_guard lock(m_closeQuestionLock);
    if (!box || m_closeQuestion != box)
        return false;
    m_closeQuestion.reset();
    return true;
}

bool IControl::HasCloseQuestion() const
{
    std::lock_guard lock(m_closeQuestionLock);
    return m_closeQuestion != nullptr;
}

std::weak_ptr<IControl> IControl::WeakControl()
{
    if (auto* mac = dynamic_cast<CControlBase*>(this))
        if (const auto owned = mac->weak_from_this().lock())
            return std::shared_ptr<IControl>(owned);
    return {};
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
