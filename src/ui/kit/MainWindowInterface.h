// The interface's one way into the main window logic (gui/shell/CMainWindow): the window and its
// menus connect, abort and refresh through this singleton, which reaches the process's main
// window logic anew for every call and does nothing, or logs, while there is none.
#pragma once


#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace rdhelper {
class RecurringTimer;
}

namespace rdgui {

class IMainWindowController;
class InstantSupportCaseWrapper;

class MainWindowInterface {
public:
    static constexpr uint32_t kModeRemoteControl = 1;
    static constexpr uint32_t kModeFileTransfer = 5;
    static constexpr uint32_t kModeMeeting = 9;
    static constexpr const wchar_t* kUpdatePasswordNotification = L"MainWindowUpdatePasswordNotification";
    static constexpr const wchar_t* kEnableControlsNotification = L"MainWindowEnableControlsNotification";
    // How long the aborted logins get to wind down before the window's controls come back.
    static constexpr double kEnableControlsDelaySeconds = 0.4;

    static MainWindowInterface& SharedInstance();

    // The interface's notification of that name: the password one refreshes the shown password.
    void HandleNotification(const std::wstring& name);
    void UpdatePassword();
    // The window has loaded: the main window logic keeps its controller and starts its states.
    void MainWindowDidFinishLoad(IMainWindowController* controller);

    bool ConnectRemoteControl(const std::wstring& partnerId);
    bool ConnectFileTransfer(const std::wstring& partnerId);
    // A meeting ID joins that meeting, the new-meeting text hosts one.
    bool ConnectMeeting(const std::wstring& meetingId);
    bool ConnectMeeting(const std::wstring& meetingId, const std::wstring& password);
    // The signed-in account's scheduled meeting of that ID, hosted here.
    bool HostMeeting(const std::wstring& meetingId);
    bool Connect(const std::wstring& partnerId, uint32_t mode);
    // False when nothing was started (no main window logic, or a check of the logic refused).
    bool Connect(const std::wstring& partnerId, uint32_t mode, const std::wstring& password);
    // "meeting" connects in mode 9, "fileTransfer" in 5, any other text in remote control; the
    // quality mode counts from 1, none keeps the session's own.
    void ConnectWithConnectParamData(const std::wstring& partnerId, const std::wstring& password,
                                     const std::wstring& connectionModeString, std::optional<int32_t> qualityMode);
    void AbortConnection();
    void EnableControlsAfterAbort();

    // The instant-support case of the main window logic: none without the logic or before it made
    // one. Making it is once; observers follow its changes until the returned subscription goes.
    std::shared_ptr<InstantSupportCaseWrapper> InstantSupportCase() const;
    void InitializeInstantSupportCase();
    std::shared_ptr<void> RegisterObserverForSupportCase(std::function<void()> changed);
    void CreateSession();
    void CreateSession(const std::wstring& name, const std::wstring& description);
    // At most three deletions an hour; a further one is refused with its message and not counted.
    // Returns whether the session was deleted.
    bool DeleteSession();

    // The window number widened with its sign, compared with the main window's.
    bool IsMainWindow(int32_t windowNumber) const;
    IMainWindowController* Window() const;

    // The connection mode that a mode text of connectWithConnectParamData stands for.
    static uint32_t ModeOfString(const std::wstring& connectionModeString);

private:
    MainWindowInterface() = default;

    std::mutex m_timerLock;
    std::shared_ptr<rdhelper::RecurringTimer> m_enableTimer;
};

} // namespace rdgui
