// The controller of the preferences window: the panes registered by class name, in the order of
// registration, and the window that shows those of them this program has. The window's view comes
// from the factory the interface registers; without one, show does nothing. Main thread only.
#pragma once

#include "ui/preferences/PreferencesGeneralOVPQViewController.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace rdgui {

class IPreferencesWindowView {
public:
    virtual ~IPreferencesWindowView() = default;
    // Brings the window to the front, showing it when it is hidden.
    virtual void Show() = 0;
};

class PreferenceController {
public:
    using Panes = std::vector<std::shared_ptr<PreferencesGeneralViewController>>;
    using WindowFactory = std::function<std::shared_ptr<IPreferencesWindowView>(const Panes& panes)>;

    // Registers a pane of the preferences window (a class registered again keeps its place).
    static void registerClass(const std::string& paneClass);
    static std::vector<std::string> RegisteredClasses();
    static void ResetRegisteredClasses();

    // The interface's window, and where the panes post their notifications.
    static void RegisterWindowFactory(WindowFactory factory);
    static void SetNotificationPoster(PreferencesGeneralOVPQViewController::PostNotification post);

    static std::shared_ptr<PreferenceController> sharedInstance();
    // The window and its panes go; the next sharedInstance makes them afresh.
    static void resetSharedInstance();

    // Opens the window on its first pane; it is made on the first call.
    void show();
    // The panes of the registered classes that this program has, in the order of registration.
    const Panes& panes() const { return m_panes; }

private:
    PreferenceController();

    Panes m_panes;
    std::shared_ptr<IPreferencesWindowView> m_window;
};

} // namespace rdgui
