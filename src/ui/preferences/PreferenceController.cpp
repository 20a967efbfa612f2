#include "ui/preferences/PreferenceController.h"

#include "core/Logging.h"
#include "core/TextConversion.h"

#include <algorithm>

namespace rdgui {

namespace {

struct Registry {
    std::vector<std::string> classes;
    PreferenceController::WindowFactory factory;
    PreferencesGeneralOVPQViewController::PostNotification post;
    std::shared_ptr<PreferenceController> shared;
};

Registry& TheRegistry()
{
    static Registry registry;
    return registry;
}

// The pane of a registered class; none for a class this program does not have.
std::shared_ptr<PreferencesGeneralViewController> MakePane(const std::string& paneClass)
{
    if (paneClass == "PreferencesGeneralOVPQViewController")
        return std::make_shared<PreferencesGeneralOVPQViewController>(
            [](const std::string& name, const void* object) {
                if (const auto& post = TheRegistry().post)
                    post(name, object);
            });
    return nullptr;
}

} // namespace

void PreferenceController::registerClass(const std::string& paneClass)
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"PreferenceController::registerClass " + rdhelper::Utf82WString(paneClass));
    auto& classes = TheRegistry().classes;
    if (std::find(classes.begin(), classes.end(), paneClass) == classes.end())
        classes.push_back(paneClass);
}

std::vector<std::string> PreferenceController::RegisteredClasses() { return TheRegistry().classes; }

void PreferenceController::ResetRegisteredClasses() { TheRegistry().classes.clear(); }

void PreferenceController::RegisterWindowFactory(WindowFactory factory) { TheRegistry().factory = std::move(factory); }

void PreferenceController::SetNotificationPoster(PreferencesGeneralOVPQViewController::PostNotification post)
{
    TheRegistry().post = std::move(post);
}

std::shared_ptr<PreferenceController> PreferenceController::sharedInstance()
{
    auto& shared = TheRegistry().shared;
    if (!shared)
        shared = std::shared_ptr<PreferenceController>(new PreferenceController());
    return shared;
}

void PreferenceController::resetSharedInstance() { TheRegistry().shared.reset(); }

PreferenceController::PreferenceController()
{
    for (const std::string& paneClass : TheRegistry().classes) {
        if (auto pane = MakePane(paneClass))
            m_panes.push_back(std::move(pane));
        else
            RD_LOG(rdhelper::LogLevel::Info,
                   L"PreferenceController: no pane " + rdhelper::Utf82WString(paneClass) + L" in this program");
    }
}

void PreferenceController::show()
{
    if (!m_window && TheRegistry().factory)
        m_window = TheRegistry().factory(m_panes);
    if (m_window)
        m_window->Show();
}

} // namespace rdgui
