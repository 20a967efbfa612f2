#include "ui/remote/ClientViewController.h"

#include "core/RecurringTimer.h"
#include "platform/MonotonicClock.h"
#include "settings/KeyValueObservable.h"
#include "settings/RDUserDefaults.h"
#include "session/IMessageBox.h"
#include "settings/UserSettingsKeys.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/kit/IDialogViews.h"
#include "gui/host/Keyboard.h"
#include "ui/remote/ClientControlMediator.h"
#include "ui/remote/ClientSession.h"
#include "ui/remote/ClientViewMediator.h"
#include "ui/remote/ClientWindowContentViewTypes.h"
#include "ui/remote/HotKeyManager.h"
#include "ui/remote/IClientScrollView.h"
#include "ui/remote/IClientViewToolbar.h"
#include "ui/remote/IClientView.h"
#include "ui/remote/ReconnectWindowController.h"
#include "ui/remote/ScalingMetrics.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>

namespace rdgui {
namespace {

const std::wstring kSendSystemKeyCombinations = rdshared::UserSettingsKeys::KeyboardSendSystemKeyCombinations;

bool SendSystemKeyCombinations()
{
    return rdhelper::RDUserDefaults::rdUserDefaults()->boolForKey(kSendSystemKeyCombinations);
}

void SetSendSystemKeyCombinations(bool send)
{
    rdhelper::RDUserDefaults::rdUserDefaults()->setBool(send, kSendSystemKeyCombinations);
}

bool IsScaledMode(int mode) { return mode == 0 || mode == 1 || mode == 3; }

bool ControllerSizesEqual(const NSSize& a, const NSSize& b) { return a.width == b.width && a.height == b.height; }

WindowSize ToWindowSize(const NSSize& size) { return {double(size.width), double(size.height)}; }

} // namespace

bool ClientViewControllerScalingDelegate::IsScaled() const
{
    return !m_clientViewController || m_clientViewController->GetScalingMode() != ClientViewController::kUnscaled;
}

void ClientViewControllerScalingDelegate::SetScaled(bool scaled)
{
    if (m_clientViewController)
        m_clientViewController->SetScalingMode(scaled ? ClientViewController::kScaled : ClientViewController::kUnscaled);
}

struct ClientViewController::DefaultsObserver : rdhelper::IKeyValueObserver {
    explicit DefaultsObserver(std::function<void()> changed) : changed(std::move(changed)) {}
    void ObserveValueForKeyPath(const std::wstring&, const rdhelper::KeyValueObservable&) override
    {
        if (changed)
            changed();
    }
    std::function<void()> changed;
};

ClientViewController::ClientViewController(std::shared_ptr<ClientViewMediator> mediator, unsigned contentType,
                                           bool wantsAutolayout, std::weak_ptr<ClientSession> session,
                                           std::shared_ptr<ClientControlMediator> clientControlMediator)
    : ClientViewBaseController(std::move(mediator)),
      m_contentType(contentType),
      m_wantsAutolayout(wantsAutolayout),
      m_hasToolbar(contentType == ClientWindowContentViewTypes::kRemoteControl ||
                   contentType == ClientWindowContentViewTypes::kRemoteSupport),
      m_session(std::move(session)),
      m_scalingDelegate(std::make_shared<ClientViewControllerScalingDelegate>()),
      m_hotKeyManager(HotKeyManager::Create()),
      m_clientControlMediator(std::move(clientControlMediator))
{
    m_scalingDelegate->SetClientViewController(this);
    if (m_clientControlMediator)
        m_clientControlMediator->SetClientViewControllerScalingDelegate(m_scalingDelegate);
    m_defaultsObserver = std::make_shared<DefaultsObserver>([this] { SendSystemKeyCombinationsChanged(); });
    rdhelper::RDUserDefaults::rdUserDefaults()->addObserver(m_defaultsObserver, kSendSystemKeyCombinations);
    ValidateSendSystemKeyCombinationsSetting();

    if (!m_mediator)
        return;
    if (m_hasToolbar)
        m_toolbar = IClientViewToolbar::Make(
            m_mediator, ClientViewBaseController::NativeWidget(),
            {[this] { CloseView(); }, [this](bool scaled) { SetScalingMode(scaled ? kScaled : kUnscaled); }});
    m_announcedPartnerResolution = m_mediator->GetRemoteOriginalResolution();
    // The mediator's callbacks capture the controller without owning it; tear-down clears them.
    const auto toggle = [this](void (ClientViewController::*show)(), void (ClientViewController::*hide)()) {
        return [this, show, hide](bool visible) { (this->*(visible ? show : hide))(); };
    };
    m_mediator->SetReconnectMessageCallback(
        toggle(&ClientViewController::ShowReconnectWindow, &ClientViewController::HideReconnectWindow));
    m_mediator->SetCannotGrabScreenMessageCallback(
        toggle(&ClientViewController::ShowCannotGrabScreenMessage, &ClientViewController::HideCannotGrabScreenMessage));
    m_mediator->SetSdkAppHiddenMessageCallback(
        toggle(&ClientViewController::ShowSdkAppHiddenMessage, &ClientViewController::HideSdkAppHiddenMessage));
    m_mediator->SetStoppedCastMessageCallback(
        toggle(&ClientViewController::ShowStoppedCastMessage, &ClientViewController::HideStoppedCastMessage));
    // The partner's screen size arrives with its display parameters, after the tab shows.
    m_mediator->SetPropertiesChangedCallback([this] { MediatorPropertiesChanged(); });
    m_mediator->SetShouldSendKeyCombinationsCallback([this] { ShouldSendKeyCombinations(); });
    // The mediator holds the link's unlink handler while it lives.
    m_mediator->SetWillUnlinkRemoteDesktopCallback([session = m_session] {
        if (const auto self = session.lock())
            self->RemoteDesktopUnlinked();
    });
}

ClientViewController::~ClientViewController()
{
    InvalidateHotKeyTimer();
    m_scalingDelegate->SetClientViewController(nullptr);
    rdhelper::RDUserDefaults::rdUserDefaults()->removeObserver(m_defaultsObserver.get(), kSendSystemKeyCombinations);
    m_defaultsObserver->changed = nullptr;
    m_hotKeyManager->TryDeactivating();
    HideCannotGrabScreenMessage();
    HideStoppedCastMessage();
    HideSdkAppHiddenMessage();
    HideReconnectWindow();
    m_scrollView.reset();
    if (m_mediator) {
        m_mediator->SetReconnectMessageCallback({});
        m_mediator->SetPropertiesChangedCallback({});
        m_mediator->SetShouldSendKeyCombinationsCallback({});
        m_mediator->SetCannotGrabScreenMessageCallback({});
        m_mediator->SetSdkAppHiddenMessageCallback({});
        m_mediator->SetStoppedCastMessageCallback({});
        m_mediator->SetWillUnlinkRemoteDesktopCallback({});
        m_mediator->ResetMediator();
        m_mediator.reset();
    }
    if (const auto session = m_session.lock())
        session->InstallUnlinkHandler();
}

void* ClientViewController::NativeWidget()
{
    return m_toolbar ? m_toolbar->NativeWidget() : ClientViewBaseController::NativeWidget();
}

WindowSize ClientViewController::MaximumSize() const { return ToWindowSize(PartnerResolution()); }

WindowSize ClientViewController::MaximumSizeForAvailableSize(const WindowSize& available) const
{
    return m_scalingMode == kUnscaled ? ContentSizeForAvailableSize(available) : MaximumSize();
}

WindowSize ClientViewController::ContentSizeForAvailableSize(const WindowSize& available) const
{
    if (m_scalingMode != kUnscaled)
        return ClientViewBaseController::ContentSizeForAvailableSize(available);
    const NSSize partner = PartnerResolution();
    double width = std::min(available.width, double(partner.width));
    double height = std::min(available.height, double(partner.height));
    const double scroller = ScalingMetrics::Get()->ScrollerWidth();
    // A dimension that does not fit gets a scroll bar across the other one.
    const bool horizontalScroller = !(width < available.width);
    const bool verticalScroller = !(height < available.height);
    if (horizontalScroller)
        height += scroller;
    if (verticalScroller)
        width += scroller;
    return {width, height};
}

WindowSize ClientViewController::ContentAspectRatio() const
{
    return m_scalingMode == kUnscaled ? WindowSize{} : ToWindowSize(PartnerResolution());
}

void ClientViewController::NotifyRemoteForServerSideScalingChangedByUser(bool byUser)
{
    if (!IsScaledMode(m_scalingMode) || !m_mediator)
        return;
    // A view not laid out yet has no size to ask the partner for.
    const NSSize frame = ScrollViewFrameSize();
    if (frame.width > 0 && frame.height > 0)
        m_mediator->PanelScalingChanged(frame, byUser);
}

void ClientViewController::SetScalingMode(int mode)
{
    if (mode == m_scalingMode)
        return;
    m_scalingMode = mode;
    ScalingModeChanged();
}

void ClientViewController::ScalingModeChanged()
{
    if (IsScaledMode(m_scalingMode)) {
        ValidateScalingWithBufferSize(RemoteDesktopSize());
        if (m_scrollView)
            m_scrollView->ShowScaled();
    } else if (m_scalingMode == kUnscaled && m_scrollView) {
        m_scrollView->ShowUnscaled(RemoteDesktopSize());
    }
    // The maximum size and the aspect ratio follow the mode.
    InvalidateViewFrame();
}

void ClientViewController::ValidateScalingWithBufferSize(const NSSize& size)
{
    if (!(size.width > 0) || !(size.height > 0))
        return;
    const IClientView* view = m_mediator ? m_mediator->GetClientView() : nullptr;
    const float viewRatio = view ? view->AspectRatio() : 1.0f;
    if (std::fabs(size.width / size.height - viewRatio) >= std::numeric_limits<float>::epsilon())
        InvalidateViewFrame();
}

void ClientViewController::ObserveRemoteDesktopSize()
{
    if (m_scalingMode == kUnscaled && m_scrollView) {
        m_scrollView->ShowUnscaled(RemoteDesktopSize());
        return;
    }
    if (IClientView* view = m_mediator ? m_mediator->GetClientView() : nullptr)
        view->SetNeedsDisplay();
}

void ClientViewController::MediatorPropertiesChanged()
{
    const NSSize partner = PartnerResolution();
    if (!ControllerSizesEqual(partner, m_announcedPartnerResolution)) {
        // The maximum size and the aspect ratio are the partner's resolution.
        m_announcedPartnerResolution = partner;
        InvalidateViewFrame();
    }
    if (m_mediator && !ControllerSizesEqual(m_mediator->GetBitmapResolution(), RemoteDesktopSize()))
        UpdateRemoteDesktopSize(partner, m_mediator->GetBitmapResolution());
}

void ClientViewController::SetupViewController()
{
    if (!m_clientControlMediator)
        return;
    if (m_contentType == ClientWindowContentViewTypes::kMeeting)
        m_clientControlMediator->ActivateAndShowClientControl();
    else if (m_contentType == ClientWindowContentViewTypes::kRemoteControl)
        m_clientControlMediator->ActivateClientControl();
}

void ClientViewController::TeardownViewController()
{
    // The window keeps each tab's content while another tab is shown, so the view and its
    // callbacks stay until the content goes; only the keyboard is given back. A key held as the
    // tab goes (Control of Control+Tab) is released on the partner: its key-up reaches the next
    // tab's view.
    if (m_mediator)
        m_mediator->ResetKeyboard();
    m_hotKeyManager->TryDeactivating();
    if (m_clientControlMediator)
        m_clientControlMediator->DeactivateAndHideClientControl();
}

void ClientViewController::ViewDidBecomeKey() { ValidateSendSystemKeyCombinationsSetting(); }

void ClientViewController::ViewDidResignKey()
{
    if (m_mediator)
        m_mediator->ResetKeyboard();
    m_hotKeyManager->TryDeactivating();
}

void ClientViewController::ViewWillClose()
{
    if (m_mediator)
        m_mediator->SetPropertiesChangedCallback({});
}

void ClientViewController::ValidateSendSystemKeyCombinationsSetting()
{
    if (!SendSystemKeyCombinations())
        return;
    if (m_hotKeyManager->IsProcessTrusted())
        m_hotKeyManager->TryActivatingAndShowDialog(false);
    else
        SetSendSystemKeyCombinations(false);
}

void ClientViewController::ToggleSendSystemKeyCombinations()
{
    if (SendSystemKeyCombinations()) {
        SetSendSystemKeyCombinations(false);
        return;
    }
    if (m_hotKeyManager->TryActivatingAndShowDialog(true))
        SetSendSystemKeyCombinations(true);
    else
        StartHotKeyTimer();
}

void ClientViewController::SendSystemKeyCombinationsChanged()
{
    if (!SendSystemKeyCombinations())
        m_hotKeyManager->TryDeactivating();
}

void ClientViewController::StartHotKeyTimer()
{
    InvalidateHotKeyTimer();
    m_hotKeyTimerStart = std::max<uint64_t>(1, rdplatform::MonotonicClock::NowMilliseconds());
    const std::weak_ptr<ClientViewController> weak = weak_from_this();
    m_hotKeyTimer = rdhelper::RecurringTimer::Create(
        [weak] {
            CMainThreadCall::RunOrPost([weak] {
                if (const auto self = weak.lock())
                    self->HotKeyTimerCallback();
            });
        },
        std::chrono::milliseconds(kHotKeyPollIntervalMilliseconds), true);
}

void ClientViewController::HotKeyTimerCallback()
{
    if (!IsHotKeyTimerRunning())
        return;
    if (m_hotKeyManager->IsProcessTrusted() && m_hotKeyManager->TryActivatingAndShowDialog(false)) {
        SetSendSystemKeyCombinations(true);
        InvalidateHotKeyTimer();
        return;
    }
    if (rdplatform::MonotonicClock::NowMilliseconds() - m_hotKeyTimerStart >= uint64_t(kHotKeyPollMilliseconds))
        InvalidateHotKeyTimer();
}

void ClientViewController::InvalidateHotKeyTimer()
{
    if (m_hotKeyTimer)
        m_hotKeyTimer->Stop();
    m_hotKeyTimer.reset();
    m_hotKeyTimerStart = 0;
}

void ClientViewController::ShowMessage(MessageBox& box, const wchar_t* key)
{
    const auto views = IDialogViews::Registered();
    box = views ? views->CreateMessageBox() : nullptr;
    if (!box)
        return;
    box->SetMessage(rdshared::TextKey(key));
    box->Show();
}

void ClientViewController::HideMessage(MessageBox& box)
{
    if (box)
        box->Close();
    box.reset();
}

void ClientViewController::ShowCannotGrabScreenMessage()
{
    HideMessage(m_cannotGrabScreenMessageBox);
    ShowMessage(m_cannotGrabScreenMessageBox, L"IDS_CANNOTGRABSCREEN");
}

void ClientViewController::HideCannotGrabScreenMessage() { HideMessage(m_cannotGrabScreenMessageBox); }

void ClientViewController::ShowSdkAppHiddenMessage()
{
    HideMessage(m_sdkAppHiddenMessageBox);
    ShowMessage(m_sdkAppHiddenMessageBox, L"IDS_SCREEN_SHARING_SDK_HIDDEN");
}

void ClientViewController::HideSdkAppHiddenMessage() { HideMessage(m_sdkAppHiddenMessageBox); }

void ClientViewController::ShowStoppedCastMessage()
{
    HideMessage(m_stoppedCastMessageBox);
    ShowMessage(m_stoppedCastMessageBox, L"IDS_RS_ANDROID_SCREENSHARING_STOPPED");
}

void ClientViewController::HideStoppedCastMessage() { HideMessage(m_stoppedCastMessageBox); }

void ClientViewController::ShowReconnectWindow()
{
    if (!m_reconnectWindowController)
        m_reconnectWindowController =
            std::make_shared<ReconnectWindowController>(ClientViewBaseController::NativeWidget());
    if (m_reconnectWindowController->IsSheet())
        return;
    // The sheet ends before the controller goes (HideReconnectWindow), so the handler never
    // outlives it.
    m_reconnectWindowController->BeginSheet([this](int returnCode) { ReconnectWindowDidEnd(returnCode); });
}

void ClientViewController::HideReconnectWindow()
{
    if (const auto sheet = std::move(m_reconnectWindowController))
        sheet->EndReconnectSheet();
}

bool ClientViewController::IsReconnectWindowShown() const
{
    return m_reconnectWindowController && m_reconnectWindowController->IsSheet();
}

void ClientViewController::ReconnectWindowDidEnd(int returnCode)
{
    m_reconnectWindowController.reset();
    // Closing may take this content away: nothing after it.
    if (returnCode == ReconnectWindowController::kReturnCloseConnection)
        CloseView();
}

void ClientViewController::ShouldSendKeyCombinations()
{
    const auto views = IDialogViews::Registered();
    if (m_keyCombinationsMessageBox || !views)
        return;
    const MessageBox box = m_keyCombinationsMessageBox = views->CreateMessageBox();
    if (!box)
        return;
    box->SetTitle(rdshared::TextKey(L"IDS_INFORMATION"));
    box->SetMessage(rdshared::TextKey(L"IDS_FORWARD_KEYS"));
    box->SetDefaultButton(rdshared::TextKey(L"IDS_KEYINFO_BTN_FORWARD"), {});
    box->SetAlternateButton(rdshared::TextKey(L"IDS_CANCEL"), {});
    box->SetCancelButton(rdshared::IMessageBox::AlternateButton);
    box->SetSuppressionSettingsKey(Keyboard::kKeyInfoDialogSuppressionDefault);
    const std::weak_ptr<ClientViewController> weak = weak_from_this();
    box->ShowModalAsync([weak](rdshared::IMessageBox::MessageBoxButton button, bool) {
        rdhelper::RDUserDefaults::rdUserDefaults()->setBool(button == rdshared::IMessageBox::DefaultButton,
                                                           rdshared::UserSettingsKeys::KeyboardSendKeyCombinations);
        if (const auto self = weak.lock())
            self->m_keyCombinationsMessageBox.reset();
    });
}

} // namespace rdgui
