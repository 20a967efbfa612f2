// The least main window in Qt Widgets: a top-level window titled with the product's name that
// shows the computer's ID, the session password and a status line; in the full edition a
// partner-ID field, a password field and a Connect button follow, in that focus order, and Return
// anywhere in the window presses Connect; Ctrl+Q in it is the application's quit. Its fonts,
// colours and size are fixed, so that the same texts draw the same picture on any display. A
// customised edition's window has a header above the ID: its configuration's logo, title and
// explanation, on its background colour. Used on the main thread only.
#pragma once

#include "ui/IMainWindowView.h"

#include <memory>

class QWidget;

namespace rdgui {

struct QtMainWindowViewAppearance;

class QtMainWindowView : public IMainWindowView {
public:
    static constexpr const char* kTitle = "Rondelmark";
    static constexpr int kWidth = 360;
    static constexpr int kHeightQuickSupport = 150;
    static constexpr int kHeightFull = 260;
    // A customised edition's header: the height the window grows by, and its logo's size.
    static constexpr int kCustomHeaderHeight = 72;
    static constexpr int kLogoPixels = 48;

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
    void CloseProxyAuthentication() override;

    QWidget* Widget() const;
    // Presses Connect as the button would.
    void PressConnect();
    // Shows the header of a customised edition with this appearance (the window grows by the
    // header's height on the first call; later calls only change what it shows).
    void SetCustomAppearance(const QtMainWindowViewAppearance& appearance);

    // Registers the factory of this view for the program's start-up. When the installation has a
    // custom configuration, each window shows the shared custom module properties.
    static void Register();

private:
    struct Widgets;
    std::unique_ptr<Widgets> m_widgets;
};

} // namespace rdgui
