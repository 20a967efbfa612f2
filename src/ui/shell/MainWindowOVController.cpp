#include "ui/shell/MainWindowOVController.h"

#include "core/GenericSessionIdentifier.h"
#include "core/Logging.h"
#include "ui/kit/CMainThreadCall.h"

#include <cstdint>
#include <mutex>

namespace rdgui {

namespace {

std::mutex g_ovServicesLock;
std::function<MainWindowOVController::OVServices()> g_makeOVServices;

} // namespace

void MainWindowOVController::RegisterServices(std::function<OVServices()> make)
{
    std::lock_guard lock(g_ovServicesLock);
    g_makeOVServices = std::move(make);
}

MainWindowOVController::OVServices MainWindowOVController::RegisteredServices()
{
    std::function<OVServices()> make;
    {
        std::lock_guard lock(g_ovServicesLock);
        make = g_makeOVServices;
    }
    return make ? make() : OVServices{};
}

MainWindowOVController::MainWindowOVController(std::shared_ptr<IMainWindowView> view, Services services,
                                               OVServices ovServices)
    : MainWindowController(std::move(view), std::move(services)),
      m_ov(std::move(ovServices)),
      m_self(std::make_shared<MainWindowOVController*>(this))
{
    const Properties props = Props();
    using View = IMainWindowView::ContentView;
    // Chosen once; the window keeps it while it lives.
    if (!props.isInstantSupport)
        m_contentView = View::Plain;
    else if (!props.isServiceQueue)
        m_contentView = View::InstantSupport;
    else if (props.isInstantSupportDescriptionShown)
        m_contentView = View::InstantSupportWithNameAndDescription;
    else
        m_contentView = View::InstantSupportWithName;

    const std::weak_ptr<MainWindowOVController*> self = m_self;
    if (m_view) {
        m_view->ShowContentView(m_contentView);
        m_view->SetInstantSupportName(InstantSupportName());
        m_view->SetNameEditedHandler([self](const std::wstring& name) {
            if (const auto held = self.lock())
                (*held)->SetInstantSupportName(name);
        });
        m_view->SetUpdateInfoHandler([self](const std::wstring& description) {
            if (const auto held = self.lock())
                (*held)->UpdateInfo(description);
        });
        m_view->SetHeaderButtonHandler([self](IMainWindowView::HeaderButton button) {
            if (const auto held = self.lock())
                (*held)->HeaderButtonPressed(button);
        });
        m_view->SetCloseHandler([shutdown = m_ov.shutdown] {
            if (shutdown)
                shutdown();
        });
    }

    // Each is handled once now, in this order, and again on every change.
    const std::pair<const wchar_t*, void (MainWindowOVController::*)()> observed[] = {
        {kPartnerAccountId, &MainWindowOVController::PartnerAccountIdChanged},
        {kIsLoggedIn, &MainWindowOVController::LoggedInChanged},
        {kUsernameOfSession, nullptr},
    };
    for (const auto& [key, handler] : observed) {
        const auto run = [self, handler = handler] {
            CMainThreadCall::RunOrPost([self, handler] {
                const auto held = self.lock();
                if (!held)
                    return;
                if (handler)
                    ((*held)->*handler)();
                else if ((*held)->m_ov.firstDefaultMeetingName)
                    (*held)->SetInstantSupportName((*held)->m_ov.firstDefaultMeetingName());
            });
        };
        if (m_ov.observe)
            m_observations.push_back(m_ov.observe(key, run));
        run();
    }
}

MainWindowOVController::~MainWindowOVController()
{
    m_observations.clear();
    m_supportCaseConnection.reset();
    m_self.reset();
    if (m_view) {
        m_view->SetNameEditedHandler({});
        m_view->SetUpdateInfoHandler({});
        m_view->SetHeaderButtonHandler({});
        m_view->SetCloseHandler({});
    }
}

MainWindowOVController::Properties MainWindowOVController::Props() const
{
    return m_ov.properties ? m_ov.properties() : Properties{};
}

void MainWindowOVController::PostNotification(const std::wstring& name, const std::wstring& object,
                                              const UserInfo& info)
{
    if (name == kEnableChat || name == kDisableChat) {
        // The logic waits for this on another thread: the window changes on the main thread.
        CMainThreadCall::RunOrPost([self = std::weak_ptr(m_self), enable = name == kEnableChat] {
            if (const auto held = self.lock())
                enable ? (*held)->EnableChat() : (*held)->DisableChat();
        });
        return;
    }
    MainWindowController::PostNotification(name, object, info);
}

std::wstring MainWindowOVController::InstantSupportName() const
{
    return m_ov.readString ? m_ov.readString(kUserName) : std::wstring();
}

void MainWindowOVController::SetInstantSupportName(const std::wstring& name)
{
    if (m_ov.writeString)
        m_ov.writeString(kUserName, name);
    if (m_view)
        m_view->SetInstantSupportName(name);
    SendInstantSupportData(false);
}

void MainWindowOVController::PartnerAccountIdChanged()
{
    if (!m_ov.readInteger || m_ov.readInteger(kPartnerAccountId) == 0)
        return;
    if (Props().isServiceQueue)
        InitializeInstantSupport();
    else if (m_ov.startCustomOrvatineBuddyLogin)
        m_ov.startCustomOrvatineBuddyLogin();
}

void MainWindowOVController::LoggedInChanged()
{
    if (m_ov.readInteger && m_ov.readInteger(kIsLoggedIn) != 0 && Props().hasValidInstantSupportId)
        InitializeInstantSupport();
}

void MainWindowOVController::InitializeInstantSupport()
{
    if (m_instantSupportStarted)
        return;
    m_instantSupportStarted = true;
    RD_LOG(rdhelper::LogLevel::Info, L"MainWindowOVController: instant support starts");
    if (m_ov.initializeInstantSupportCase)
        m_ov.initializeInstantSupportCase();
    if (m_ov.registerObserverForSupportCase)
        m_supportCaseConnection = m_ov.registerObserverForSupportCase([self = std::weak_ptr(m_self)] {
            CMainThreadCall::RunOrPost([self] {
                if (const auto held = self.lock())
                    (*held)->UpdateInstantSupport();
            });
        });
    const auto supportCase = m_ov.instantSupportCase ? m_ov.instantSupportCase() : nullptr;
    if (supportCase && !supportCase->HasValidSessionIdentifier() && m_ov.createSession)
        m_ov.createSession();
    // Takes the case's name, or gives the case the window's when it has none.
    UpdateInstantSupport();
}

void MainWindowOVController::UpdateInstantSupport()
{
    const auto supportCase = m_ov.instantSupportCase ? m_ov.instantSupportCase() : nullptr;
    if (!supportCase)
        return;
    const int64_t code = supportCase->SessionIdentifier();
    if (m_ov.setInstantSupportSessionCode)
        m_ov.setInstantSupportSessionCode(code);
    if (m_view)
        m_view->SetInstantSupportCode(
            code > 0 && code <= INT32_MAX ? rdhelper::SupportSessionIdentifier(int32_t(code)).ToString() : L"");
    m_description = supportCase->DescriptionText();
    if (m_view)
        m_view->SetInstantSupportDescription(m_description);
    const std::wstring name = supportCase->Name();
    // The window's own change coming back: the field stays as the person left it.
    if (m_lastSentNames.erase(name) > 0)
        return;
    if (name.empty()) {
        // A new case knows no name yet: it gets the one the customer typed before, once, and the
        // field keeps it.
        const std::wstring typed = InstantSupportName();
        if (!typed.empty() && !m_lastSentNames.contains(typed))
            SendInstantSupportData(false);
        return;
    }
    SetInstantSupportName(name);
}

void MainWindowOVController::SendInstantSupportData(bool withDescription)
{
    if (!Props().isInstantSupport)
        return;
    const auto supportCase = m_ov.instantSupportCase ? m_ov.instantSupportCase() : nullptr;
    if (!supportCase)
        return;
    // Only what reaches a case can come back as its echo.
    const std::wstring name = InstantSupportName();
    m_lastSentNames.insert(name);
    if (withDescription)
        supportCase->SetNameAndDescriptionText(name, m_description);
    else
        supportCase->SetName(name);
}

void MainWindowOVController::UpdateInfo(const std::wstring& description)
{
    m_description = description;
    SendInstantSupportData(Props().isInstantSupportDescriptionShown);
}

void MainWindowOVController::EnableChat()
{
    if (m_view && !m_view->ChatViewShown() && m_ov.startCustomModuleChat)
        m_ov.startCustomModuleChat(m_view->WindowNumber());
    if (m_view)
        m_view->SetChatShown(true);
}

void MainWindowOVController::DisableChat()
{
    // Without a crossfader the empty view is never on screen: every end closes all chats.
    if (m_ov.closeAllChats)
        m_ov.closeAllChats();
    if (m_view)
        m_view->SetChatShown(false);
}

void MainWindowOVController::HeaderButtonPressed(IMainWindowView::HeaderButton button)
{
    using Button = IMainWindowView::HeaderButton;
    switch (button) {
    case Button::Preferences:
        if (m_ov.showPreferences)
            m_ov.showPreferences();
        else
            RD_LOG(rdhelper::LogLevel::Info, L"MainWindowOVController: no preferences window to show");
        break;
    case Button::Refresh:
        RunPasswordAction(PasswordAction::CreateNewRandomPassword);
        break;
    case Button::Link:
        if (m_ov.openWebSite)
            m_ov.openWebSite();
        break;
    }
}

} // namespace rdgui
