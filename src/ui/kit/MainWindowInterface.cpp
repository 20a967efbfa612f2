#include "ui/kit/MainWindowInterface.h"

#include "core/Logging.h"
#include "core/RecurringTimer.h"
#include "gui/client/SessionManagerClient.h"
#include "gui/shell/CMainWindow.h"
#include "gui/shell/ConnectParamData.h"
#include "gui/shell/GuiSingletons.h"
#include "login/LoginRegistry.h"
#include "session/CConnectParam.h"
#include "session/WindowHandle.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/shell/IMainWindowController.h"

#include <chrono>

namespace rdgui {

namespace LogLevel = rdhelper::LogLevel;

MainWindowInterface& MainWindowInterface::SharedInstance()
{
    static MainWindowInterface* const instance = new MainWindowInterface();
    return *instance;
}

void MainWindowInterface::HandleNotification(const std::wstring& name)
{
    if (name == kUpdatePasswordNotification)
        UpdatePassword();
}

void MainWindowInterface::UpdatePassword()
{
    if (const auto window = MainWindowInstance.Get())
        window->UpdatePassword();
}

void MainWindowInterface::MainWindowDidFinishLoad(IMainWindowController* controller)
{
    if (const auto window = MainWindowInstance.Get())
        window->SetMainWindowController(controller);
}

bool MainWindowInterface::ConnectRemoteControl(const std::wstring& partnerId)
{
    return Connect(partnerId, kModeRemoteControl);
}

bool MainWindowInterface::ConnectFileTransfer(const std::wstring& partnerId)
{
    return Connect(partnerId, kModeFileTransfer);
}

bool MainWindowInterface::ConnectMeeting(const std::wstring& meetingId) { return Connect(meetingId, kModeMeeting); }

bool MainWindowInterface::ConnectMeeting(const std::wstring& meetingId, const std::wstring& password)
{
    return Connect(meetingId, kModeMeeting, password);
}

bool MainWindowInterface::HostMeeting(const std::wstring& meetingId)
{
    const auto window = MainWindowInstance.Get();
    if (!window) {
        RD_LOG(LogLevel::Error, L"MainWindowInterface::HostMeeting: no main window");
        return false;
    }
    return window->HostScheduledMeeting(meetingId);
}

bool MainWindowInterface::Connect(const std::wstring& partnerId, uint32_t mode) { return Connect(partnerId, mode, {}); }

bool MainWindowInterface::Connect(const std::wstring& partnerId, uint32_t mode, const std::wstring& password)
{
    const auto window = MainWindowInstance.Get();
    if (!window) {
        RD_LOG(LogLevel::Error, L"-[MainWindowInterface connect:mode:password:]: Tried to connect without main window");
        return false;
    }
    return window->ConnectToPartner(partnerId, password, mode);
}

uint32_t MainWindowInterface::ModeOfString(const std::wstring& connectionModeString)
{
    if (connectionModeString == L"meeting")
        return kModeMeeting;
    if (connectionModeString == L"fileTransfer")
        return kModeFileTransfer;
    return kModeRemoteControl;
}

void MainWindowInterface::ConnectWithConnectParamData(const std::wstring& partnerId, const std::wstring& password,
                                                      const std::wstring& connectionModeString,
                                                      std::optional<int32_t> qualityMode)
{
    ConnectParamData data;
    ConnectParamData::CopyText(data.partnerId, partnerId);
    ConnectParamData::CopyText(data.password, password);
    data.connectionMode = ModeOfString(connectionModeString);
    data.qualitySettings.QualityMode = qualityMode ? *qualityMode - 1 : ConnectParamData::kKeepSessionQuality;
    const auto window = MainWindowInstance.Get();
    if (!window)
        return;
    const auto params = rdshared::CConnectParam::CreateForIncoming(SessionManagerClient::getInstance(), false);
    if (!params)
        return;
    ApplyConnectParamData(data, *params);
    // The record's copy of the password goes with the record.
    std::fill(std::begin(data.password), std::end(data.password), L'\0');
    window->ConnectWithConnectParam(params);
}

void MainWindowInterface::AbortConnection()
{
    if (!SessionManagerClient::getInstance()) {
        RD_LOG(LogLevel::Error,
               L"-[MainWindowInterface abortConnection]: Tried to abort connection without main window");
        return;
    }
    if (const auto registry = rdshared::LoginRegistry::GetInstance())
        registry->AbortAll();
    // The window's controls come back once the aborted logins have wound down.
    const auto timer = rdhelper::RecurringTimer::Create(
        [] { CMainThreadCall::Post([] { MainWindowInterface::SharedInstance().EnableControlsAfterAbort(); }); },
        std::chrono::milliseconds(int(kEnableControlsDelaySeconds * 1000)), false, false, false);
    std::shared_ptr<rdhelper::RecurringTimer> previous;
    {
        std::lock_guard lock(m_timerLock);
        previous = std::exchange(m_enableTimer, timer);
    }
    if (previous)
        previous->Stop();
    timer->Start();
}

void MainWindowInterface::EnableControlsAfterAbort()
{
    if (const auto window = MainWindowInstance.Get())
        window->WithController([](IMainWindowController& controller) {
            controller.PostNotification(kEnableControlsNotification, {}, {});
        });
}

bool MainWindowInterface::IsMainWindow(int32_t windowNumber) const
{
    const auto window = MainWindowInstance.Get();
    return window && window->GetWindowNumber() == WindowHandle(windowNumber).Value();
}

IMainWindowController* MainWindowInterface::Window() const
{
    const auto window = MainWindowInstance.Get();
    return window ? window->GetMainWindowController() : nullptr;
}

} // namespace rdgui
