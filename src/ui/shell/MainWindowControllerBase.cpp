#include "ui/shell/MainWindowControllerBase.h"

#include "core/Logging.h"
#include "ui/kit/CMainThreadCall.h"

#include <vector>

namespace rdgui {

namespace {

std::wstring SingleLineBreaks(std::wstring text)
{
    static const std::wstring kDouble = L"\r\n\r\n";
    // One pass, as a replace-all: four breaks become two.
    for (std::size_t at = text.find(kDouble); at != std::wstring::npos; at = text.find(kDouble, at + 2))
        text.replace(at, kDouble.size(), L"\r\n");
    return text;
}

std::optional<int> StateOf(const std::wstring& entry)
{
    try {
        std::size_t used = 0;
        const int state = std::stoi(entry, &used);
        return used == entry.size() ? std::optional<int>(state) : std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

namespace {

std::mutex g_servicesLock;
std::function<MainWindowControllerBase::Services()> g_makeServices;

} // namespace

void MainWindowControllerBase::RegisterServices(std::function<Services()> make)
{
    std::lock_guard lock(g_servicesLock);
    g_makeServices = std::move(make);
}

MainWindowControllerBase::Services MainWindowControllerBase::RegisteredServices()
{
    std::function<Services()> make;
    {
        std::lock_guard lock(g_servicesLock);
        make = g_makeServices;
    }
    return make ? make() : Services{};
}

MainWindowControllerBase::MainWindowControllerBase(std::shared_ptr<IMainWindowView> view)
    : MainWindowControllerBase(std::move(view), RegisteredServices())
{
}

MainWindowControllerBase::MainWindowControllerBase(std::shared_ptr<IMainWindowView> view, Services services)
    : m_view(std::move(view)), m_shared(std::make_shared<const Services>(std::move(services))), m_services(*m_shared)
{
    m_model->shown.betaLogoHidden = !m_services.isBeta;
    m_model->shown.updateButtonHidden = true;
    if (m_view) {
        const Shown shown = m_model->shown;
        OnView([shown](IMainWindowView& view) {
            view.SetBetaLogoHidden(shown.betaLogoHidden);
            view.SetUpdateButtonHidden(shown.updateButtonHidden);
        });
        m_view->SetPasswordActionHandler([services = m_shared, model = m_model](int item) {
            if (item >= 0 && item <= int(PasswordAction::SetPredefinedPassword))
                Run(PasswordAction(item), *services, *model);
        });
        // What the other processes are told about the window follows the window manager's hides
        // and minimises too, not only this controller's own calls.
        m_view->SetVisibilityHandler([visible = m_visible](bool shown) { visible->store(shown); });
        m_view->SetUpdateHandler([services = m_shared, model = m_model, view = std::weak_ptr(m_view)] {
            if (services->postNotification)
                services->postNotification(kShowUpdate);
            HideUpdateButton(model, view);
        });
    }
}

MainWindowControllerBase::~MainWindowControllerBase()
{
    if (m_view) {
        m_view->SetPasswordActionHandler({});
        m_view->SetUpdateHandler({});
        m_view->SetVisibilityHandler({});
    }
}

void MainWindowControllerBase::HideUpdateButton(const std::shared_ptr<Model>& model,
                                                const std::weak_ptr<IMainWindowView>& view)
{
    CMainThreadCall::RunOrPost([model, view] {
        const auto held = view.lock();
        std::lock_guard lock(model->lock);
        model->shown.updateButtonHidden = true;
        if (held)
            held->SetUpdateButtonHidden(true);
    });
}

void MainWindowControllerBase::Loaded(IMainWindowView& view, const Services& services, bool& loaded)
{
    if (loaded)
        return;
    loaded = true;
    if (services.blockWindowForRemoteInput)
        services.blockWindowForRemoteInput(view.WindowNumber());
}

void MainWindowControllerBase::OnView(std::function<void(IMainWindowView&)> change)
{
    CMainThreadCall::RunOrPost([view = std::weak_ptr<IMainWindowView>(m_view), change = std::move(change)] {
        if (const auto held = view.lock())
            change(*held);
    });
}

void MainWindowControllerBase::Change(std::function<void(Shown&, IMainWindowView*)> change)
{
    // The model outlives the controller's queued changes; the view only while it exists.
    CMainThreadCall::RunOrPost([model = m_model, view = std::weak_ptr<IMainWindowView>(m_view),
                                change = std::move(change)] {
        const auto held = view.lock();
        std::lock_guard lock(model->lock);
        change(model->shown, held.get());
    });
}

MainWindowControllerBase::Shown MainWindowControllerBase::State() const
{
    std::lock_guard lock(m_model->lock);
    return m_model->shown;
}

void MainWindowControllerBase::ComplexStatusChanged(const rdhelper::PropertyValue& value)
{
    const auto* entries = std::get_if<std::vector<std::wstring>>(&value);
    if (!entries || entries->size() != 2)
        return;
    const std::optional<int> state = StateOf((*entries)[0]);
    std::optional<std::wstring> image;
    std::optional<Color> color;
    const auto colorOf = [](const std::function<std::optional<Color>()>& get) {
        return get ? get() : std::nullopt;
    };
    switch (state.value_or(-1)) {
    case 0:
        image = L"connection_state_green";
        color = colorOf(m_services.statusOKColor);
        break;
    case 1:
        image = L"connection_state_yellow";
        color = colorOf(m_services.statusTryColor);
        break;
    case 2:
        image = L"connection_state_red";
        color = colorOf(m_services.statusFailedColor);
        break;
    default:
        // The image stays as it is; the indicator loses its colour.
        break;
    }
    Change([text = SingleLineBreaks((*entries)[1]), image, color, held = m_statusTextHeld](Shown& shown,
                                                                                        IMainWindowView* view) {
        shown.statusMessage = text;
        if (image)
            shown.statusImage = *image;
        shown.onlineStatusColor = color;
        if (!view)
            return;
        if (!*held)
            view->SetStatusText(text);
        if (image)
            view->SetStatusImage(*image);
        view->SetStatusColor(color);
    });
}

void MainWindowControllerBase::PostNotification(const std::wstring& name, const std::wstring& object, const UserInfo&)
{
    if (name == kPasswordDidUpdate) {
        Change([object](Shown& shown, IMainWindowView* view) {
            shown.password = object;
            if (view)
                view->SetPasswordText(object);
        });
    } else if (name == kIdDidUpdate) {
        Change([object](Shown& shown, IMainWindowView* view) {
            shown.id = object;
            if (view)
                view->SetIdText(object);
        });
    } else if (name == kSaveWindowState) {
        SaveMainWindowState();
    } else if (name == kNewUpdateAvailable) {
        Change([](Shown& shown, IMainWindowView* view) {
            shown.updateButtonHidden = false;
            if (view)
                view->SetUpdateButtonHidden(false);
        });
    }
}

void MainWindowControllerBase::ShowUpdateDialog()
{
    if (m_services.postNotification)
        m_services.postNotification(kShowUpdate);
    HideUpdateButton(m_model, m_view);
}

void MainWindowControllerBase::SaveMainWindowState()
{
    Change([store = m_services.storeShowMainWindowDuringNextStartup, visible = m_visible](Shown& shown,
                                                                                        IMainWindowView* view) {
        shown.updateButtonHidden = true;
        const bool shownNow = view && view->IsVisible();
        if (store)
            store(shownNow);
        if (!view)
            return;
        view->SetUpdateButtonHidden(true);
        view->OrderOut();
        visible->store(view->IsVisible());
    });
}

void MainWindowControllerBase::RunPasswordAction(PasswordAction action) { Run(action, m_services, *m_model); }

void MainWindowControllerBase::Run(PasswordAction action, const Services& services, const Model& model)
{
    switch (action) {
    case PasswordAction::CreateNewRandomPassword:
        if (services.generateNewSessionPassword)
            services.generateNewSessionPassword();
        if (services.updatePassword)
            services.updatePassword();
        break;
    case PasswordAction::DeactivateRandomPassword:
        if (services.enforcePasswordSecurity)
            services.enforcePasswordSecurity(3);
        break;
    case PasswordAction::CopyRandomPasswordToClipboard:
        if (services.copyToClipboard)
            services.copyToClipboard([&] {
                std::lock_guard lock(model.lock);
                return model.shown.password;
            }());
        break;
    case PasswordAction::SetPredefinedPassword:
        if (services.showPreferencesTab)
            services.showPreferencesTab(kPreferenceTabSecurity);
        break;
    }
}

void MainWindowControllerBase::ShowWindow()
{
    OnView([visible = m_visible, number = m_windowNumber, services = m_shared,
            loaded = m_loaded](IMainWindowView& view) {
        view.Show();
        visible->store(view.IsVisible());
        number->store(view.WindowNumber());
        Loaded(view, *services, *loaded);
    });
}

void MainWindowControllerBase::BringToFront()
{
    OnView([visible = m_visible, services = m_shared, loaded = m_loaded](IMainWindowView& view) {
        view.BringToFront();
        visible->store(view.IsVisible());
        Loaded(view, *services, *loaded);
    });
}

void MainWindowControllerBase::Miniaturize()
{
    OnView([visible = m_visible](IMainWindowView& view) {
        view.Miniaturize();
        visible->store(view.IsVisible());
    });
}

void MainWindowControllerBase::Deminiaturize()
{
    if (m_services.isTerminating && m_services.isTerminating())
        return;
    OnView([visible = m_visible](IMainWindowView& view) {
        view.Deminiaturize();
        visible->store(view.IsVisible());
    });
}

void MainWindowControllerBase::ShowProxyAuthentification(const std::wstring& description, const std::wstring& user,
                                                         const std::wstring& password, ProxyCallback callback)
{
    if (!m_view) {
        RD_LOG(rdhelper::LogLevel::Info, L"MainWindowController: proxy authentication declined, no window to ask in");
        if (callback)
            callback(false, {}, {}, false);
        return;
    }
    // The window comes up first: the dialog belongs to it.
    OnView([description, user, password, callback = std::move(callback), visible = m_visible,
            number = m_windowNumber, services = m_shared, loaded = m_loaded](IMainWindowView& view) {
        view.Show();
        visible->store(view.IsVisible());
        number->store(view.WindowNumber());
        Loaded(view, *services, *loaded);
        view.ShowProxyAuthentication(description, user, password, callback);
    });
}

void MainWindowControllerBase::CloseProxyAuthentification()
{
    OnView([](IMainWindowView& view) { view.CloseProxyAuthentication(); });
}

} // namespace rdgui
