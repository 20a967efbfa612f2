#include "ui/preferences/PreferenceController.h"

#include "core/Logging.h"
#include "core/TextConversion.h"
#include "gui/shell/LocalizedStrings.h"
#include "settings/RDUserDefaults.h"
#include "ui/preferences/OptionsPassword.h"
#include "ui/preferences/PreferencesAudioConferencingViewController.h"
#include "ui/preferences/PreferencesGeneralOVPQViewController.h"
#include "ui/preferences/PreferencesVideoViewController.h"

#include <boost/format.hpp>

#include <algorithm>
#include <map>

namespace rdgui {

namespace {

struct Registry {
    std::recursive_mutex lock;
    std::vector<std::string> classes;
    std::map<std::string, PreferenceController::PaneFactory> factories;
    PreferenceController::WindowFactory window;
    PreferenceController::PostNotification post;
    std::shared_ptr<PreferenceController> shared;
};

Registry& TheRegistry()
{
    static Registry registry;
    return registry;
}

void PostThroughRegistry(const std::string& name, const void* object)
{
    PreferenceController::PostNotification post;
    {
        std::lock_guard held(TheRegistry().lock);
        post = TheRegistry().post;
    }
    if (post)
        post(name, object);
}

// The pane of a registered class; none for a class this program does not have.
std::shared_ptr<PreferencesBaseViewController> MakePane(const std::string& paneClass)
{
    PreferenceController::PaneFactory factory;
    {
        std::lock_guard held(TheRegistry().lock);
        const auto found = TheRegistry().factories.find(paneClass);
        if (found != TheRegistry().factories.end())
            factory = found->second;
    }
    if (factory)
        return factory();
    if (paneClass == "PreferencesGeneralOVPQViewController")
        return std::make_shared<PreferencesGeneralOVPQViewController>(&PostThroughRegistry);
    if (paneClass == "PreferencesAudioConferencingViewController")
        return std::make_shared<PreferencesAudioConferencingViewController>();
    if (paneClass == "PreferencesVideoViewController")
        return std::make_shared<PreferencesVideoViewController>();
    return nullptr;
}

} // namespace

void PreferenceController::registerClass(const std::string& paneClass)
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"PreferenceController::registerClass " + rdhelper::Utf8ToWString(paneClass));
    std::lock_guard held(TheRegistry().lock);
    auto& classes = TheRegistry().classes;
    if (std::find(classes.begin(), classes.end(), paneClass) == classes.end())
        classes.push_back(paneClass);
}

void PreferenceController::unregisterClass(const std::string& paneClass)
{
    std::lock_guard held(TheRegistry().lock);
    auto& classes = TheRegistry().classes;
    classes.erase(std::remove(classes.begin(), classes.end(), paneClass), classes.end());
}

std::vector<std::string> PreferenceController::RegisteredClasses()
{
    std::lock_guard held(TheRegistry().lock);
    return TheRegistry().classes;
}

void PreferenceController::ResetRegisteredClasses()
{
    std::lock_guard held(TheRegistry().lock);
    TheRegistry().classes.clear();
}

void PreferenceController::RegisterPaneFactory(const std::string& paneClass, PaneFactory factory)
{
    std::lock_guard held(TheRegistry().lock);
    TheRegistry().factories[paneClass] = std::move(factory);
}

void PreferenceController::ResetPaneFactories()
{
    std::lock_guard held(TheRegistry().lock);
    TheRegistry().factories.clear();
}

void PreferenceController::RegisterWindowFactory(WindowFactory factory)
{
    std::lock_guard held(TheRegistry().lock);
    TheRegistry().window = std::move(factory);
}

void PreferenceController::SetNotificationPoster(PostNotification post)
{
    std::lock_guard held(TheRegistry().lock);
    TheRegistry().post = std::move(post);
}

std::shared_ptr<PreferenceController> PreferenceController::sharedInstance()
{
    std::lock_guard held(TheRegistry().lock);
    auto& shared = TheRegistry().shared;
    if (!shared)
        shared = std::shared_ptr<PreferenceController>(new PreferenceController());
    return shared;
}

void PreferenceController::resetSharedInstance()
{
    std::shared_ptr<PreferenceController> gone;
    {
        std::lock_guard held(TheRegistry().lock);
        gone.swap(TheRegistry().shared);
    }
}

PreferenceController::PreferenceController()
{
    // An options password an earlier version kept as text is kept as its verifier from now on.
    OptionsPassword::MigrateStoredText();
    for (const std::string& paneClass : RegisteredClasses()) {
        auto pane = MakePane(paneClass);
        if (!pane) {
            RD_LOG(rdhelper::LogLevel::Info,
                   L"PreferenceController: no pane " + rdhelper::Utf8ToWString(paneClass) + L" in this program");
            continue;
        }
        AddPane(paneClass, std::move(pane));
    }
    for (const auto& pane : m_panes)
        pane->registerProperties();
}

void PreferenceController::AddPane(const std::string& paneClass, std::shared_ptr<PreferencesBaseViewController> pane)
{
    pane->SetNotificationPoster(&PostThroughRegistry);
    m_paneConnections.emplace_back(pane->ConnectChanged([this](const std::string& what) { m_changed(what); }));
    m_panes.push_back(std::move(pane));
    m_paneClasses.push_back(paneClass);
}

void PreferenceController::insertPreferencesTab(const std::string& paneClass)
{
    auto pane = MakePane(paneClass);
    if (!pane)
        return;
    const std::string identifier = pane->tabIdentifier();
    AddPane(paneClass, std::move(pane));
    if (m_window)
        CreateToolbar();
    showWithTab(identifier);
}

void PreferenceController::removePreferencesTab(const std::string& paneClass)
{
    bool shownRemoved = false;
    for (std::size_t i = m_panes.size(); i-- > 0;) {
        if (m_paneClasses[i] != paneClass)
            continue;
        if (m_panes[i] == m_lastSelectedTab)
            shownRemoved = true;
        m_panes.erase(m_panes.begin() + std::ptrdiff_t(i));
        m_paneClasses.erase(m_paneClasses.begin() + std::ptrdiff_t(i));
        m_paneConnections.erase(m_paneConnections.begin() + std::ptrdiff_t(i));
    }
    if (m_window)
        CreateToolbar();
    if (shownRemoved) {
        if (const auto gone = std::move(m_lastSelectedTab))
            gone->tabDidHide();
        m_selectedItem.clear();
        showWithTab({});
    } else if (m_window && m_lastSelectedTab) {
        m_window->SelectToolbarItem(m_lastSelectedTab->tabIdentifier());
    }
}

PreferenceController::~PreferenceController()
{
    m_paneConnections.clear();
    m_lastSelectedTab.reset();
    m_window.reset();
}

IPreferencesWindowView* PreferenceController::Window()
{
    if (!m_window) {
        WindowFactory factory;
        {
            std::lock_guard held(TheRegistry().lock);
            factory = TheRegistry().window;
        }
        if (factory) {
            m_window = factory(*this);
            CreateToolbar();
        }
    }
    return m_window.get();
}

void PreferenceController::CreateToolbar()
{
    std::vector<IPreferencesWindowView::ToolbarItem> items;
    for (const auto& pane : m_panes)
        items.push_back({pane->tabIdentifier(), pane->title(), pane->imageName()});
    m_window->SetToolbar(items, toolbarVisible());
}

void PreferenceController::showWithTab(const std::string& identifier)
{
    IPreferencesWindowView* window = Window();
    if (!window)
        return;
    if (window->IsVisible() || !OptionsPassword::IsSet()) {
        showWithTabAfterAuthentication(identifier);
        return;
    }
    window->AskForOptionsPassword([this, identifier](int code, const std::wstring& password) {
        if (code != IPreferencesWindowView::kCodeDefault)
            return;
        if (OptionsPassword::Verify(password))
            showWithTabAfterAuthentication(identifier);
        else
            showWithTab(identifier);
    });
}

void PreferenceController::showWithTabAfterAuthentication(const std::string& identifier)
{
    IPreferencesWindowView* window = Window();
    if (!window)
        return;
    std::string chosen = identifier;
    if (chosen.empty())
        chosen = m_selectedItem;
    if (chosen.empty() && !m_panes.empty())
        chosen = m_panes.front()->tabIdentifier();
    const bool visible = window->IsVisible();
    if (!selectTabWithIdentifier(chosen, true) && !visible && m_lastSelectedTab)
        m_lastSelectedTab->tabDidShow();
    for (const auto& property : unmodifiedProperties())
        property->reload();
    window->Show();
}

bool PreferenceController::selectTabWithIdentifier(const std::string& identifier, bool crossfade)
{
    const auto pane = viewControllerWithIdentifier(identifier);
    if (!pane || pane == m_lastSelectedTab)
        return false;
    const auto previous = m_lastSelectedTab;
    m_selectedItem = identifier;
    m_lastSelectedTab = pane;
    if (IPreferencesWindowView* window = Window()) {
        window->SetTitle(pane->title());
        window->SelectToolbarItem(identifier);
        window->ShowPane(*pane, crossfade);
    }
    if (previous)
        previous->tabDidHide();
    pane->tabDidShow();
    return true;
}

std::shared_ptr<PreferencesBaseViewController> PreferenceController::viewControllerWithIdentifier(
    const std::string& identifier) const
{
    for (const auto& pane : m_panes)
        if (pane->tabIdentifier() == identifier)
            return pane;
    return nullptr;
}

std::vector<PreferencesBaseViewController::Property> PreferenceController::properties() const
{
    std::vector<PreferencesBaseViewController::Property> all;
    for (const auto& pane : m_panes)
        all.insert(all.end(), pane->preferenceProperties().begin(), pane->preferenceProperties().end());
    std::stable_sort(all.begin(), all.end(), [](const auto& one, const auto& other) {
        if (one->requiresRestart() != other->requiresRestart())
            return !one->requiresRestart();
        return one->priority() > other->priority();
    });
    return all;
}

std::vector<PreferencesBaseViewController::Property> PreferenceController::modifiedProperties() const
{
    auto all = properties();
    all.erase(std::remove_if(all.begin(), all.end(), [](const auto& p) { return !p->isModified(); }), all.end());
    return all;
}

std::vector<PreferencesBaseViewController::Property> PreferenceController::unmodifiedProperties() const
{
    auto all = properties();
    all.erase(std::remove_if(all.begin(), all.end(), [](const auto& p) { return p->isModified(); }), all.end());
    return all;
}

bool PreferenceController::apply()
{
    if (m_window)
        m_window->EndEditing();
    const auto modified = modifiedProperties();
    for (const auto& property : modified) {
        std::wstring error;
        if (!property->validateWithError(&error)) {
            if (m_window)
                m_window->PresentError(error);
            return false;
        }
    }
    for (const auto& property : modified)
        property->commit();
    Post(kUpdatePasswordNotification);
    Post(kUpdateNotification);
    return true;
}

void PreferenceController::revert()
{
    if (m_window)
        m_window->EndEditing();
    for (const auto& property : modifiedProperties())
        property->reload();
}

bool PreferenceController::windowShouldClose()
{
    if (m_window)
        m_window->EndEditing();
    if (!isDirty() || !m_window)
        return true;
    const bool restart = requiresRestart();
    const IPreferencesWindowView::CloseQuestion question{
        GetLocalizedWString(restart ? L"IDS_PROPERTIES_CHANGED_NEEDS_RESTART" : L"IDS_PROPERTIES_CHANGED"),
        GetLocalizedWString(restart ? L"IDS_PROPERTIES_CHANGED_NEEDS_RESTART_MESSAGE" : L"IDS_PROPERTIES_CHANGED_MESSAGE"),
        GetLocalizedWString(restart ? L"IDS_APPLY_AND_RESTART" : L"IDS_APPLY"), GetLocalizedWString(L"IDS_DONT_APPLY"),
        GetLocalizedWString(L"IDS_CANCEL")};
    m_window->AskBeforeClosing(question, [this](int code) {
        switch (code) {
        case IPreferencesWindowView::kCodeOther:
            return;
        case IPreferencesWindowView::kCodeAlternate:
            revert();
            break;
        case IPreferencesWindowView::kCodeDefault:
            apply();
            if (isDirty())
                return;
            break;
        default:
            break;
        }
        if (m_window)
            m_window->Close();
    });
    return false;
}

void PreferenceController::windowWillClose()
{
    if (const auto shown = std::move(m_lastSelectedTab))
        shown->tabDidHide();
}

bool PreferenceController::isDirty() const
{
    return std::any_of(m_panes.begin(), m_panes.end(), [](const auto& pane) { return pane->isDirty(); });
}

bool PreferenceController::requiresRestart() const
{
    return std::any_of(m_panes.begin(), m_panes.end(), [](const auto& pane) { return pane->requiresRestart(); });
}

bool PreferenceController::isEnforcedForAnyKey() const
{
    return std::any_of(m_panes.begin(), m_panes.end(), [](const auto& pane) { return pane->isEnforcedForAnyKey(); });
}

std::wstring PreferenceController::enforcedByText() const
{
    if (!isEnforcedForAnyKey())
        return {};
    const std::wstring manager = rdhelper::RDUserDefaults::rdUserDefaults()->stringForKey(kManagerAccountKey).value_or(L"");
    try {
        return (boost::wformat(GetLocalizedWString(kEnforcedHintKey)) % manager).str();
    } catch (const boost::io::format_error&) {
        return GetLocalizedWString(kEnforcedHintKey);
    }
}

boost::signals2::connection PreferenceController::ConnectChanged(
    const PreferencesBaseViewController::ChangedSignal::slot_type& slot) const
{
    return m_changed.connect(slot);
}

void PreferenceController::Post(const char* name) const { PostThroughRegistry(name, this); }

} // namespace rdgui
