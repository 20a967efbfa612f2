#include "ui/qt/ClientWindowToolbarBaseController.h"

#include <algorithm>

namespace rdgui {

ClientWindowToolbarBaseController::ClientWindowToolbarBaseController(ClientWindowToolbarDelegate* delegate,
                                                                     QObject* parent)
    : QObject(parent), m_delegate(delegate)
{
}

void ClientWindowToolbarBaseController::activate()
{
    m_items.clear();
    for (int i = 0; i < 2; ++i)
        m_items.push_back(Item{QString::fromLatin1(kFlexibleSpaceIdentifier), nullptr, QString()});
    m_active = true;
    m_parameters = defaultToolbarItemParameters();
    setupObserver();
    emit itemsChanged();
}

void ClientWindowToolbarBaseController::deactivate()
{
    if (!m_active)
        return;
    m_items.clear();
    m_parameters.clear();
    m_active = false;
    removeObserver();
    emit itemsChanged();
}

std::shared_ptr<RDToolbarItemParameter> ClientWindowToolbarBaseController::Parameter(const QString& identifier) const
{
    for (const auto& parameter : m_parameters)
        if (parameter->identifier == identifier)
            return parameter;
    return nullptr;
}

ClientWindowToolbarBaseController::Item* ClientWindowToolbarBaseController::ShownItem(const QString& identifier)
{
    for (Item& item : m_items)
        if (item.parameter && item.identifier == identifier)
            return &item;
    return nullptr;
}

void ClientWindowToolbarBaseController::insertItemWithItemIdentifier(const QString& identifier)
{
    if (!m_active || ShownItem(identifier))
        return;
    const auto parameter = Parameter(identifier);
    if (!parameter)
        return;
    const int position = parameter->position;
    std::size_t index = std::count_if(m_items.begin(), m_items.end(), [position](const Item& item) {
        return item.parameter && item.parameter->position < position;
    });
    index += (position >= 100 ? 1 : 0) + (position >= 200 ? 1 : 0);
    index = std::min(index, m_items.size());
    m_items.insert(m_items.begin() + std::ptrdiff_t(index), Item{identifier, parameter, parameter->image});
    emit itemsChanged();
}

void ClientWindowToolbarBaseController::removeToolbarItemWithIdentifier(const QString& identifier)
{
    const auto found = std::find_if(m_items.begin(), m_items.end(), [&identifier](const Item& item) {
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

std::vector<QString> ClientWindowToolbarBaseController::itemIdentifiers() const
{
    std::vector<QString> identifiers;
    for (const Item& item : m_items)
        identifiers.push_back(item.identifier);
    return identifiers;
}

QString ClientWindowToolbarBaseController::shownImage(const QString& identifier) const
{
    for (const Item& item : m_items)
        if (item.parameter && item.identifier == identifier)
            return item.image;
    return QString();
}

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

} // namespace rdgui
