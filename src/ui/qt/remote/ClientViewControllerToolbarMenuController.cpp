/*
 * Creates the six toolbar menus once, in the constructor, and connects their entries to the
 * actions object and to the menu properties model. Control runs from a click to an action method
 * or a model property, while marks, enabled states, titles and visibility come back through
 * property observers. A click therefore does not decide the mark of a state entry: Qt toggles it
 * first, and a handler then sets it back to what the model says. The monitor and resolution
 * submenus are the exception, being emptied and filled from the adapter's current data when they
 * are about to show.
 */
#include "ui/qt/remote/ClientViewControllerToolbarMenuController.h"

#include "ui/kit/RDFoundation.h"
#include "ui/qt/remote/ClientRemoteProperties.h"
#include "ui/qt/remote/ClientViewControllerActions.h"
#include "ui/qt/remote/ClientViewControllerToolbarActions.h"
#include "ui/qt/remote/ClientViewControllerToolbarMenuProperties.h"
#include "ui/qt/kit/PropertyObserver.h"
#include "ui/qt/kit/QtStringConversion.h"
#include "ui/remote/ResolutionDetermination.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>

namespace rdgui {

// The model is made in the initializer list because BuildMenus binds entries to it. It is a child
// of this object, whereas the menus have no parent and are held by unique_ptr.
ClientViewControllerToolbarMenuController::ClientViewControllerToolbarMenuController(
    ClientViewControllerToolbarActions* adapter, ClientRemoteProperties* properties,
    ClientViewControllerActions* actions, QObject* parent)
    : QObject(parent),
      m_adapter(adapter),
      m_properties(properties),
      m_actions(actions),
      m_menuProperties(new ClientViewControllerToolbarMenuProperties(adapter, properties, this)),
      m_actionsMenu(std::make_unique<QMenu>()),
      m_viewMenu(std::make_unique<QMenu>()),
      m_avMenu(std::make_unique<QMenu>()),
      m_extrasMenu(std::make_unique<QMenu>()),
      m_fileMenu(std::make_unique<QMenu>()),
      m_winUIEventMenu(std::make_unique<QMenu>())
{
    BuildMenus();
}

// The unique_ptr members go first, taking the menus and their entries with them; the model is
// deleted afterwards, by the QObject base class, so it outlives the entries bound to it.
ClientViewControllerToolbarMenuController::~ClientViewControllerToolbarMenuController() = default;

// Hands out non-owning pointers. The struct stores them as QPointers, which turn null once this
// controller has destroyed the menus and the model.
ClientViewToolbarMenus ClientViewControllerToolbarMenuController::toolbarMenus() const
{
    ClientViewToolbarMenus menus;
    menus.menuProperties = m_menuProperties;
    menus.actionsMenu = m_actionsMenu.get();
    menus.viewMenu = m_viewMenu.get();
    menus.avMenu = m_avMenu.get();
    menus.extrasMenu = m_extrasMenu.get();
    menus.fileMenu = m_fileMenu.get();
    menus.winUIEventMenu = m_winUIEventMenu.get();
    return menus;
}

// findChild searches recursively, and a submenu made with addMenu is a child of its menu, so
// entries of submenus are found too. The menus are searched in the listed order and the first
// match wins, so an object name should be used once. Monitor and resolution entries get no object
// name and cannot be found this way.
QAction* ClientViewControllerToolbarMenuController::menuAction(const QString& name) const
{
    for (QMenu* menu : {m_actionsMenu.get(), m_viewMenu.get(), m_avMenu.get(), m_extrasMenu.get(), m_fileMenu.get(),
                        m_winUIEventMenu.get()})
        if (QAction* action = menu->findChild<QAction*>(name))
            return action;
    return nullptr;
}

// The new action belongs to the menu. With an empty function no handler is connected, and the
// caller adds its own. A function given here is connected first, so handlers the caller connects
// later run after it, an order the quality and wallpaper entries rely on.
QAction* ClientViewControllerToolbarMenuController::AddAction(QMenu* menu, const char* name, const wchar_t* textKey,
                                                              std::function<void()> triggered)
{
    QAction* action = menu->addAction(stringWithWString(TLC(textKey)));
    action->setObjectName(QLatin1String(name));
    if (triggered)
        connect(action, &QAction::triggered, this, [triggered = std::move(triggered)] { triggered(); });
    return action;
}

// Qt has already toggled the mark when triggered arrives, so checked is the new state. Example:
// the remote cursor is shown and its entry marked; a click writes 0, which sends a request but
// leaves the property at 1, so reading it back marks the entry again until the session's change
// reaches the observer below.
QAction* ClientViewControllerToolbarMenuController::AddState(QMenu* menu, const char* name, const wchar_t* textKey,
                                                             const char* stateKey)
{
    QAction* action = AddAction(menu, name, textKey, nullptr);
    action->setCheckable(true);
    ClientViewControllerToolbarMenuProperties* const model = m_menuProperties;
    // An owned copy of the name, because the handler uses it long after this call has returned.
    const QByteArray key(stateKey);
    connect(action, &QAction::triggered, this, [model, key, action](bool checked) {
        model->setProperty(key.constData(), checked ? 1 : 0);
        // Shows the model's state, which follows the session's answer.
        action->setChecked(model->property(key.constData()).toInt() == 1);
    });
    PropertyObserver::observe(
        model, stateKey, [action](const QVariant& value) { action->setChecked(value.toInt() == 1); }, true, action);
    return action;
}

// The value is also delivered during registration, so an entry has its right state before the menu
// is first shown; a new QAction would otherwise start out enabled.
void ClientViewControllerToolbarMenuController::BindEnabled(QAction* action, const char* key)
{
    PropertyObserver::observe(
        m_menuProperties, key, [action](const QVariant& value) { action->setEnabled(value.toBool()); }, true, action);
}

// The property says hidden while QAction wants visible, hence the negation.
void ClientViewControllerToolbarMenuController::BindHidden(QAction* action, const char* key)
{
    PropertyObserver::observe(
        m_menuProperties, key, [action](const QVariant& value) { action->setVisible(!value.toBool()); }, true, action);
}

// Replaces the text the entry was created with, at once and again on each change.
void ClientViewControllerToolbarMenuController::BindTitle(QAction* action, const char* key)
{
    PropertyObserver::observe(
        m_menuProperties, key, [action](const QVariant& value) { action->setText(value.toString()); }, true, action);
}

// Runs once, from the constructor. Property names are passed as strings and looked up at run time,
// so they must match the model's property names exactly.
void ClientViewControllerToolbarMenuController::BuildMenus()
{
    ClientViewControllerActions* const a = m_actions;
    using A = ClientViewControllerActions;
    // The returned function holds its own copies of the pointer and the method, since it is called
    // after BuildMenus has ended.
    const auto call = [a](void (A::*method)()) { return [a, method] { (a->*method)(); }; };

    // Actions on the partner computer.
    QMenu* const actions = m_actionsMenu.get();
    QAction* cad = AddAction(actions, "ctrlAltDel", L"IDS_CAD", call(&A::actionsCAD));
    BindTitle(cad, "ctrlAltDeleteTitle");
    BindEnabled(cad, "ctrlAltDeleteAllowed");
    QMenu* reboot = actions->addMenu(stringWithWString(TLC(L"IDS_TB_REMOTE_REBOOT_MENU")));
    // The name goes on the submenu's action, not on the submenu, because menuAction looks for
    // QAction objects. The other submenus are named the same way.
    reboot->menuAction()->setObjectName(QStringLiteral("rebootMenu"));
    BindEnabled(reboot->menuAction(), "remoteRebootMenuEnabled");
    BindEnabled(AddAction(reboot, "remoteLogoff", L"IDS_TB_REMOTE_LOGOFF", call(&A::actionsRebootLogoff)),
                "remoteLogOffEnabled");
    BindEnabled(AddAction(reboot, "remoteReboot", L"IDS_TB_REMOTE_REBOOT", call(&A::actionsRebootReboot)),
                "remoteRebootEnabled");
    BindEnabled(AddAction(reboot, "remoteSafeReboot", L"IDS_TB_REMOTE_SAFE_REBOOT",
                          call(&A::actionsRebootRebootSafemode)),
                "remoteSafeRebootEnabled");
    BindEnabled(AddAction(actions, "changeSides", L"IDS_ACCESS_CHANGESIDESALLOWED", call(&A::actionsSwitchSides)),
                "changeDirectionAllowed");
    QMenu* lock = actions->addMenu(stringWithWString(TLC(L"IDS_TB_LOCK_MENU")));
    lock->menuAction()->setObjectName(QStringLiteral("lockMenu"));
    BindEnabled(lock->menuAction(), "lockMenuEnabled");
    QAction* lockNow = AddAction(lock, "lockWorkstation", L"IDS_TB_LOCK_WORKSTATION", nullptr);
    // The text is read at the moment of the click, so the action receives the label the entry
    // shows then.
    connect(lockNow, &QAction::triggered, this, [a, lockNow] { a->actionsLockWorkstation(lockNow->text()); });
    BindEnabled(lockNow, "lockWorkstationEnabled");
    QAction* lockAtEnd = AddState(lock, "lockOnSessionEnd", L"IDS_TB_LOCK_ON_SESSION_END", "autoLockWorkstationState");
    // Runs after the handler AddState connected, so the model's setter has already been called
    // when this action gets the label.
    connect(lockAtEnd, &QAction::triggered, this,
            [a, lockAtEnd] { a->actionsLockWorkstation_SessionEnd(lockAtEnd->text()); });
    BindEnabled(lockAtEnd, "autoLockWorkstationEnabled");
    actions->addSeparator();
    BindEnabled(AddState(actions, "disableInput", L"IDS_ACCESS_DISABLEREMOTEINPUT", "disableRemoteInputState"),
                "disableRemoteInputEnabled");
    BindEnabled(AddState(actions, "blackScreen", L"IDS_TB_BLACK_SCREEN", "showBlackScreenState"),
                "showBlackScreenEnabled");
    BindEnabled(AddState(actions, "sendKeyCombinations", L"IDS_TB_SEND_KEY_COMBINATIONS", "sendKeyCombinationsState"),
                "sendKeyCombinationsEnabled");
    QAction* systemKeys = AddState(actions, "sendSystemKeyCombinations", L"IDS_TB_SEND_SYSTEM_KEY_COMBINATIONS",
                                   "sendSystemKeyCombinationsState");
    // The model's setter for this state stores and sends nothing; it only queues an announcement.
    // This second handler is what calls an action, and the queued announcement refreshes the mark
    // after both handlers have run.
    connect(systemKeys, &QAction::triggered, this, call(&A::actionsSendSystemKeyCombinations));
    BindEnabled(systemKeys, "sendSystemKeyCombinationsEnabled");

    // View and quality.
    QMenu* const view = m_viewMenu.get();
    struct Quality {
        const char* name;
        const wchar_t* key;
        const char* state;
        int mode;
    };
    // The last value is the mode number passed to useQuality, 0 to 3. The entries share no action
    // group: each mark follows its own state property, so a single mark depends on the model
    // reporting a single mode.
    for (const Quality& q : {Quality{"qualityAuto", L"IDS_QUALITY_AUTO", "autoQualityState", 0},
                             Quality{"qualityQuality", L"IDS_QUALITY_QUALITY", "optimalQualityState", 1},
                             Quality{"qualitySpeed", L"IDS_QUALITY_SPEED", "speedQualityState", 2},
                             Quality{"qualityCustom", L"IDS_QUALITY_CUSTOM", "customQualityState", 3}}) {
        // useQuality is connected here, before the handler below that restores the mark, so the
        // request goes out first and the property is read afterwards.
        QAction* entry = AddAction(view, q.name, q.key, [a, mode = q.mode] { a->useQuality(mode); });
        entry->setCheckable(true);
        PropertyObserver::observe(
            m_menuProperties, q.state, [entry](const QVariant& value) { entry->setChecked(value.toInt() == 1); },
            true, entry);
        // The shown mode is the session's: a click shows it until the session answers.
        connect(entry, &QAction::triggered, this, [this, entry, state = QByteArray(q.state)] {
            entry->setChecked(m_menuProperties->property(state.constData()).toInt() == 1);
        });
    }
    AddAction(view, "qualityEditCustom", L"IDS_QUALITY_EDIT_CUSTOM", call(&A::viewQualityEditCustom));
    view->addSeparator();
    // Exactly one of the two scaling entries is marked.
    auto* scaling = new QActionGroup(view);
    // Each entry compares the one shared property with its own number. With scaledScalingState at
    // 1, scaled tests 1 == 1 and is marked, while unscaled tests 1 == 0 and is not.
    for (const auto& [name, key, state] : {std::make_tuple("scaled", L"IDS_SCALE_SCALED", 1),
                                           std::make_tuple("unscaled", L"IDS_SCALE_ORIGINAL", 0)}) {
        QAction* entry = AddAction(view, name, key, nullptr);
        entry->setCheckable(true);
        scaling->addAction(entry);
        connect(entry, &QAction::triggered, this,
                [this, state = state] { m_menuProperties->setScaledScalingState(state); });
        PropertyObserver::observe(
            m_menuProperties, "scaledScalingState",
            [entry, state = state](const QVariant& value) { entry->setChecked(value.toInt() == state); }, true, entry);
    }
    view->addSeparator();
    AddState(view, "remoteCursor", L"IDS_TB_SHOW_REMOTE_CURSOR", "showRemoteCursorState");
    BindEnabled(AddState(view, "singleWindow", L"IDS_TB_SINGLE_WINDOW", "showSingleWindowState"),
                "singleWindowSelectionEnabled");
    BindEnabled(AddState(view, "wholeDesktop", L"IDS_TB_WHOLE_DESKTOP", "showWholeDesktopState"),
                "wholeDesktopSelectionEnabled");
    AddAction(view, "refreshScreen", L"IDS_TB_REFRESH", call(&A::viewRefresh));
    // Not built with AddState, since a click here calls an action instead of writing the property.
    // The handler connected last then takes back Qt's toggle and shows the model's state.
    QAction* wallpaper = AddAction(view, "removeWallpaper", L"IDS_TB_REMOVE_WALLPAPER", call(&A::viewRemoveWallpaper));
    wallpaper->setCheckable(true);
    PropertyObserver::observe(
        m_menuProperties, "removeWallpaperState",
        [wallpaper](const QVariant& value) { wallpaper->setChecked(value.toInt() == 1); }, true, wallpaper);
    connect(wallpaper, &QAction::triggered, this,
            [this, wallpaper] { wallpaper->setChecked(m_menuProperties->removeWallpaperState() == 1); });
    view->addSeparator();
    m_monitorsMenu = view->addMenu(stringWithWString(TLC(L"IDS_TB_MONITORS")));
    m_monitorsMenu->menuAction()->setObjectName(QStringLiteral("monitorsMenu"));
    m_monitorsMenu->menuAction()->setData(kMonitorsMenuTag);
    BindHidden(m_monitorsMenu->menuAction(), "monitorsHidden");
    m_resolutionMenu = view->addMenu(stringWithWString(TLC(L"IDS_SCREEN_RESOLUTION")));
    m_resolutionMenu->menuAction()->setObjectName(QStringLiteral("screenResolutionMenu"));
    m_resolutionMenu->menuAction()->setData(kScreenResolutionMenuTag);
    BindEnabled(m_resolutionMenu->menuAction(), "screenResolutionsMenuEnabled");
    // aboutToShow is emitted before the menu appears, so the entries are filled in time. Until the
    // first opening both submenus are empty.
    for (QMenu* dynamic : {m_monitorsMenu, m_resolutionMenu})
        connect(dynamic, &QMenu::aboutToShow, this, [this, dynamic] { menuNeedsUpdate(dynamic); });

    // Communication.
    QMenu* const av = m_avMenu.get();
    // Entries that open a side-panel widget stay greyed out where no widget can be made.
    using Actions = ClientViewControllerToolbarActions;
    // Asked once per entry while the menus are built, and false without an adapter. The results
    // are not bound to a property, so a later change of the answer does not reach these entries.
    const auto widgets = [this](uint32_t type) { return m_adapter && m_adapter->canOpenWidgets(type); };
    AddAction(av, "chat", L"IDS_CTRLWIN_TOOLTIP_CHAT", call(&A::avChat))->setEnabled(widgets(Actions::kWidgetChat));
    AddAction(av, "audioConference", L"IDS_CTRLWIN_TOOLTIP_VOIP", call(&A::avAudioConference))
        ->setEnabled(widgets(Actions::kWidgetAudioConference));
    AddAction(av, "video", L"IDS_CTRLWIN_TOOLTIP_VIDEO", call(&A::avVideo))->setEnabled(widgets(Actions::kWidgetVideo));
    AddAction(av, "whiteboard", L"IDS_CTRLWIN_TOOLTIP_WHITEBOARD", call(&A::avWhiteboard))
        ->setEnabled(widgets(Actions::kWidgetWhiteboard));
    BindEnabled(AddState(av, "remoteAudio", L"IDS_TB_REMOTE_AUDIO", "remoteAudioState"), "remoteAudioEnabled");

    AddAction(m_extrasMenu.get(), "connectionInfo", L"IDS_CONNECTIONINFO_TITLE", call(&A::extrasConnectionInfo));
    BindEnabled(AddAction(m_extrasMenu.get(), "remoteUpdate", L"IDS_TB_REMOTEUPDATE_TOOLTIP",
                          call(&A::extrasRemoteUpdate)),
                "remoteUpdateEnabled");

    // Like the widget entries, this enabled state is fixed when the menu is built.
    AddAction(m_fileMenu.get(), "fileTransfer", L"IDS_FTRANS", call(&A::fileTransfer))
        ->setEnabled(m_adapter && m_adapter->canOpenFileTransfer());
    AddAction(m_fileMenu.get(), "fileBox", L"IDS_CTRLWIN_TOOLTIP_FILES", call(&A::fileShare))
        ->setEnabled(widgets(Actions::kWidgetFileBox));

    struct WinEvent {
        const char* name;
        const wchar_t* key;
        const char* enabled;
        int event;
    };
    // The last number of each row is what winUIEvent receives; the values are distinct single
    // bits. The enabled state comes from a separate property per row, so a new row needs a
    // property of that name in the model.
    for (const WinEvent& e :
         {WinEvent{"winUIEventStartmenu_Center", L"IDS_TB_WINUIEVENT_STARTMENU", "winEventUIStartmenuCenterEnabled", 1},
          WinEvent{"winUIEventAppsbar", L"IDS_TB_WINUIEVENT_APPSBAR", "winEventUIAppsbarEnabled", 4},
          WinEvent{"winUIEventCharmbar", L"IDS_TB_WINUIEVENT_CHARMBAR", "winEventUICharmbarEnabled", 8},
          WinEvent{"winUIEventSwitchapp", L"IDS_TB_WINUIEVENT_SWITCHAPP", "winEventUISwitchappEnabled", 16},
          WinEvent{"winUIEventSnap", L"IDS_TB_WINUIEVENT_SNAP", "winEventUISnapEnabled", 32},
          WinEvent{"winUIEventMovemenu", L"IDS_TB_WINUIEVENT_MOVEMENU", "winEventUIMoveMenuEnabled", 64}})
        BindEnabled(AddAction(m_winUIEventMenu.get(), e.name, e.key, [a, event = e.event] { a->winUIEvent(event); }),
                    e.enabled);
    // Acts on the action that stands for the menu as a whole, in addition to the states of its
    // single entries.
    BindEnabled(m_winUIEventMenu->menuAction(), "winEventUIEnabled");
}

// clear deletes the entries the menu owns, so pointers to monitor or resolution entries must not
// be kept across an update. A menu other than these two is left empty, so the fixed menus must not
// be passed in; null is ignored.
void ClientViewControllerToolbarMenuController::menuNeedsUpdate(QMenu* menu)
{
    if (!menu)
        return;
    menu->clear();
    if (menu == m_monitorsMenu)
        createMonitorMenu_Internal(menu);
    else if (menu == m_resolutionMenu)
        createScreenResolutionMenu_Internal(menu);
}

// Tags are monitor indexes, with -1 for all monitors, and the entry whose tag equals the selected
// monitor is marked. With two monitors the menu holds -1, 0 and 1, all enabled; with one, the
// entry for all is greyed out. If the properties object is gone the count is 0 and just the
// disabled entry for all remains.
void ClientViewControllerToolbarMenuController::createMonitorMenu_Internal(QMenu* menu)
{
    const int count = m_properties ? m_properties->countOfMonitors() : 0;
    const int selected = m_adapter->selectedMonitor();
    ClientViewControllerActions* const a = m_actions;
    const auto add = [&](const QString& title, int tag, bool enabled) {
        QAction* entry = menu->addAction(title);
        entry->setData(tag);
        entry->setEnabled(enabled);
        entry->setCheckable(true);
        entry->setChecked(selected == tag);
        // The pointer and the tag are captured by value because both are locals that are gone by
        // the time of the click.
        connect(entry, &QAction::triggered, menu, [a, tag] { a->viewMonitor(tag); });
    };
    add(stringWithWString(TLC(L"IDS_SERVER_TB_SHOWALLMONITORS")), -1, count > 1);
    menu->addSeparator();
    for (int i = 0; i < count; ++i)
        add(m_adapter->nameForMonitorWithIndex(i), i, true);
}

// Lists the partner's resolutions in the order received, with the list index as each entry's data.
// An empty list leaves the submenu empty.
void ClientViewControllerToolbarMenuController::createScreenResolutionMenu_Internal(QMenu* menu)
{
    std::vector<NSSize> resolutions = m_adapter->remoteAvailableResolutions();
    if (resolutions.empty())
        return;
    const ResolutionDetermination determination(resolutions, m_adapter->remoteOriginalResolution());
    ClientViewControllerActions* const a = m_actions;
    for (std::size_t i = 0; i < resolutions.size(); ++i) {
        const NSSize size = resolutions[i];
        // The casts drop any fraction, so the text shows whole pixels, such as 1920 x 1080; the
        // click handler still passes on the unrounded size.
        QAction* entry = menu->addAction(QStringLiteral("%1 x %2")
                                             .arg(static_cast<unsigned long>(size.width))
                                             .arg(static_cast<unsigned long>(size.height)));
        entry->setData(int(i));
        entry->setCheckable(true);
        // At most one index can match. If BestFitIndex gives a value outside the list, no entry is
        // marked.
        const bool current = int(i) == determination.BestFitIndex();
        entry->setChecked(current);
        // The partner's current resolution is marked, the one nearest this screen half-marked.
        const int state = current ? 1 : (int(i) == determination.BestRatingIndex() ? -1 : 0);
        // QAction knows just marked and unmarked, so the third state, -1, is kept as a dynamic
        // property and shown in italics. An entry that is both current and nearest gets 1, because
        // current is tested first.
        entry->setProperty("state", state);
        if (state == -1) {
            QFont font = entry->font();
            font.setItalic(true);
            entry->setFont(font);
        }
        // Takes back Qt's toggle before the request is made: clicking an entry with state 0 leaves
        // it unmarked, and the mark moves when the submenu is next rebuilt from the partner's
        // data.
        connect(entry, &QAction::triggered, menu, [a, entry, size] {
            entry->setChecked(entry->property("state").toInt() == 1);
            a->viewScreenResolution(size);
        });
    }
}

} // namespace rdgui
