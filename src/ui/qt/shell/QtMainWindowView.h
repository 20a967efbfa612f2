// The least main window in Qt Widgets: a top-level window titled with the product's name that
// shows the computer's ID, the session password and a status line; in the full edition a
// partner-ID field, a password field and a Connect button follow, in that focus order, and Return
// anywhere in the window presses Connect; Ctrl+Q in it is the application's quit. Its fonts,
// colours and size are fixed, so that the same texts draw the same picture on any display. A
// quick-support window has a header above the ID with a link and its refresh and preferences
// buttons, in the standard colours; a customised edition's header adds its configuration's logo,
// title and explanation, in its own colours, on its background colour. The status line starts
// with the computer's online indicator and status image; an update button follows it while an
// update waits, and a beta build marks the window's corner. The own password alone has the
// password context menu. Used on the main thread only.
#pragma once

#include "ui/shell/IMainWindowView.h"
#include "ui/shell/MainWindowControllerBase.h"

#include <memory>

class QMenu;
class QString;
class QPixmap;
class QWidget;

namespace rdgui {

struct QtMainWindowViewAppearance;

class QtMainWindowView : public IMainWindowView {
public:
    static constexpr const char* kTitle = "Rondelmark";
    static constexpr int kWidth = 360;
    // The header's height, and its logo's and buttons' sizes. The quick-support window always has
    // the header; a customised full edition's window grows by it.
    static constexpr int kHeaderHeight = 72;
    static constexpr int kLogoPixels = 48;
    static constexpr int kHeaderButtonPixels = 22;
    static constexpr int kHeightQuickSupport = 150 + kHeaderHeight;
    static constexpr int kHeightFull = 260;
    // The status line's indicator width and image size.
    static constexpr int kIndicatorWidth = 4;
    static constexpr int kStatusImagePixels = 16;
    // The chat area's height while a chat is shown.
    static constexpr int kChatHeight = 150;

    explicit QtMainWindowView(bool withPartnerFields);
    ~QtMainWindowView() override;

    void SetIdText(const std::wstring& text) override;
    void SetPasswordText(const std::wstring& text) override;
    void SetStatusText(const std::wstring& text) override;
    void SetConnectHandler(ConnectHandler handler) override;
    void SelectPartnerPassword() override;
    void SetQuitHandler(QuitHandler handler) override;
    void SetStatusImage(const std::wstring& name) override;
    void SetStatusColor(std::optional<uint32_t> color) override;
    void SetBetaLogoHidden(bool hidden) override;
    void SetUpdateButtonHidden(bool hidden) override;
    void SetUpdateHandler(UpdateHandler handler) override;
    void SetPasswordActionHandler(PasswordActionHandler handler) override;
    void ShowContentView(ContentView view) override;
    void SetInstantSupportName(const std::wstring& name) override;
    void SetInstantSupportDescription(const std::wstring& description) override;
    void SetInstantSupportCode(const std::wstring& code) override;
    void SetNameEditedHandler(NameEditedHandler handler) override;
    void SetUpdateInfoHandler(UpdateInfoHandler handler) override;
    bool ChatViewShown() const override;
    void SetChatShown(bool shown) override;
    void SetCloseHandler(CloseHandler handler) override;
    void SetHeaderButtonHandler(HeaderButtonHandler handler) override;
    void Show() override;
    void BringToFront() override;
    void Miniaturize() override;
    void Deminiaturize() override;
    void OrderOut() override;
    bool IsVisible() const override;
    void SetVisibilityHandler(VisibilityHandler handler) override;
    int32_t WindowNumber() const override;
    void ShowProxyAuthentication(const std::wstring& description, const std::wstring& user,
                                 const std::wstring& password, ProxyAnswer answer) override;
    void CloseProxyAuthentication() override;

    QWidget* Widget() const;
    // Presses Connect as the button would.
    void PressConnect();
    // The own password's context menu, as a right click on it opens it.
    QMenu* PasswordContextMenu() const;
    // The status images the controller names, drawn by the program; null for another name.
    static QPixmap StatusImageNamed(const std::wstring& name);
    // The header buttons' images by name ("module_preferences", "refresh_icon", each with its
    // "_custom" form and "_mouseover" or "_push" state), drawn by the program; null for another.
    static QPixmap HeaderImageNamed(const QString& name);
    // Shows the header of a customised edition with this appearance: its logo, texts and colours,
    // the customised button images, the link in the text colour and the own ID and password in
    // grey scale (a full edition's window grows by the header's height on the first call; later
    // calls only change what it shows).
    void SetCustomAppearance(const QtMainWindowViewAppearance& appearance);

    // The controller's services of the Qt interface: the status colours of the customised
    // properties (read now) and the clipboard.
    static MainWindowControllerBase::Services InterfaceServices();

    // Registers the factory of this view for the program's start-up. When the installation has a
    // custom configuration, each window shows the shared custom module properties.
    static void Register();

private:
    void MakeHeader(bool growWindow);
    void ApplyHeader(const QtMainWindowViewAppearance& appearance, bool custom);

    struct Widgets;
    std::unique_ptr<Widgets> m_widgets;
};

} // namespace rdgui
