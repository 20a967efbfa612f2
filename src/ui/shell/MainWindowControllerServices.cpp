#include "ui/shell/MainWindowControllerServices.h"

#include "gui/shell/UserSettingsGUI.h"
#include "gui/buddy/CProcessBuddyCOV.h"
#include "gui/host/ServerGUIInterface.h"
#include "gui/shell/CMainWindow.h"
#include "gui/shell/GuiSingletons.h"
#include "gui/support/InstantSupportCase.h"
#include "ui/kit/MainWindowInterface.h"
#include "ui/account/BuddyChatProcessorInterface.h"
#include "settings/KeyValueObservable.h"
#include "settings/RDUserDefaults.h"

namespace rdgui {

namespace {

struct DefaultsObserver : rdhelper::IKeyValueObserver {
    explicit DefaultsObserver(std::function<void()> changed) : changed(std::move(changed)) {}
    void ObserveValueForKeyPath(const std::wstring&, const rdhelper::KeyValueObservable&) override { changed(); }
    std::function<void()> changed;
};

// The window's view of the main window logic's case, through the case's interface-side holder.
class SupportCaseOfLogic : public MainWindowOVController::SupportCase {
public:
    explicit SupportCaseOfLogic(std::shared_ptr<InstantSupportCaseWrapper> wrapper) : m_wrapper(std::move(wrapper)) {}
    int64_t SessionIdentifier() const override { return m_wrapper->sessionIdentifierIntegerValue(); }
    std::wstring Name() const override { return m_wrapper->name(); }
    std::wstring DescriptionText() const override { return m_wrapper->descriptionText(); }
    void SetName(const std::wstring& name) override { m_wrapper->setName(name); }
    void SetNameAndDescriptionText(const std::wstring& name, const std::wstring& description) override
    {
        m_wrapper->setNameAndDescriptionText(name, description);
    }

private:
    std::shared_ptr<InstantSupportCaseWrapper> m_wrapper;
};

} // namespace

MainWindowControllerBase::Services WithBackEndServices(MainWindowControllerBase::Services services,
                                                       std::function<bool()> isTerminating)
{
    services.isTerminating = std::move(isTerminating);
    services.storeShowMainWindowDuringNextStartup = [](bool visible) {
        if (const auto defaults = rdhelper::RDUserDefaults::rdUserDefaults())
            defaults->setBool(visible, UserSettingsGUI::kShowMainWindowDuringNextStartup);
    };
    services.generateNewSessionPassword = [] { ServerGUIInterface::sharedInstance().generateNewSessionPassword(true); };
    services.enforcePasswordSecurity = [](int level) {
        ServerGUIInterface::sharedInstance().enforcePasswordSecurity(level);
    };
    services.updatePassword = [] {
        if (const auto logic = MainWindowInstance.Get())
            logic->UpdatePassword();
    };
    services.blockWindowForRemoteInput = [](int32_t windowNumber) {
        ServerGUIInterface::sharedInstance().blockRondelmarkWindowForRemoteInput(windowNumber);
    };
    return services;
}

MainWindowOVController::OVServices WithBackEndOVServices(MainWindowOVController::OVServices services,
                                                         std::function<void()> shutdown)
{
    services.shutdown = std::move(shutdown);
    services.startCustomOrvatineBuddyLogin = [] { CProcessBuddyCOV::Start(); };
    services.startCustomModuleChat = [](int32_t windowNumber) {
        BuddyChatProcessorInterface::sharedInstance().startCustomModuleChatWithWindowNumber(windowNumber);
    };
    services.closeAllChats = [] { BuddyChatProcessorInterface::sharedInstance().closeAllChats(true); };
    services.initializeInstantSupportCase = [] { MainWindowInterface::SharedInstance().InitializeInstantSupportCase(); };
    services.instantSupportCase = []() -> std::shared_ptr<MainWindowOVController::SupportCase> {
        const auto wrapper = MainWindowInterface::SharedInstance().InstantSupportCase();
        return wrapper && wrapper->instantSupportCasePtr() ? std::make_shared<SupportCaseOfLogic>(wrapper) : nullptr;
    };
    services.registerObserverForSupportCase = [](std::function<void()> changed) {
        return MainWindowInterface::SharedInstance().RegisterObserverForSupportCase(std::move(changed));
    };
    services.createSession = [] { MainWindowInterface::SharedInstance().CreateSession(); };
    services.readInteger = [](const std::wstring& key) -> int64_t {
        const auto defaults = rdhelper::RDUserDefaults::rdUserDefaults();
        return defaults ? defaults->integerForKey(key) : 0;
    };
    services.readString = [](const std::wstring& key) {
        const auto defaults = rdhelper::RDUserDefaults::rdUserDefaults();
        return defaults ? defaults->stringForKey(key).value_or(std::wstring()) : std::wstring();
    };
    services.writeString = [](const std::wstring& key, const std::wstring& value) {
        if (const auto defaults = rdhelper::RDUserDefaults::rdUserDefaults())
            defaults->setObject(value, key);
    };
    services.observe = [](const std::wstring& key, std::function<void()> changed) -> std::shared_ptr<void> {
        const auto defaults = rdhelper::RDUserDefaults::rdUserDefaults();
        if (!defaults)
            return nullptr;
        // The defaults hold observers weakly: the subscription keeps it, and ends it when dropped.
        auto observer = std::make_shared<DefaultsObserver>(std::move(changed));
        defaults->addObserver(observer, key);
        return std::shared_ptr<void>(observer.get(), [observer, key, weak = std::weak_ptr(defaults)](void*) {
            if (const auto held = weak.lock())
                held->removeObserver(observer.get(), key);
        });
    };
    return services;
}

} // namespace rdgui
