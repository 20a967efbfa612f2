// What the toolbar's buttons and the entries of its menus do in a remote-control view: each
// action goes to the session through the toolbar actions; a toolbar click is dispatched by its
// tag. Actions the session refuses for lack of input rights say so in a sheet on the window.
// Main thread only.
#pragma once

#include "screen/NSGeometry.h"
#include "ui/qt/remote/ClientWindowToolbarBaseController.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace rdgui {

class ClientRemoteProperties;
class ClientViewControllerToolbarActions;
class DisplayQualitySettings;
class SessionCommentViewController;

class ClientViewControllerActions : public ClientWindowToolbarDelegate {
public:
    // What the actions need of the view that owns them; each may be empty.
    struct Hooks {
        std::function<void()> closeView;
        std::function<QWidget*()> window;
        // A window-modal message sheet; by default a message box on the window.
        std::function<void(const QString& title, const QString& message)> showSheet;
        std::function<void()> showConnectionInfo;
        std::function<void()> toggleSendSystemKeyCombinations;
        // Shows the comment next to the toolbar's "comment" item.
        std::function<void(SessionCommentViewController&)> showCommentPopover;
        // Runs the custom quality dialog on the settings; true when confirmed. By default the
        // custom settings window, modally.
        std::function<bool(DisplayQualitySettings& settings, bool remoteWindows)> editCustomQuality;
    };

    // Neither is owned; both must outlive this object.
    ClientViewControllerActions(ClientViewControllerToolbarActions* adapter, ClientRemoteProperties* properties,
                                Hooks hooks);
    ~ClientViewControllerActions() override;

    // The toolbar whose "comment" item the comment is shown at; not owned.
    void setToolbarController(ClientWindowToolbarBaseController* toolbar) { m_toolbar = toolbar; }
    SessionCommentViewController* sessionCommentViewController() const { return m_comment.get(); }

    void actionsCAD();
    void actionsRebootLogoff();
    void actionsRebootReboot();
    void actionsRebootRebootSafemode();
    void actionsSwitchSides();
    // The sender's title names the sheet when the partner cannot be locked now.
    void actionsLockWorkstation(const QString& senderTitle);
    void actionsLockWorkstation_SessionEnd(const QString& senderTitle);
    void actionsSendSystemKeyCombinations();
    void avChat();
    void avAudioConference();
    void avVideo();
    void avWhiteboard();
    void fileTransfer();
    void fileShare();
    // 0 auto, 1 quality, 2 speed, 3 custom.
    void useQuality(int mode);
    void viewQualityEditCustom();
    void viewRefresh();
    void viewRemoveWallpaper();
    // -1 all monitors.
    void viewMonitor(int monitor);
    // The next monitor, or the first after the last and after all monitors.
    void viewNeXTMonitor();
    void viewScreenResolution(const NSSize& size);
    void extrasConnectionInfo();
    void extrasRemoteUpdate();
    void toolbarRequestRemoteControl();
    void toolbarSessionComment();
    // 1 start menu, 4 apps bar, 8 charm bar, 16 switch application, 32 snap, 64 move menu.
    void winUIEvent(int event);

    // ClientWindowToolbarDelegate: the tag of the clicked item, segment or menu entry.
    void toolbarClicked(int tag) override;

private:
    void ShowSheet(const QString& title, const QString& message);

    ClientViewControllerToolbarActions* const m_adapter;
    const QPointer<ClientRemoteProperties> m_properties;
    Hooks m_hooks;
    QPointer<ClientWindowToolbarBaseController> m_toolbar;
    std::unique_ptr<SessionCommentViewController> m_comment;
};

} // namespace rdgui
