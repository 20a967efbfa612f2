// The window controller of the quick-support module's main window. Beside what the controller
// base shows, it chooses the content view that fits the customised edition once, runs the instant
// support of customised editions (the customer's name and problem description go to the
// supporter's support case, and the case's own changes come back into the window without being
// echoed), slides the chat area in and out when a supporter opens or ends a chat, and ends the
// application when the window is closed. Main thread; the support case may report from anywhere.
#pragma once

#include "ui/shell/MainWindowController.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace rdgui {

class MainWindowOVController : public MainWindowController {
public:
    static constexpr const wchar_t* kUserName = L"Meeting_UserName";
    static constexpr const wchar_t* kPartnerAccountId = L"CM_PartnerAccountID";
    static constexpr const wchar_t* kIsLoggedIn = L"Is_Logged_In";
    static constexpr const wchar_t* kUsernameOfSession = L"UsernameOfSession";

    // The customised properties the window reads.
    struct Properties {
        bool hasCustomProperties = false;
        bool isInstantSupport = false;
        bool isServiceQueue = false;
        bool isInstantSupportDescriptionShown = false;
        bool hasValidInstantSupportId = false;
    };

    // The support case as the window sees it.
    class SupportCase {
    public:
        virtual ~SupportCase() = default;
        // 0 without a session code.
        virtual int64_t SessionIdentifier() const = 0;
        bool HasValidSessionIdentifier() const { return SessionIdentifier() != 0; }
        virtual std::wstring Name() const = 0;
        virtual std::wstring DescriptionText() const = 0;
        virtual void SetName(const std::wstring& name) = 0;
        virtual void SetNameAndDescriptionText(const std::wstring& name, const std::wstring& description) = 0;
    };

    // What the window reaches outside itself. Empty members are left out.
    struct OVServices {
        std::function<Properties()> properties;
        // The session code the window's instant-support id shows.
        std::function<void(int64_t code)> setInstantSupportSessionCode;
        // The main window logic: makes the case, hands it out, reports its changes until the
        // returned subscription is dropped, and asks for a new dynamic support session.
        std::function<void()> initializeInstantSupportCase;
        std::function<std::shared_ptr<SupportCase>()> instantSupportCase;
        std::function<std::shared_ptr<void>(std::function<void()> changed)> registerObserverForSupportCase;
        std::function<void()> createSession;
        // The chat of the customised module in this window, and the end of every chat.
        std::function<void(int32_t windowNumber)> startCustomModuleChat;
        std::function<void()> closeAllChats;
        // The user defaults: read, write, and observe a key until the subscription is dropped.
        std::function<int64_t(const std::wstring& key)> readInteger;
        std::function<std::wstring(const std::wstring& key)> readString;
        std::function<void(const std::wstring& key, const std::wstring& value)> writeString;
        std::function<std::shared_ptr<void>(const std::wstring& key, std::function<void()> changed)> observe;
        std::function<std::wstring()> firstDefaultMeetingName;
        // The application delegate's partner login of customised editions; empty when it has none.
        std::function<void()> startCustomOrvatineBuddyLogin;
        std::function<void()> shutdown;
        // The header's preferences button: the preferences window; its link: the product's web site.
        std::function<void()> showPreferences;
        std::function<void()> openWebSite;
    };

    // The interface's part of the services (the customised properties), registered at start-up.
    static void RegisterServices(std::function<OVServices()> make);
    static OVServices RegisteredServices();

    MainWindowOVController(std::shared_ptr<IMainWindowView> view, Services services, OVServices ovServices);
    ~MainWindowOVController() override;

    void PostNotification(const std::wstring& name, const std::wstring& object, const UserInfo& info) override;

    // The customer's name: reads and writes the user default; a new name is sent to the case.
    std::wstring InstantSupportName() const;
    void SetInstantSupportName(const std::wstring& name);
    const std::wstring& InstantSupportDescription() const { return m_description; }

    // Runs once, whatever calls it later (the process has one main window).
    void InitializeInstantSupport();
    void UpdateInstantSupport();
    void SendInstantSupportData(bool withDescription);
    // The description field's update action.
    void UpdateInfo(const std::wstring& description);
    void EnableChat();
    void DisableChat();
    // The header's buttons: refresh makes a new random session password.
    void HeaderButtonPressed(IMainWindowView::HeaderButton button);

    IMainWindowView::ContentView ChosenContentView() const { return m_contentView; }

private:
    Properties Props() const;
    void PartnerAccountIdChanged();
    void LoggedInChanged();

    OVServices m_ov;
    IMainWindowView::ContentView m_contentView = IMainWindowView::ContentView::Plain;
    std::wstring m_description;
    std::set<std::wstring> m_lastSentNames;
    bool m_instantSupportStarted = false;
    std::shared_ptr<void> m_supportCaseConnection;
    std::vector<std::shared_ptr<void>> m_observations;
    // Lets queued reports of the support case find the controller only while it lives.
    std::shared_ptr<MainWindowOVController*> m_self;
};

} // namespace rdgui
