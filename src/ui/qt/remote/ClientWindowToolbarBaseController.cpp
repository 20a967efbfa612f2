/*
 * Keeps the ordered list of items a remote session's toolbar shows and builds the Qt widgets for
 * them on request. activate() must come first: it loads the item parameters and lays down two
 * flexible spaces that divide the list into three groups. Inserting, removing or changing the
 * image of an item then edits the list and emits itemsChanged, while requests that change nothing
 * stay silent. A click travels from a widget's segment through click() to the delegate as the tag
 * of the matching parameter. Requests for widgets or allowed identifiers are answered just for the
 * toolbar identifier made in the constructor.
 */
#include "ui/qt/remote/ClientWindowToolbarBaseController.h"

#include "ui/qt/kit/PropertyObserver.h"
#include "ui/qt/kit/RDToolbarItems.h"
#include "ui/qt/kit/ThemeIcons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QRandomGenerator>
#include <QToolButton>

#include <algorithm>

namespace rdgui {

namespace toolbaricons {

// The icon theme's name for each of the toolbar's images.
const char* FreedesktopName(const QString& image)
{
    // Both close images share one icon. A new toolbar image needs a row here, or its segment is
    // built with an empty icon.
    static const std::pair<const char*, const char*> names[] = {
        {"client_toolbar_close", "media-playback-stop"},
        {"client_toolbar_close_lock", "media-playback-stop"},
        {"client_toolbar_ctrl_alt_del", "input-keyboard"},
        {"client_toolbar_action_icon", "input-mouse"},
        {"client_toolbar_view", "video-display"},
        {"client_toolbar_chat", "camera-video"},
        {"client_toolbar_extras", "preferences-other"},
        {"client_toolbar_request_remote_control", "input-mouse"},
        {"client_toolbar_filetransfer", "folder-remote"},
        {"client_toolbar_win8", "preferences-desktop"},
        {"client_toolbar_switch_monitor", "video-display"},
        {"client_toolbar_comment", "document-edit"},
        {"client_toolbar_remoteupdate", "system-software-update"},
    };
    for (const auto& [ours, theirs] : names)
        if (image == QLatin1String(ours))
            return theirs;
    return nullptr;
}

} // namespace toolbaricons

// The identifier is a random 32-bit number written as signed decimal, so it may start with a minus
// sign. The delegate may be null; clicks then do nothing.
ClientWindowToolbarBaseController::ClientWindowToolbarBaseController(ClientWindowToolbarDelegate* delegate,
                                                                     QObject* parent)
    : QObject(parent),
      m_delegate(delegate),
      m_toolbarIdentifier(QString::number(static_cast<int32_t>(QRandomGenerator::global()->generate())))
{
}

void ClientWindowToolbarBaseController::activate()
{
    m_items.clear();
    // The spaces carry a null parameter, which is how the rest of the class tells them from real
    // items.
    for (int i = 0; i < 2; ++i)
        m_items.push_back(Item{QString::fromLatin1(kFlexibleSpaceIdentifier), nullptr, QString()});
    // The active flag and the parameters are set before the observer, because an insertion made
    // while either is missing would be dropped.
    m_active = true;
    m_parameters = defaultToolbarItemParameters();
    setupObserver();
    emit itemsChanged();
}

void ClientWindowToolbarBaseController::deactivate()
{
    // A second call returns here, so the observer is removed and the signal sent once per
    // activation.
    if (!m_active)
        return;
    m_items.clear();
    m_parameters.clear();
    m_active = false;
    removeObserver();
    emit itemsChanged();
}

// Searches what the toolbar can offer, shown or not; null for an unknown identifier and for every
// identifier while m_parameters is empty.
std::shared_ptr<RDToolbarItemParameter> ClientWindowToolbarBaseController::Parameter(const QString& identifier) const
{
    for (const auto& parameter : m_parameters)
        if (parameter->identifier == identifier)
            return parameter;
    return nullptr;
}

// Passes over the flexible spaces, whose parameter is null. The pointer leads into m_items, so it
// must not be kept across an insertion or removal.
ClientWindowToolbarBaseController::Item* ClientWindowToolbarBaseController::ShownItem(const QString& identifier)
{
    for (Item& item : m_items)
        if (item.parameter && item.identifier == identifier)
            return &item;
    return nullptr;
}

// Places the item by its parameter's position, keeping each group in ascending order. It starts
// with its default image, even if it showed the alternate one before being removed.
void ClientWindowToolbarBaseController::insertItemWithItemIdentifier(const QString& identifier)
{
    if (!m_active || ShownItem(identifier))
        return;
    const auto parameter = Parameter(identifier);
    if (!parameter)
        return;
    const int position = parameter->position;
    // The flexible spaces stand at -1 and are not counted; the groups they open are added below.
    std::size_t index = 0;
    for (const Item& item : m_items) {
        const int itemPosition = item.parameter ? item.parameter->position : -1;
        if (itemPosition == -1)
            continue;
        // Positions have to be unique among the shown items: a newcomer whose position is taken is
        // dropped without a signal.
        if (itemPosition == position)
            return;
        // Stopping at the first larger position relies on the list being sorted already.
        if (itemPosition > position)
            break;
        ++index;
    }
    // Positions below 100 go before the first space, 100 to 199 between the two, and 200 upwards
    // after the second. With 0, 10 and 100 shown the list is 0, 10, space, 100, space; inserting
    // 110 counts three items and adds one, giving index 4, just before the second space, while 200
    // gets index 5, the end.
    index += (position >= 100 ? 1 : 0) + (position >= 200 ? 1 : 0);
    index = std::min(index, m_items.size());
    m_items.insert(m_items.begin() + std::ptrdiff_t(index), Item{identifier, parameter, parameter->image});
    emit itemsChanged();
}

bool ClientWindowToolbarBaseController::findToolbarItemInToolbarWithIdentifier(const QString& identifier) const
{
    return std::any_of(m_items.begin(), m_items.end(),
                       [&identifier](const Item& item) { return item.parameter && item.identifier == identifier; });
}

void ClientWindowToolbarBaseController::removeToolbarItemWithIdentifier(const QString& identifier)
{
    const auto found = std::find_if(m_items.begin(), m_items.end(), [&identifier](const Item& item) {
        // The null check keeps the flexible spaces from being removed, and the offsets added on
        // insertion depend on both being there.
        return item.parameter && item.identifier == identifier;
    });
    if (found == m_items.end())
        return;
    m_items.erase(found);
    emit itemsChanged();
}

void ClientWindowToolbarBaseController::showDefaultImage(const QString& identifier)
{
    Item* item = ShownItem(identifier);
    if (!item || item->image == item->parameter->image)
        return;
    // The choice of image is stored in the item; the shared parameter keeps both names, so
    // switching back and forth loses nothing.
    item->image = item->parameter->image;
    emit itemsChanged();
}

void ClientWindowToolbarBaseController::showAlternateImage(const QString& identifier)
{
    Item* item = ShownItem(identifier);
    if (!item || item->image == item->parameter->alternateImage)
        return;
    item->image = item->parameter->alternateImage;
    emit itemsChanged();
}

// In display order, including the flexible spaces, so their identifier appears twice.
std::vector<QString> ClientWindowToolbarBaseController::itemIdentifiers() const
{
    std::vector<QString> identifiers;
    for (const Item& item : m_items)
        identifiers.push_back(item.identifier);
    return identifiers;
}

// Empty when the item isn't shown, which is why the widget builder checks for the item before
// using this image.
QString ClientWindowToolbarBaseController::shownImage(const QString& identifier) const
{
    for (const Item& item : m_items)
        if (item.parameter && item.identifier == identifier)
            return item.image;
    return QString();
}

// Segment 0 stands for the item itself and segment n for its sub-parameter n - 1, so segment 2
// sends the tag of subs[1]. Numbers outside that range, items not shown and types other than
// Segmented are ignored.
void ClientWindowToolbarBaseController::click(const QString& identifier, int segment)
{
    const Item* item = const_cast<ClientWindowToolbarBaseController*>(this)->ShownItem(identifier);
    if (!item || !m_delegate || item->parameter->type != RDToolbarItemParameter::Segmented || segment < 0)
        return;
    const auto& subs = item->parameter->subToolbarItemParameters;
    if (segment == 0)
        m_delegate->toolbarClicked(item->parameter->tag);
    else if (std::size_t(segment) <= subs.size())
        m_delegate->toolbarClicked(subs[std::size_t(segment) - 1]->tag);
}

// Looks among the parameters rather than the shown items, so a widget can also be built for an
// item not in the list. Each call makes a new widget without handing it a parent, so the caller
// has to take it over.
QWidget* ClientWindowToolbarBaseController::itemForItemIdentifier(const QString& toolbarIdentifier,
                                                                  const QString& identifier) const
{
    if (toolbarIdentifier != m_toolbarIdentifier)
        return nullptr;
    const auto parameter = Parameter(identifier);
    if (!parameter)
        return nullptr;
    switch (parameter->type) {
    case RDToolbarItemParameter::Segmented: {
        // The item's own parameter goes first, giving the models the same numbering that click()
        // expects.
        std::vector<std::shared_ptr<RDToolbarItemParameter>> segments{parameter};
        segments.insert(segments.end(), parameter->subToolbarItemParameters.begin(),
                        parameter->subToolbarItemParameters.end());
        auto* item = new RDToolbarSegmentedItem(identifier, segments, [](const QString& image) {
            const char* icon = toolbaricons::FreedesktopName(image);
            return icon ? ThemeIcon(icon) : QIcon();
        });
        item->setProperty("label", identifier);
        item->setProperty("tag", parameter->tag);
        // The first segment shows the image the toolbar chose for the item.
        if (findToolbarItemInToolbarWithIdentifier(identifier))
            item->setImage(shownImage(identifier), 0);
        auto* const self = const_cast<ClientWindowToolbarBaseController*>(this);
        // The buttons get distinct object names: the bare identifier for the first, then the
        // identifier followed by /1, /2 and so on.
        for (int index = 0; index < item->segmentCount(); ++index)
            item->buttonForSegment(index)->setObjectName(index == 0 ? identifier
                                                                   : identifier + QLatin1Char('/') +
                                                                         QString::number(index));
        // A click names the segment's model, counted among all of the item's models.
        item->setAction([self, identifier, item](int segment) {
            // The tag links button and model, so tags must differ within an item; with equal tags
            // the first model would win. The action holds a plain pointer to this controller,
            // which has to be alive whenever the item can be clicked.
            const int tag = item->tagForSegment(segment);
            const auto& models = item->itemParameters();
            for (std::size_t index = 0; index < models.size(); ++index)
                if (models[index] && models[index]->tag == tag) {
                    self->click(identifier, int(index));
                    return;
                }
        });
        return item;
    }
    case RDToolbarItemParameter::Label:
        return new RDToolbarLabelItem(identifier, *parameter);
    case RDToolbarItemParameter::Spacer:
        return new RDToolbarSpacerItem(identifier, *parameter);
    case RDToolbarItemParameter::FlexibleSpace: {
        auto* space = new QWidget;
        space->setObjectName(identifier);
        space->setProperty("tag", parameter->tag);
        // Expanding horizontally lets the space take up spare width and push the groups apart.
        space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        return space;
    }
    default: return nullptr;
    }
}

std::vector<QString> ClientWindowToolbarBaseController::toolbarAllowedItemIdentifiers(
    const QString& toolbarIdentifier) const
{
    if (toolbarIdentifier != m_toolbarIdentifier)
        return {};
    // Names just the space and the separator; the session's own items enter through
    // insertItemWithItemIdentifier instead.
    return {QString::fromLatin1(kFlexibleSpaceIdentifier), QString::fromLatin1(kSeparatorIdentifier)};
}

std::vector<QString> ClientWindowToolbarBaseController::toolbarDefaultItemIdentifiers(
    const QString& toolbarIdentifier) const
{
    return toolbarAllowedItemIdentifiers(toolbarIdentifier);
}

} // namespace rdgui
