// The reduced preferences window: one window that shows the views of the panes this program has,
// top to bottom, under the title "Rondelmark Preferences". Register makes it the preference
// controller's window and posts the panes' notifications on the interface's notification centre.
#pragma once

#include "ui/preferences/PreferenceController.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace rdgui {

class QtPreferencesWindow : public IPreferencesWindowView {
public:
    static constexpr const char* kTitle = "Rondelmark Preferences";

    explicit QtPreferencesWindow(const PreferenceController::Panes& panes);
    ~QtPreferencesWindow() override;
    QtPreferencesWindow(const QtPreferencesWindow&) = delete;
    QtPreferencesWindow& operator=(const QtPreferencesWindow&) = delete;

    void Show() override;
    QWidget* Widget() const { return m_window; }

    static void Register();
    static void Unregister();

private:
    QPointer<QWidget> m_window;
};

} // namespace rdgui
