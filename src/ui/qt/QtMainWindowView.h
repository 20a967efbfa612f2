// The least main window in Qt Widgets: a top-level window titled with the product's name that
// shows the computer's ID, the session password and a status line; in the full edition a
// partner-ID field, a password field and a Connect button follow, in that focus order, and Return
// anywhere in the window presses Connect; Ctrl+Q in it is the application's quit. Its fonts, colours and size are fixed, so that the same
// texts draw the same picture on any display. Used on the main thread only.
#pragma once

#include "ui/IMainWindowView.h"

#include <memory>

class QWidget;

namespace rdgui {

class QtMainWindowView : public IMainWindowView {
public:
    static constexpr const char* kTitle = "Rondelmark";
    static constexpr int kWidth = 360;
    static constexpr int kHeightQuickSupport = 150;
    static constexpr int kHeightFull = 260;

    explicit QtMainWindowView(bool withPartnerFields);
    ~QtMainWindowView() override;

    void SetIdText(const std::wstring& text) override;
    void SetPasswordText(const std::wstring& text) override;
    void SetStatusText(const std::wstring& text) override;
    void SetConnectHandler(ConnectHandler handler) override;
    void SetQuitHandler(QuitHandler handler) override;
    void Show() override;
    void BringToFront() override;
    void Miniaturize() override;
    void Deminiaturize() override;
    bool IsVisible() const override;
    int32_t WindowNumber() const override;
    void ShowProxyAuthentication(const std::wstring& description, const std::wstring& user,
                                 const std::wstring& password, ProxyAnswer answer) override;

    QWidget* Widget() const;
    // Presses Connect as the button would.
    void PressConnect();

    // Registers the factory of this view for the program's start-up.
    static void Register();

private:
    struct Widgets;
    std::unique_ptr<Widgets> m_widgets;
};

} // namespace rdgui
