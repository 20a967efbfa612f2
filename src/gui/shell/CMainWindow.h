// The logic behind the main window, one object per process: it keeps the window's own ID and
// session password in step with the settings, decides whether the session password may be shown,
// starts the outgoing connections asked for in the window (asking first about a second one to
// the same partner), and turns proxy requests, instant-support errors and tray notifications into
// what the window controller shows. It never draws; it reaches the window only through the
// controller (ui/IMainWindowController.h).
#pragma once

#include "core/LogRepeatLimiter.h"

#include <boost/signals2/connection.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace rdshared {
class CConnectParam;
}
namespace rdclientbase {
class CGUIStateBeacon;
}

namespace rdgui {

class CGUIStateManager;
class IMainWindowController;
class InstantSupportCase;
class MainWindowGuiCommandHandler;

// The interface-side holder of the process's instant-support case, with the case's values as the
// interface shows and edits them.
class InstantSupportCaseWrapper {
public:
    explicit InstantSupportCaseWrapper(std::shared_ptr<InstantSupportCase> supportCase)
        : m_case(std::move(supportCase))
    {
    }
    // None for an empty pointer.
    static std::shared_ptr<InstantSupportCaseWrapper> Make(std::shared_ptr<InstantSupportCase> supportCase);
    const std::shared_ptr<InstantSupportCase>& instantSupportCasePtr() const { return m_case; }

    // The session code in its grouped text form ("s12-345-678"); empty without a session.
    std::wstring sessionIdentifier() const;
    int64_t sessionIdentifierIntegerValue() const;
    bool hasValidSessionIdentifier() const { return sessionIdentifierIntegerValue() != 0; }
    std::wstring name() const;
    void setName(const std::wstring& name);
    std::wstring descriptionText() const;
    // The description goes to the supporter with Windows line ends.
    void setDescriptionText(const std::wstring& text);
    void setNameAndDescriptionText(const std::wstring& name, const std::wstring& text);
    // Each line feed not already after a carriage return gets one.
    static std::wstring WindowsLineEnds(const std::wstring& text);

private:
    std::shared_ptr<InstantSupportCase> m_case;
};

// One tray notification as ShowNotification hands it on. Showing the same record again updates the
// notification it made (see TrayNotification.h for the builder).
struct TrayNotificationData {
    // The window the notification belongs to; 0: none.
    int64_t window = 0;
    // Option bits; 2: final.
    uint32_t flags = 0;
    // 0: stays until dismissed.
    uint32_t timeoutMilliseconds = 0;
    // 2 a general notification, 4 a file transfer.
    int32_t type = 0;
    std::wstring message;
    std::wstring title;
    std::wstring subtitle;
    // The file name of a running transfer.
    std::wstring detail;
    int32_t extraValue = 0;
    std::function<void()> action;
    // The URL to open when the notification is clicked.
    std::function<std::wstring()> openAction;
    // Runs when the user cancels from the notification.
    std::function<void()> cancelAction;
    std::wstring extraText;
    // A shown notification this one may reuse.
    int32_t notificationId = 0;
    // 1 in progress (running), 2 finished, 3 failed or final.
    int32_t state = 0;
    // Passed on by the sender (the send-file module's value).
    int32_t value = 0;
    bool flag = false;
    int32_t secondFlag = 1;
    std::string narrowText;
    uint32_t accountId = 0;
    std::wstring pictureURL;
    int32_t iconType = 0;
    std::function<void()> closeCallback;
    std::function<void()> windowClickCallback;
};

class CMainWindow {
public:
    // Mode numbers of the connection parameters that the logic tells apart.
    static constexpr uint32_t kModeRemoteControl = 1;
    static constexpr uint32_t kModeFileTransfer = 5;
    static constexpr uint32_t kModeVPN = 6;
    static constexpr uint32_t kModePelloquin = 8;
    static constexpr uint32_t kModeMeeting = 9;
    static constexpr const wchar_t* kUsesCustomServer = L"Uses_CustomServer";
    // Security_PasswordStrength: no random session password.
    static constexpr int32_t kNoRandomPassword = 3;
    // The origin value of connection parameters made in the main window.
    static constexpr uint32_t kOriginMainWindow = 1;
    // The meeting flag of a password-protected meeting.
    static constexpr uint32_t kMeetingFlagPassword = 1;
    // The usage values sent to the service.
    static constexpr uint32_t kUsagePermanentPassword = 21;
    static constexpr uint32_t kUsagePreferredConnectionMode = 96;
    // Message box kinds: the icon of the one-button boxes, the Connect and Cancel buttons.
    static constexpr int kIconKind = 3;
    static constexpr int kButtonConnect = 21;
    static constexpr int kButtonCancel = 2;

    // What the logic asks of the rest of the process; each empty member has a default that does
    // without (no session found, nothing sent, nothing shown). Start-up and tests fill them in.
    struct Services {
        // The mode of an incoming session with the partner, and of an outgoing connection to it.
        std::function<std::optional<uint32_t>(const std::wstring& partnerId)> incomingSessionMode;
        std::function<std::optional<uint32_t>(const std::wstring& partnerId)> outgoingConnectionMode;
        // Starts the outgoing connection; false when it started nothing.
        std::function<bool(const std::shared_ptr<rdshared::CConnectParam>&,
                           const std::shared_ptr<rdclientbase::CGUIStateBeacon>&)>
            startConnection;
        std::function<void(uint32_t usageValue, int64_t value)> sendValueToService;
        std::function<std::vector<std::wstring>()> localIPv4Addresses;
        std::function<std::shared_ptr<rdclientbase::CGUIStateBeacon>(int32_t kind, int32_t detail)> makeBeacon;
        // A custom design whose fixed password has a valid stored verifier hides the password.
        std::function<bool()> hidesFixedPassword;
        // The tray notifications' pool (the process's shared one by default).
        std::function<bool(int32_t notificationId, uint32_t flags)> canBeReused;
        std::function<void(const std::shared_ptr<TrayNotificationData>&, double timeoutSeconds, bool inProgress)>
            showNotification;
        std::function<void(int32_t notificationId)> dismissNotification;
        // Ends the application (after an instant-support error box).
        std::function<void()> terminate;
    };

    static std::shared_ptr<CMainWindow> Create();
    static std::shared_ptr<CMainWindow> Create(Services services);
    ~CMainWindow();
    CMainWindow(const CMainWindow&) = delete;
    CMainWindow& operator=(const CMainWindow&) = delete;

    // Not retained. Setting another controller, or none, waits for the calls into the old one that
    // other threads (setting callbacks, the link) are making and lets no new one start, so that the
    // caller may destroy the old one once this returns.
    void SetMainWindowController(IMainWindowController* controller);
    // The controller as set; to call it from another thread than the one that sets it, use
    // WithController.
    IMainWindowController* GetMainWindowController() const;
    // Runs the use with the controller, which stays set until the use returns; false without one.
    bool WithController(const std::function<void(IMainWindowController&)>& use) const;
    // The outgoing side as the start-up links it, once the window exists; empty members unlink.
    void SetConnectionServices(decltype(Services::startConnection) start,
                               decltype(Services::outgoingConnectionMode) outgoingMode);
    bool IsVisible() const;
    int64_t GetWindowNumber() const;
    void ShowWindow();
    void Miniaturize();
    void Deminiaturize();

    void UpdatePassword();
    bool ShouldShowDynamicPassword() const;
    std::wstring GetFormattedID() const;

    bool Connect(const std::wstring& partnerId, uint32_t mode);
    // The interface's connect: a meeting ID, the new-meeting text or mode 9 hosts or joins a
    // meeting with the password as the meeting's; anything else goes through Connect. False when
    // nothing was started.
    bool ConnectToPartner(const std::wstring& partnerId, const std::wstring& password, uint32_t mode);
    void ConnectWithConnectParam(const std::shared_ptr<rdshared::CConnectParam>& params);
    // Hosts the signed-in account's scheduled meeting of that ID. False when nothing was started.
    bool HostScheduledMeeting(const std::wstring& meetingId);
    // True: go on with the connection.
    bool CheckMultipleConnections(const std::shared_ptr<rdshared::CConnectParam>& params);

    void ShowProxyAuthentification(const std::wstring& proxy, const std::wstring& message,
                                   std::function<void(bool, const std::wstring&, const std::wstring&, bool)> callback,
                                   const std::wstring& user, const std::wstring& password);
    // Ends the open proxy dialog, if any, as a refusal.
    void CloseProxyAuthentification();
    void ProcessInstantSupportError(uint32_t errorType, const std::wstring& errorMessage);
    void InitializeInstantSupportCase();
    std::shared_ptr<InstantSupportCaseWrapper> GetInstantSupportCaseWrapper() const { return m_supportCase; }
    void RestartInstantSupportCase();

    void ShowNotification(const std::shared_ptr<TrayNotificationData>& data);
    void DismissNotification(int32_t notificationId);
    void AddMostRecentlyUsedItem(const std::wstring& id, uint32_t mode);
    void EnableChat(bool enable);
    void UnregisterGuiStates();

private:
    explicit CMainWindow(Services services);

    void Post(const std::wstring& name, const std::wstring& object);
    void IdLabelContentChanged();
    // The connection status line of "CGSComplexStatus": at once on the main thread, else through
    // one pending main-thread call that shows the latest value.
    void ComplexStatusChanged();
    void ShowComplexStatus();
    std::shared_ptr<rdclientbase::CGUIStateBeacon> MakeConnectingBeacon(uint32_t mode) const;
    bool ConnectToMeeting(const std::wstring& meetingId, const std::wstring& password, bool host = false);
    bool StartConnection(const std::shared_ptr<rdshared::CConnectParam>& params,
                         const std::shared_ptr<rdclientbase::CGUIStateBeacon>& beacon);
    void ProcessInstantSupportErrorHere(uint32_t errorType, const std::wstring& errorMessage);

    mutable std::mutex m_controllerLock;
    mutable std::condition_variable m_controllerIdle;
    IMainWindowController* m_controller = nullptr;
    // Calls into the controller under way, on any thread.
    mutable uint32_t m_controllerUses = 0;
    std::weak_ptr<CMainWindow> m_self;
    std::shared_ptr<CGUIStateManager> m_stateManager;
    int32_t m_notificationCounter = 0;
    std::shared_ptr<InstantSupportCaseWrapper> m_supportCase;
    Services m_services;
    std::vector<boost::signals2::scoped_connection> m_subscriptions;
    // The other processes' requests for the window (show, minimise, visibility, support errors).
    std::shared_ptr<MainWindowGuiCommandHandler> m_commandHandler;
    // Main thread: while an instant-support error's box is open, later errors are dropped.
    bool m_instantSupportErrorShown = false;
    std::atomic<bool> m_complexStatusPending{false};
    rdhelper::LogRepeatLimiter m_logLimiter{[] { return std::wstring(L"CMainWindow"); }};
};

// The media manager's audio levels: event 255 the input level, 6 the output level, posted through
// the process's main window logic while it has a controller.
void NotifyAudioLevel(uint32_t event, double level);

} // namespace rdgui
