// The session-list panel's rows as an item model: one row object per participant identifier, the
// waiting people among them, and the proxy the panel's list shows them through: the visible ones,
// sorted by participant name and then by the waiting person's name, so waiting people, who have no
// participant name, come first. Main thread only.
#pragma once

#include "core/ParticipantIdentifier.h"

#include <QAbstractListModel>
#include <QSortFilterProxyModel>

#include <memory>
#include <vector>

namespace rdgui {

class QtSessionListEntry;

class QtSessionListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { EntryRole = Qt::UserRole + 1, NameRole, PendingNameRole, VisibleRole, PendingRole };

    explicit QtSessionListModel(QObject* parent = nullptr);
    ~QtSessionListModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // Takes the row object; one of the same identifier goes.
    void Add(std::unique_ptr<QtSessionListEntry> entry);
    void Remove(const rdhelper::ParticipantIdentifier& id);
    QtSessionListEntry* Find(const rdhelper::ParticipantIdentifier& id) const;
    QtSessionListEntry* At(int row) const;
    QModelIndex IndexOf(const rdhelper::ParticipantIdentifier& id) const;
    std::size_t Count() const { return m_entries.size(); }

private:
    void Watch(QtSessionListEntry* entry);
    std::vector<std::unique_ptr<QtSessionListEntry>> m_entries;
};

class QtSessionListProxy : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit QtSessionListProxy(QObject* parent = nullptr);

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
};

} // namespace rdgui
