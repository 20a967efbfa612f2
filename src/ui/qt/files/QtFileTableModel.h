// One table of the file transfer window as Qt sees it: the controller's sorted rows, with the
// icon and the cleaned name in the first column, then type, size and date. Rows can be dragged
// onto the other table; the drop is reported with the side it came from.
#pragma once

#include "ui/files/FileTableSortProxy.h"
#include "ui/files/IFiletransferWindowWidgets.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QIcon>
#include <QModelIndexList>

#include <functional>
#include <vector>

namespace rdgui {

class QtFileTableModel : public QAbstractTableModel {
public:
    static constexpr const char* kMimeType = "application/x-rondelmark-file-table-side";

    QtFileTableModel(FileTableSide side, const FileTableSortProxy& rows, QObject* parent);

    // The drop of rows that came from a table of that side.
    void SetDropHandler(std::function<void(FileTableSide from)> handler) { m_dropped = std::move(handler); }

    void BeginReset() { beginResetModel(); }
    void EndReset() { endResetModel(); }
    void BeginAppend(std::size_t first, std::size_t last) { beginInsertRows({}, int(first), int(last)); }
    void EndAppend() { endInsertRows(); }
    void BeginReorder();
    void EndReorder();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction; }
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

private:
    QIcon IconOf(const FileTableEntry& entry) const;

    const FileTableSide m_side;
    const FileTableSortProxy& m_rows;
    std::function<void(FileTableSide)> m_dropped;
    // Model rows of the persistent indexes while the rows move.
    QModelIndexList m_persistent;
    std::vector<std::size_t> m_persistentRows;
    mutable QHash<QString, QIcon> m_icons;
};

} // namespace rdgui
