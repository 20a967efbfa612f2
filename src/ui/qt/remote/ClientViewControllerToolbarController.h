// The toolbar of a remote-control view: its eleven items (ID label, spacer, close, Ctrl+Alt+Del,
// the four-segment tools item, request remote control, file transfer, Windows interface events,
// monitor, comment and remote update) with their texts, images, tags and menus, and which of
// them are shown, following the visibility keys of the menu properties object: each "...Hidden"
// key removes or inserts its item, "autolockIndicatorShown" swaps the close item's image.
#pragma once

#include "ui/qt/remote/ClientWindowToolbarBaseController.h"

#include <QPointer>

#include <memory>
#include <vector>

class QMenu;

namespace rdgui {

class PropertyObserver;

// The menus behind the items, and the object whose Boolean keys say which items are hidden and
// whose "idLabel" text the ID label shows; none of them owned.
struct ClientViewToolbarMenus {
    QPointer<QObject> menuProperties;
    QPointer<QMenu> actionsMenu;
    QPointer<QMenu> viewMenu;
    QPointer<QMenu> avMenu;
    QPointer<QMenu> extrasMenu;
    QPointer<QMenu> fileMenu;
    QPointer<QMenu> winUIEventMenu;
};

class ClientViewControllerToolbarController : public ClientWindowToolbarBaseController {
    Q_OBJECT

public:
    ClientViewControllerToolbarController(ClientWindowToolbarDelegate* delegate, ClientViewToolbarMenus menus,
                                          QObject* parent = nullptr);
    ~ClientViewControllerToolbarController() override;

    const ClientViewToolbarMenus& clientWindowToolbarMenus() const { return m_menus; }

    // A change of a visibility key to the value, for the item of the context (empty: none).
    void observeValueForKeyPath(const QString& keyPath, const QString& context, bool value);

protected:
    std::vector<std::shared_ptr<RDToolbarItemParameter>> defaultToolbarItemParameters() override;
    void setupObserver() override;
    void removeObserver() override;

private:
    const ClientViewToolbarMenus m_menus;
    std::vector<QPointer<PropertyObserver>> m_observers;
};

} // namespace rdgui
