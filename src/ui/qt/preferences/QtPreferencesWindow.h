// The preferences window: a toolbar with one item per pane (hidden with one pane), the shown pane
// swapped with a cross-fade (panes taller than 500 points scroll), Apply and Revert enabled while
// something is unapplied, and the hint when policy fixes a value. Closing with unapplied changes
// asks first; the options password is asked for before the window opens. Register makes it the
// preference controller's window and posts the panes' notifications on the interface's
// notification centre.
#pragma once

#include "ui/preferences/PreferenceController.h"

#include <QPointer>
#include <QWidget>

#include <map>
#include <memory>

class QActionGroup;
class QLabel;
class QPushButton;
class QStackedWidget;
class QToolBar;

namespace rdgui {

class RDViewCrossfader;

class QtPreferencesWindow : public IPreferencesWindowView {
public:
    static constexpr const char* kTitle = "Rondelmark Preferences";
    static constexpr int kMaximumPaneHeight = 500;

    explicit QtPreferencesWindow(PreferenceController& controller);
    ~QtPreferencesWindow() override;
    QtPreferencesWindow(const QtPreferencesWindow&) = delete;
    QtPreferencesWindow& operator=(const QtPreferencesWindow&) = delete;

    void Show() override;
    bool IsVisible() const override;
    void Close() override;
    void EndEditing() override;
    void SetTitle(const std::wstring& title) override;
    void SetToolbar(const std::vector<ToolbarItem>& items, bool visible) override;
    void SelectToolbarItem(const std::string& identifier) override;
    void ShowPane(PreferencesBaseViewController& pane, bool crossfade) override;
    void PresentError(const std::wstring& error) override;
    void AskBeforeClosing(const CloseQuestion& question, std::function<void(int code)> answer) override;
    void AskForOptionsPassword(std::function<void(int code, const std::wstring& password)> answer) override;

    QWidget* Widget() const { return m_window; }
    QToolBar* Toolbar() const { return m_toolbar; }
    QPushButton* ApplyButton() const { return m_apply; }
    QPushButton* RevertButton() const { return m_revert; }
    QLabel* EnforcedHint() const { return m_hint; }
    // The view made for a pane, by its identifier.
    QWidget* PaneView(const std::string& identifier) const;
    QWidget* ShownView() const;

    static void Register();
    static void Unregister();

private:
    class Window;
    QWidget* ViewFor(PreferencesBaseViewController& pane);
    void UpdateButtons();

    PreferenceController& m_controller;
    QPointer<QWidget> m_window;
    QToolBar* m_toolbar = nullptr;
    QActionGroup* m_actions = nullptr;
    QStackedWidget* m_paneArea = nullptr;
    RDViewCrossfader* m_crossfader = nullptr;
    QPushButton* m_apply = nullptr;
    QPushButton* m_revert = nullptr;
    QLabel* m_hint = nullptr;
    std::map<std::string, QPointer<QWidget>> m_views;
    boost::signals2::scoped_connection m_changed;
    bool m_closing = false;
};

} // namespace rdgui
