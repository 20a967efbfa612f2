// The main window's logic with a counting stand-in for its interface, linked to the service's end
// that the test plays, for the tests of the handler that lets other processes act on the window.
#pragma once

#include "core/BCommand.h"
#include "gui/shell/CMainWindow.h"
#include "gui/shell/GuiSingletons.h"
#include "gui/shell/MainWindowGuiCommandHandler.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "support/TestUserSettings.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/shell/IMainWindowController.h"
#include "GuiLinkFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace rdtest {

class CountingWindowController : public rdgui::IMainWindowController {
public:
    void PostNotification(const std::wstring&, const std::wstring&, const UserInfo&) override {}
    void ShowWindow() override
    {
        ++shown;
        visible = true;
    }
    void BringToFront() override {}
    void Miniaturize() override
    {
        ++miniaturized;
        visible = false;
    }
    void Deminiaturize() override {}
    bool IsVisible() const override { return visible; }
    int32_t WindowNumber() const override { return 1; }
    void ShowProxyAuthentification(const std::wstring&, const std::wstring&, const std::wstring&,
                                   ProxyCallback) override
    {
    }

    std::atomic<int> shown{0};
    std::atomic<int> miniaturized{0};
    std::atomic<bool> visible{false};
};

// Control_MainWindow from the desktop process, or from the asker a question names; absent parts
// left out.
inline rdhelper::BCommand MainWindowCommand(std::optional<uint32_t> action, uint32_t replyType = 0,
                                            uint32_t request = 0)
{
    using rdgui::MainWindowGuiCommandHandler;
    // A question is answered to its asker as the service stamped it.
    rdhelper::BCommand command = MakeCommand(rdhelper::BCommand::ClassIpcControl,
                                             MainWindowGuiCommandHandler::kTypeMainWindow,
                                             replyType ? replyType
                                                       : rdinterprocessbase::InterProcessBase::ProcessTypeDesktop);
    if (action)
        command.SetParamU32(MainWindowGuiCommandHandler::kParamAction, *action);
    if (replyType)
        command.SetParamU32(MainWindowGuiCommandHandler::kParamReplyProcessType, replyType);
    command.SetParamU32(rdhelper::BCommand::ParamRequestId, request);
    return command;
}

// Control_InstantSupportError of type 4 with the text, from the sender's type of process.
inline rdhelper::BCommand InstantSupportError(const std::wstring& text, uint32_t sender)
{
    using rdgui::MainWindowGuiCommandHandler;
    rdhelper::BCommand error =
        MakeCommand(rdhelper::BCommand::ClassIpcControl, MainWindowGuiCommandHandler::kTypeInstantSupportError, sender);
    error.SetParamU32(MainWindowGuiCommandHandler::kParamErrorType, 4);
    error.SetParamString(MainWindowGuiCommandHandler::kParamErrorText, text);
    return error;
}

// With `loop`, main-thread calls wait in it until the test runs them; its last ones run before the
// window goes.
class MainWindowHandlerFixture : public testing::Test {
protected:
    explicit MainWindowHandlerFixture(std::shared_ptr<rdgui::MainThreadLoop> mainLoop = nullptr) : loop(std::move(mainLoop))
    {
        if (loop)
            rdgui::CMainThreadCall::SetLoop(loop);
        rdshared::UserSettingsInstance.Set(settings);
        // The window logic registers its handler with the process's link when it is made.
        rdgui::InterProcessGUIInstance.Set(service.link);
        window = rdgui::CMainWindow::Create();
        window->SetMainWindowController(&controller);
        rdgui::MainWindowInstance.Set(window);
        service.Initialize();
        service.connector->TakeSent();
    }
    ~MainWindowHandlerFixture() override
    {
        if (loop)
            loop->RunPending();
        rdgui::MainWindowInstance.Reset();
        window->SetMainWindowController(nullptr);
        window.reset();
        rdgui::InterProcessGUIInstance.Reset();
        rdshared::UserSettingsInstance.Reset();
        if (loop)
            rdgui::CMainThreadCall::SetLoop(nullptr);
    }

    const std::shared_ptr<rdgui::MainThreadLoop> loop;
    std::shared_ptr<TestUserSettings> settings = std::make_shared<TestUserSettings>();
    ScriptedGuiService service;
    CountingWindowController controller;
    std::shared_ptr<rdgui::CMainWindow> window;
};

} // namespace rdtest
