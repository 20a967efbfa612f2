// The interface process's user settings: the shared user settings plus the few settings only the
// interface uses, and the rule by which a setting another process announces is taken over. The
// application start-up makes the one object with CreateUserSettingsGUI.
#pragma once

#include "settings/UserSettings.h"

#include <memory>

namespace rdgui {

class UserSettingsGUI : public rdshared::UserSettings {
public:
    static constexpr const wchar_t* kCtrlLeftMouseMeansRightMouse = L"CtrlLeftMouseMeansRightMouse";
    static constexpr const wchar_t* kMonochromeIcon = L"MonochromeIcon";
    static constexpr const wchar_t* kShowMainWindowDuringNextStartup = L"ShowMainWindowDuringNextStartup";
    static constexpr const wchar_t* kBetterChatWindowRect = L"BetterChatWindowRect";
    static constexpr const wchar_t* kBetterChatSplitterPos = L"BetterChatSplitterPos";

    UserSettingsGUI();
    ~UserSettingsGUI() override;

    // Applies an announced value that differs from the one in force, except for the passwords of
    // the customised editions: a local, non-default password stays, and true asks the caller to
    // send it back.
    bool ReceivedSettingsCommand(const rdhelper::BCommand& command) override;
    // Another process's value of the connection history is never taken: the history is this
    // user's own.
    void ApplySettingsCommand(const rdhelper::BCommand& command) override;
};

// Makes the process's user settings, loads them and announces them to the other processes.
bool CreateUserSettingsGUI(std::shared_ptr<rdshared::UserSettings>& out);

} // namespace rdgui
