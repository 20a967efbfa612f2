/*
 * Builds the item descriptions of a remote view's toolbar and keeps the shown items in step with
 * Boolean properties of the menu properties object. defaultToolbarItemParameters fills one
 * parameter object per item, using the menus handed to the constructor. setupObserver ties each
 * visibility key to an item identifier, and the values delivered go through
 * observeValueForKeyPath, which inserts or removes the item or swaps its image. The identifier
 * strings link the two halves, so one changed in the item list must also be changed in the key
 * table.
 */
#include "ui/qt/remote/ClientViewControllerToolbarController.h"

#include "ui/kit/RDFoundation.h"
#include "ui/qt/kit/PropertyObserver.h"
#include "ui/qt/kit/QtStringConversion.h"

#include <QMenu>
#include <QVariant>

#include <utility>

namespace rdgui {

namespace {

// The Latin-1 key is widened for TLC, and the wide result is turned back into a QString.
QString ToolbarText(const char* key)
{
    return stringWithWString(TLC(QString::fromLatin1(key).toStdWString()));
}

// Pairs a property name with the identifier of the item it governs. Both are matched as strings at
// run time, so ctlrAltDelHidden and ctrAltDel must keep exactly these spellings; the compiler
// catches no mismatch.
struct VisibilityKey {
    const char* key;
    const char* identifier;
};

// In the order the observers are registered.
constexpr VisibilityKey kVisibilityKeys[] = {
    {"idLabelHidden", "idlabel"},
    {"closeHidden", "close"},
    {"commentHidden", "comment"},
    {"ctlrAltDelHidden", "ctrAltDel"},
    {"filetransferHidden", "filetransfer"},
    {"monitorsHidden", "monitor"},
    {"remoteUpdateHidden", "remoteUpdate"},
    {"requestRemoteControlHidden", "requestRemoteControl"},
    {"toolsHidden", "tools"},
    {"winUIEventHidden", "winUIEvent"},
    {"autolockIndicatorShown", "close"},
};

} // namespace

ClientViewControllerToolbarController::ClientViewControllerToolbarController(ClientWindowToolbarDelegate* delegate,
                                                                             ClientViewToolbarMenus menus,
                                                                             QObject* parent)
    : ClientWindowToolbarBaseController(delegate, parent), m_menus(std::move(menus))
{
}

// Inside a destructor the virtual call resolves to this class's own removeObserver, and
// m_observers still exists at this point.
ClientViewControllerToolbarController::~ClientViewControllerToolbarController() { removeObserver(); }

using ToolbarItemParameters = std::vector<std::shared_ptr<RDToolbarItemParameter>>;

// Makes new parameter objects on each call. The items carry their own position numbers, which
// differ from the order of the list: tools has 130 but is pushed before requestRemoteControl with
// 120 and filetransfer with 110.
ToolbarItemParameters ClientViewControllerToolbarController::defaultToolbarItemParameters()
{
    ToolbarItemParameters parameters;
    const auto make = [](const char* identifier, int tag, int position, const char* labelKey, const char* tooltipKey,
                         const char* image, QMenu* menu, int priority) {
        auto parameter = std::make_shared<RDToolbarItemParameter>();
        parameter->identifier = QString::fromLatin1(identifier);
        // A null key leaves the label at its initial value; tooltip and image work the same way.
        if (labelKey)
            parameter->label = ToolbarText(labelKey);
        if (tooltipKey)
            parameter->tooltip = ToolbarText(tooltipKey);
        parameter->tag = tag;
        parameter->position = position;
        if (image)
            parameter->image = QString::fromLatin1(image);
        // Null for an item without a menu, and also when the QPointer it came from has already
        // lost its menu.
        parameter->menu = menu;
        parameter->visibilityPriority = priority;
        return parameter;
    };

    auto idLabel = make("idlabel", 1, 0, nullptr, nullptr, nullptr, nullptr, 0);
    idLabel->type = RDToolbarItemParameter::Label;
    idLabel->bindKey = QStringLiteral("idLabel");
    idLabel->bindObj = m_menus.menuProperties;
    parameters.push_back(idLabel);

    auto space = make("space1", 0, 1, nullptr, nullptr, nullptr, nullptr, 0);
    space->type = RDToolbarItemParameter::Spacer;
    space->typeSpecificInfo = QVariantMap{{QStringLiteral("width"), 1}};
    parameters.push_back(space);

    // Two keys act on this item: closeHidden removes or inserts it, and autolockIndicatorShown
    // switches between its image and the alternateImage set below.
    auto close = make("close", 10, 10, nullptr, "IDS_TB_CLOSE_TOOLTIP", "client_toolbar_close", nullptr, -1000);
    close->type = RDToolbarItemParameter::Segmented;
    close->alternateImage = QStringLiteral("client_toolbar_close_lock");
    parameters.push_back(close);

    auto ctrlAltDel = make("ctrAltDel", 90, 100, "IDS_CTRL_ALT_DEL", "IDS_CTRL_ALT_DEL", "client_toolbar_ctrl_alt_del",
                           nullptr, 0);
    ctrlAltDel->type = RDToolbarItemParameter::Segmented;
    parameters.push_back(ctrlAltDel);

    // One segmented control whose four segments each open their own menu.
    auto tools = make("tools", 20, 130, "IDS_TB_ACTIONS_TITLE", "IDS_TB_ACTIONS_TITLE", "client_toolbar_action_icon",
                      m_menus.actionsMenu, 1000);
    tools->type = RDToolbarItemParameter::Segmented;
    // Each segment repeats the identifier tools, so the one key toolsHidden covers them together;
    // the tags 20, 30, 40 and 70 tell the segments apart.
    const auto segment = [&](int tag, int position, const char* key, const char* image, QMenu* menu) {
        auto sub = make("tools", tag, position, key, key, image, menu, 1000);
        sub->type = RDToolbarItemParameter::Segmented;
        tools->addSubToolbarItemParameter(std::move(sub));
    };
    segment(30, 131, "IDS_TB_VIEW_TITLE", "client_toolbar_view", m_menus.viewMenu);
    segment(40, 132, "IDS_TB_AV_TITLE", "client_toolbar_chat", m_menus.avMenu);
    segment(70, 133, "IDS_TB_EXTRAS_TITLE", "client_toolbar_extras", m_menus.extrasMenu);
    parameters.push_back(tools);

    auto request = make("requestRemoteControl", 50, 120, "IDS_ASK_RC_ACCESS", "IDS_ASK_RC_ACCESS",
                        "client_toolbar_request_remote_control", nullptr, 0);
    request->type = RDToolbarItemParameter::Segmented;
    parameters.push_back(request);

    auto fileTransfer = make("filetransfer", 60, 110, "IDS_FTRANS", "IDS_FTRANS", "client_toolbar_filetransfer",
                             m_menus.fileMenu, 0);
    fileTransfer->type = RDToolbarItemParameter::Segmented;
    parameters.push_back(fileTransfer);

    auto winUIEvent = make("winUIEvent", 100, 220, nullptr, "IDS_TB_WINUIEVENTS_TOOLTIP", "client_toolbar_win8",
                           m_menus.winUIEventMenu, -1000);
    winUIEvent->type = RDToolbarItemParameter::Segmented;
    parameters.push_back(winUIEvent);

    // Keeps the initial type, a segmented item.
    parameters.push_back(
        make("monitor", 80, 210, nullptr, "IDS_TB_MONITOR_TOOLTIP", "client_toolbar_switch_monitor", nullptr, 0));

    auto comment = make("comment", 110, 140, "IDS_CONNECTION_COMMENT", "IDS_CONNECTION_COMMENT",
                        "client_toolbar_comment", nullptr, -1000);
    comment->type = RDToolbarItemParameter::Segmented;
    parameters.push_back(comment);

    auto remoteUpdate = make("remoteUpdate", 120, 230, nullptr, "IDS_TB_REMOTEUPDATE_TOOLTIP",
                             "client_toolbar_remoteupdate", nullptr, 0);
    remoteUpdate->type = RDToolbarItemParameter::Segmented;
    parameters.push_back(remoteUpdate);
    return parameters;
}

// Registers one observer per table row. Old observers go first, so that a second call does not
// make each change arrive twice. Without a properties object nothing is observed.
void ClientViewControllerToolbarController::setupObserver()
{
    removeObserver();
    QObject* properties = m_menus.menuProperties;
    if (!properties)
        return;
    for (const VisibilityKey& entry : kVisibilityKeys) {
        const QString key = QString::fromLatin1(entry.key);
        const QString context = QString::fromLatin1(entry.identifier);
        // Each key is delivered once at once, so the toolbar matches the current visibility.
        m_observers.emplace_back(PropertyObserver::observe(
            properties, entry.key,
            [this, key, context](const QVariant& value) { observeValueForKeyPath(key, context, value.toBool()); },
            true, this));
    }
}

// A QPointer turns null when its observer was destroyed elsewhere, and deleting null does nothing,
// so stale entries in the list do no harm.
void ClientViewControllerToolbarController::removeObserver()
{
    for (const QPointer<PropertyObserver>& observer : m_observers)
        delete observer.data();
    m_observers.clear();
}

// Turns one property value into a toolbar change. For example, closeHidden with context close and
// true removes the close item and false inserts it again, while autolockIndicatorShown with the
// same context and true shows the alternate image.
void ClientViewControllerToolbarController::observeValueForKeyPath(const QString& keyPath, const QString& context,
                                                                   bool value)
{
    // The spacer has no key of its own, so it goes and comes with the ID label. There is no return
    // here, because the label itself is handled by the general branch at the end.
    if (keyPath == QLatin1String("idLabelHidden")) {
        if (value)
            removeToolbarItemWithIdentifier(QStringLiteral("space1"));
        else
            insertItemWithItemIdentifier(QStringLiteral("space1"));
    }
    // Must come before the test for Hidden below, which would drop this key because its name lacks
    // that word.
    if (keyPath == QLatin1String("autolockIndicatorShown")) {
        if (context.isEmpty())
            return;
        if (value)
            showAlternateImage(context);
        else
            showDefaultImage(context);
        return;
    }
    if (!keyPath.contains(QLatin1String("Hidden")) || context.isEmpty())
        return;
    if (value)
        removeToolbarItemWithIdentifier(context);
    else
        insertItemWithItemIdentifier(context);
}

} // namespace rdgui
