// What every main window controller does: it shows the computer's ID and the session password
// that the main window logic posts, the connection status line of "CGSComplexStatus" with its
// coloured indicator and image, the beta logo and the update button, carries the password field's
// actions, and miniaturises, deminiaturises and hides the window on request. Every change to the
// view is made on the main thread, wherever the news came from; the view may be absent (no
// display), and then only the state below changes.
#pragma once

#include "core/PropertyValue.h"
#include "ui/shell/IMainWindowController.h"
#include "ui/shell/IMainWindowView.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace rdgui {

class MainWindowControllerBase : public IMainWindowController {
public:
    // The password field's context menu items, in menu order.
    enum class PasswordAction { CreateNewRandomPassword, DeactivateRandomPassword, CopyRandomPasswordToClipboard,
                                SetPredefinedPassword };
    static constexpr int kPasswordFieldTag = 1764;

    static constexpr const wchar_t* kSaveWindowState = L"MainWindowSaveWindowStateNotification";
    static constexpr const wchar_t* kNewUpdateAvailable = L"RDAutoUpdateNewUpdateAvailableNotification";
    static constexpr const wchar_t* kShowUpdate = L"RDAutoUpdateShowUpdateNotification";
    static constexpr const wchar_t* kPreferenceTabSecurity = L"PreferenceTabSecurity";

    // A colour as 0xAARRGGBB.
    using Color = uint32_t;
    // What the base reaches outside the window. Every member may be empty; then that step is left out.
    struct Services {
        // The indicator colours of the customised properties: OK, trying, failed.
        std::function<std::optional<Color>()> statusOKColor;
        std::function<std::optional<Color>()> statusTryColor;
        std::function<std::optional<Color>()> statusFailedColor;
        bool isBeta = false;
        std::function<bool()> isTerminating;
        std::function<void(const std::wstring& name)> postNotification;
        std::function<void(bool visible)> storeShowMainWindowDuringNextStartup;
        std::function<void()> generateNewSessionPassword;
        std::function<void(int level)> enforcePasswordSecurity;
        std::function<void()> updatePassword;
        std::function<void(const std::wstring& text)> copyToClipboard;
        std::function<void(const std::wstring& tab)> showPreferencesTab;
        // Keeps the partners' remote input away from the window, by its number, once it exists.
        std::function<void(int32_t windowNumber)> blockWindowForRemoteInput;
    };
    // Made for each controller that is given none: the interface's own services (clipboard,
    // colours, back end), registered at start-up. Empty: none.
    static void RegisterServices(std::function<Services()> make);
    static Services RegisteredServices();

    // What the window shows; read on the main thread, or through State() from anywhere.
    struct Shown {
        std::wstring id;
        std::wstring password;
        std::wstring statusMessage;
        std::wstring statusImage;
        std::optional<Color> onlineStatusColor;
        bool betaLogoHidden = true;
        bool updateButtonHidden = true;
    };

    explicit MainWindowControllerBase(std::shared_ptr<IMainWindowView> view);
    MainWindowControllerBase(std::shared_ptr<IMainWindowView> view, Services services);
    ~MainWindowControllerBase() override;
    MainWindowControllerBase(const MainWindowControllerBase&) = delete;
    MainWindowControllerBase& operator=(const MainWindowControllerBase&) = delete;

    // From any thread. The value of "CGSComplexStatus": exactly the state and the text, else nothing changes.
    void ComplexStatusChanged(const rdhelper::PropertyValue& value) override;

    // The named notifications: the password, the ID, the window state to save, an update waiting.
    void PostNotification(const std::wstring& name, const std::wstring& object, const UserInfo& info) override;
    void ShowUpdateDialog();
    void SaveMainWindowState();
    void RunPasswordAction(PasswordAction action);

    void ShowWindow() override;
    void BringToFront() override;
    void Miniaturize() override;
    // Nothing while the application is ending.
    void Deminiaturize() override;
    bool IsVisible() const override { return m_visible->load(); }
    int32_t WindowNumber() const override { return m_windowNumber->load(); }
    void ShowProxyAuthentification(const std::wstring& description, const std::wstring& user,
                                   const std::wstring& password, ProxyCallback callback) override;
    void CloseProxyAuthentification() override;

    Shown State() const;
    const std::shared_ptr<IMainWindowView>& View() const { return m_view; }

protected:
    // Runs the change on the main thread while the view exists.
    void OnView(std::function<void(IMainWindowView&)> change);
    // Records a change on the main thread and applies it to the view when there is one.
    void Change(std::function<void(Shown&, IMainWindowView*)> change);

    std::shared_ptr<IMainWindowView> m_view;
    std::shared_ptr<std::atomic<bool>> m_visible = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<int32_t>> m_windowNumber = std::make_shared<std::atomic<int32_t>>(0);
    // Main thread: while set, the status line keeps its text and only the image and the indicator
    // follow the computer's status.
    std::shared_ptr<bool> m_statusTextHeld = std::make_shared<bool>(false);

private:
    struct Model {
        mutable std::mutex lock;
        Shown shown;
    };
    static void Run(PasswordAction action, const Services& services, const Model& model);
    static void HideUpdateButton(const std::shared_ptr<Model>& model, const std::weak_ptr<IMainWindowView>& view);
    // The window's first showing (it exists from then on).
    static void Loaded(IMainWindowView& view, const Services& services, bool& loaded);

    // Shared with the view's password menu, which may outlive the controller's calls.
    std::shared_ptr<const Services> m_shared;
    const Services& m_services;
    std::shared_ptr<Model> m_model = std::make_shared<Model>();
    // Main thread.
    std::shared_ptr<bool> m_loaded = std::make_shared<bool>(false);
};

} // namespace rdgui
