// The controller of the preferences window, one for the process: the panes of the registered
// classes in the order of registration, a toolbar item for each (no toolbar with one pane or
// none), the shown pane, and what the panes add up to. It applies (every modified property
// validated before any is committed; those needing no restart first, then by falling priority),
// reverts, asks before the window closes with unapplied changes, and asks for the options password
// before it opens. The window itself is the view the interface registers. Main thread only.
#pragma once

#include "ui/preferences/PreferencesBaseViewController.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rdgui {

class PreferencesGeneralOVPQViewController;

class IPreferencesWindowView {
public:
    struct ToolbarItem {
        std::string identifier;
        std::wstring label;
        std::string imageName;
    };
    struct CloseQuestion {
        std::wstring message;
        std::wstring informative;
        std::wstring defaultButton;
        std::wstring alternateButton;
        std::wstring otherButton;
    };
    // The sheet codes: other −1, alternate 0, default 1.
    static constexpr int kCodeOther = -1;
    static constexpr int kCodeAlternate = 0;
    static constexpr int kCodeDefault = 1;

    virtual ~IPreferencesWindowView() = default;
    virtual void Show() = 0;
    virtual bool IsVisible() const = 0;
    virtual void Close() = 0;
    // Hands an edit in progress to its property.
    virtual void EndEditing() {}
    virtual void SetTitle(const std::wstring& title) = 0;
    // Hidden with one item or none.
    virtual void SetToolbar(const std::vector<ToolbarItem>& items, bool visible) = 0;
    virtual void SelectToolbarItem(const std::string& identifier) = 0;
    virtual void ShowPane(PreferencesBaseViewController& pane, bool crossfade) = 0;
    virtual void PresentError(const std::wstring& error) = 0;
    virtual void AskBeforeClosing(const CloseQuestion& question, std::function<void(int code)> answer) = 0;
    // Code 1 with the password typed, or 0.
    virtual void AskForOptionsPassword(std::function<void(int code, const std::wstring& password)> answer) = 0;
};

class PreferenceController {
public:
    using Panes = std::vector<std::shared_ptr<PreferencesBaseViewController>>;
    using PaneFactory = std::function<std::shared_ptr<PreferencesBaseViewController>()>;
    using WindowFactory = std::function<std::shared_ptr<IPreferencesWindowView>(PreferenceController& controller)>;
    using PostNotification = PreferencesBaseViewController::PostNotification;

    static constexpr const char* kUpdatePasswordNotification = "MainWindowUpdatePasswordNotification";
    static constexpr const char* kUpdateNotification = "MainWindowUpdateNotification";
    static constexpr const char* kSecurityTab = "PreferenceTabSecurity";
    static constexpr const wchar_t* kEnforcedHintKey = L"IDS_POLICY_ENFORCED_HINT_P1";
    static constexpr const wchar_t* kManagerAccountKey = L"OwningManagerAccountName";

    // Registers a pane of the preferences window (a class registered again keeps its place).
    static void registerClass(const std::string& paneClass);
    static void unregisterClass(const std::string& paneClass);
    static std::vector<std::string> RegisteredClasses();
    static void ResetRegisteredClasses();
    // How a class's pane is made; the program's own panes are known without this.
    static void RegisterPaneFactory(const std::string& paneClass, PaneFactory factory);
    static void ResetPaneFactories();

    static void RegisterWindowFactory(WindowFactory factory);
    static void SetNotificationPoster(PostNotification post);

    static std::shared_ptr<PreferenceController> sharedInstance();
    static void resetSharedInstance();
    ~PreferenceController();

    void show() { showWithTab({}); }
    void showWithTab(const std::string& identifier);
    void showWithTabAfterAuthentication(const std::string& identifier);
    bool selectTabWithIdentifier(const std::string& identifier, bool crossfade);
    std::shared_ptr<PreferencesBaseViewController> viewControllerWithIdentifier(const std::string& identifier) const;
    // Panes added and removed while the program runs, by class. An added pane is shown at once and
    // adds no properties of its own; removing the shown pane shows the first one.
    void insertPreferencesTab(const std::string& paneClass);
    void removePreferencesTab(const std::string& paneClass);

    // Sorted: no restart first, then by falling priority.
    std::vector<PreferencesBaseViewController::Property> properties() const;
    std::vector<PreferencesBaseViewController::Property> modifiedProperties() const;
    std::vector<PreferencesBaseViewController::Property> unmodifiedProperties() const;

    // True when everything was committed.
    bool apply();
    void revert();
    // The window's close box: true when it may close now; otherwise the question is up.
    bool windowShouldClose();
    void windowWillClose();

    const Panes& panes() const { return m_panes; }
    std::shared_ptr<PreferencesBaseViewController> lastSelectedTab() const { return m_lastSelectedTab; }
    bool isDirty() const;
    bool requiresRestart() const;
    bool isEnforcedForAnyKey() const;
    std::wstring enforcedByText() const;
    bool toolbarVisible() const { return m_panes.size() > 1; }
    const std::shared_ptr<IPreferencesWindowView>& window() const { return m_window; }

    boost::signals2::connection ConnectChanged(const PreferencesBaseViewController::ChangedSignal::slot_type& slot) const;

private:
    PreferenceController();
    IPreferencesWindowView* Window();
    void CreateToolbar();
    void Post(const char* name) const;
    void AddPane(const std::string& paneClass, std::shared_ptr<PreferencesBaseViewController> pane);

    Panes m_panes;
    std::vector<std::string> m_paneClasses;
    std::vector<boost::signals2::scoped_connection> m_paneConnections;
    std::shared_ptr<PreferencesBaseViewController> m_lastSelectedTab;
    std::string m_selectedItem;
    std::shared_ptr<IPreferencesWindowView> m_window;
    mutable PreferencesBaseViewController::ChangedSignal m_changed;
};

} // namespace rdgui
