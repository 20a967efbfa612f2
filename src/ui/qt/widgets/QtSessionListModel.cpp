#include "ui/qt/widgets/QtSessionListModel.h"

#include "ui/qt/widgets/QtSessionListEntry.h"

#include <algorithm>

namespace rdgui {

QtSessionListModel::QtSessionListModel(QObject* parent) : QAbstractListModel(parent) {}

QtSessionListModel::~QtSessionListModel() = default;

int QtSessionListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant QtSessionListModel::data(const QModelIndex& index, int role) const
{
    const QtSessionListEntry* entry = At(index.row());
    if (!index.isValid() || !entry)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return entry->isPending() ? entry->pendingParticipantName() : entry->participantName();
    case Qt::ToolTipRole: return entry->participantToolTip();
    case EntryRole: return QVariant::fromValue(static_cast<QObject*>(const_cast<QtSessionListEntry*>(entry)));
    case NameRole: return entry->participantName();
    case PendingNameRole: return entry->pendingParticipantName();
    case VisibleRole: return entry->isVisible();
    case PendingRole: return entry->isPending();
    default: return {};
    }
}

void QtSessionListModel::Add(std::unique_ptr<QtSessionListEntry> entry)
{
    if (!entry)
        return;
    Remove(entry->participantIdentifier());
    const int row = int(m_entries.size());
    beginInsertRows({}, row, row);
    entry->setParent(nullptr);
    Watch(entry.get());
    m_entries.push_back(std::move(entry));
    endInsertRows();
}

void QtSessionListModel::Watch(QtSessionListEntry* entry)
{
    // A changed value is a changed row: the proxy sorts and filters it again.
    const auto changed = [this, entry] {
        if (const QModelIndex index = IndexOf(entry->participantIdentifier()); index.isValid())
            emit dataChanged(index, index);
    };
    for (const auto signal : {&QtSessionListEntry::participantNameChanged, &QtSessionListEntry::visibleChanged,
                              &QtSessionListEntry::pendingParticipantNameChanged, &QtSessionListEntry::profileImageChanged,
                              &QtSessionListEntry::entryChanged})
        connect(entry, signal, this, changed);
}

void QtSessionListModel::Remove(const rdhelper::ParticipantIdentifier& id)
{
    const auto found = std::find_if(m_entries.begin(), m_entries.end(),
                                    [&](const auto& entry) { return entry->participantIdentifier() == id; });
    if (found == m_entries.end())
        return;
    const int row = int(found - m_entries.begin());
    beginRemoveRows({}, row, row);
    std::unique_ptr<QtSessionListEntry> gone = std::move(*found);
    m_entries.erase(found);
    endRemoveRows();
    gone->disconnect(this);
}

QtSessionListEntry* QtSessionListModel::Find(const rdhelper::ParticipantIdentifier& id) const
{
    for (const auto& entry : m_entries)
        if (entry->participantIdentifier() == id)
            return entry.get();
    return nullptr;
}

QtSessionListEntry* QtSessionListModel::At(int row) const
{
    return row >= 0 && row < int(m_entries.size()) ? m_entries[std::size_t(row)].get() : nullptr;
}

QModelIndex QtSessionListModel::IndexOf(const rdhelper::ParticipantIdentifier& id) const
{
    for (std::size_t row = 0; row < m_entries.size(); ++row)
        if (m_entries[row]->participantIdentifier() == id)
            return index(int(row));
    return {};
}

QtSessionListProxy::QtSessionListProxy(QObject* parent) : QSortFilterProxyModel(parent)
{
    setDynamicSortFilter(true);
    setSortCaseSensitivity(Qt::CaseInsensitive);
    setSortLocaleAware(true);
}

bool QtSessionListProxy::filterAcceptsRow(int row, const QModelIndex& parent) const
{
    return sourceModel()->index(row, 0, parent).data(QtSessionListModel::VisibleRole).toBool();
}

bool QtSessionListProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    const auto compare = [](const QModelIndex& a, const QModelIndex& b, int role) {
        return QString::localeAwareCompare(a.data(role).toString().toCaseFolded(), b.data(role).toString().toCaseFolded());
    };
    if (const int byName = compare(left, right, QtSessionListModel::NameRole); byName != 0)
        return byName < 0;
    return compare(left, right, QtSessionListModel::PendingNameRole) < 0;
}

} // namespace rdgui
