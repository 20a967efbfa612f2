// The least main window in Qt Widgets: a top-level window titled with the product's name that
// shows the computer's ID, the session password and a status line; in the full edition a
// partner-ID field, a password field and a Connect button follow, in that focus order, and Return
// anywhere in the window presses Connect. Its fonts, colours and size are fixed, so that the same
// texts draw the same picture on any display. A customised edition shows its configuration's
// logo, title and explanation in a header above the ID. Used on the main thread only.
#pragma once

#include "ui/IMainWindowView.h"

#include <functional>
#include <memory>

class QIcon;
class QString;
class QWidget;

namespace rdgui {

class QtMainWindowView : public IMainWindowView {
public:
    static constexpr const char* kTitle = "Rondelmark";
    static constexpr int kWidth = 360;
    static constexpr int kHeightQuickSupport = 150;
    static constexpr int kHeightFull = 260;
    // The customised header: its height and the logo's size.
    static constexpr int kCustomHeaderHeight = 64;
    static constexpr int kLogoPixels = 48;

    explicit QtMainWindowView(bool withPartnerFields);
    ~QtMainWindowView() override;

    void SetIdText(const std::wstring& text) override;
    void SetPasswordText(const std::wstring& text) override;
    void SetStatusText(const std::wstring& text) override;
    void SetConnectHandler(ConnectHandler handler) override;
    void Show() override;
    void BringToFront() override;
    void Miniaturize() override;
    void Deminiaturize() override;
    bool IsVisible() const override;
    int32_t WindowNumber() const override;

    QWidget* Widget() const;
    // Presses Connect as the button would.
    void PressConnect();
    // Shows the header of a customised edition (the window grows by its height).
    void SetCustomAppearance(const QString& title, const QString& explanation, const QIcon& logo);

    // Registers the factory of this view for the program's start-up; with `customise`, each new
    // view is handed to it (the customised edition's header).
    static void Register(std::function<void(QtMainWindowView&)> customise = {});

private:
    struct Widgets;
    std::unique_ptr<Widgets> m_widgets;
};

} // namespace rdgui
