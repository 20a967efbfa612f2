/*
 * Presents the sorted rows of a file table to Qt's views without keeping a copy of them. Cells are
 * read from the row proxy on demand, so whoever changes the proxy must wrap the change in the
 * matching Begin and End calls. A reorder carries the views' selection along by remembering source
 * rows, which sorting does not alter. Drags carry just the number of the table's side, and a drop
 * passes that side to the handler.
 */
#include "ui/qt/files/QtFileTableModel.h"

#include "ui/files/FileTableEntry.h"
#include "ui/kit/RDFoundation.h"
#include "ui/qt/kit/QtStringConversion.h"
#include "ui/qt/kit/ThemeIcons.h"

#include <QDateTime>
#include <QLocale>
#include <QMimeData>
#include <QMimeDatabase>

namespace rdgui {

QtFileTableModel::QtFileTableModel(FileTableSide side, const FileTableSortProxy& rows, QObject* parent)
    : QAbstractTableModel(parent), m_side(side), m_rows(rows)
{
}

// Call it before the proxy is sorted anew: the source rows must be looked up in the old order. The
// signal comes first because views may create further persistent indexes in answer to it, and
// those have to be in the list too.
void QtFileTableModel::BeginReorder()
{
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    m_persistent = persistentIndexList();
    m_persistentRows.clear();
    for (const QModelIndex& index : m_persistent)
        m_persistentRows.push_back(m_rows.SourceRow(std::size_t(index.row())));
}

void QtFileTableModel::EndReorder()
{
    if (!m_persistent.isEmpty()) {
        // ViewRows is indexed by source row and gives the new view row. An index that stood at
        // view row 0 on source row 4 moves to row 2 if the entry at position 4 is now 2; its
        // column stays.
        const std::vector<std::size_t> viewRows = m_rows.ViewRows();
        QModelIndexList moved;
        for (int i = 0; i < m_persistent.size(); ++i)
            moved.push_back(index(int(viewRows[m_persistentRows[std::size_t(i)]]), m_persistent[i].column()));
        changePersistentIndexList(m_persistent, moved);
    }
    m_persistent.clear();
    m_persistentRows.clear();
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

int QtFileTableModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: rows have no children, so any valid parent has none.
    return parent.isValid() ? 0 : int(m_rows.RowCount());
}

int QtFileTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kFileTableColumnCount;
}

QIcon QtFileTableModel::IconOf(const FileTableEntry& entry) const
{
    // By kind and extension, not by path: a listing of many files asks the disk nothing more.
    QString key;
    const char* themeName = nullptr;
    if (entry.root || entry.type == FileTableEntry::kTypeRoot) {
        key = QStringLiteral(":root");
        themeName = "drive-harddisk";
    } else if (entry.type == FileTableEntry::kTypeSpecialFolder) {
        key = QStringLiteral(":home");
        themeName = "user-home";
    } else if (entry.directory || entry.icon.kind == FileIcon::OfFolder) {
        key = QStringLiteral(":folder");
        themeName = "folder";
    } else {
        const QString name = stringWithWString(entry.name);
        // "Photo.JPG" gives "jpg" and "a.tar.gz" gives "gz". A name with no dot, or with its only
        // dot in front like ".profile", gives the empty key, and all such files share one icon.
        const int dot = name.lastIndexOf(QLatin1Char('.'));
        key = dot > 0 ? name.mid(dot + 1).toLower() : QString();
    }
    // Each key is resolved once and then served from the cache, which is mutable because data() is
    // const.
    if (const auto found = m_icons.constFind(key); found != m_icons.constEnd())
        return *found;
    QIcon icon;
    if (themeName) {
        icon = ThemeIcon(themeName);
    } else {
        // The made-up name "file.jpg" is enough, as matching by extension never opens a file. The
        // icon falls back from the exact type to its generic one, then to the plain text icon.
        const QMimeType type = QMimeDatabase().mimeTypeForFile(QStringLiteral("file.") + key, QMimeDatabase::MatchExtension);
        icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
        if (icon.isNull())
            icon = ThemeIcon("text-x-generic");
    }
    m_icons.insert(key, icon);
    return icon;
}

QVariant QtFileTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || std::size_t(index.row()) >= m_rows.RowCount())
        return {};
    const FileTableEntry& entry = m_rows.Entry(std::size_t(index.row()));
    const auto column = FileTableColumn(index.column());
    if (role == Qt::DecorationRole && column == FileTableColumn::Name)
        return IconOf(entry);
    if (role == Qt::TextAlignmentRole && column == FileTableColumn::Size)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    QString text;
    switch (column) {
    case FileTableColumn::Name:
        text = stringWithWString(FileTableEntry::OneLine(entry.name));
        break;
    case FileTableColumn::Type:
        text = stringWithWString(FileTableEntry::OneLine(entry.type));
        break;
    case FileTableColumn::Size:
        // An entry without a size shows an empty cell, not a zero; the date below is handled
        // alike.
        if (entry.size)
            text = QLocale().formattedDataSize(qint64(*entry.size));
        break;
    case FileTableColumn::ModificationDate:
        if (entry.modificationDate)
            text = QLocale().toString(QDateTime::fromSecsSinceEpoch(*entry.modificationDate), QLocale::ShortFormat);
        break;
    }
    return role == Qt::ToolTipRole ? QVariant(PlainTextToolTip(text)) : QVariant(text);
}

QVariant QtFileTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // Indexed by section, so the order must follow the columns and there must be one key for each.
    static const wchar_t* const keys[] = {L"IDS_FT_COLUMN_NAME", L"IDS_FT_COLUMN_TYPE", L"IDS_FT_COLUMN_SIZE",
                                          L"IDS_FT_COLUMN_DATE"};
    return section >= 0 && section < kFileTableColumnCount ? stringWithWString(TLC(keys[section])) : QVariant();
}

Qt::ItemFlags QtFileTableModel::flags(const QModelIndex& index) const
{
    // The invalid index accepts drops as well, so that the space below the rows and an empty table
    // are targets too.
    const Qt::ItemFlags base = Qt::ItemIsDropEnabled;
    if (!index.isValid())
        return base;
    return base | Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

QStringList QtFileTableModel::mimeTypes() const { return {QString::fromLatin1(kMimeType)}; }

// The dragged rows are not in the data, so the receiver learns only which side they came from.
// Without indexes there is no data and no drag.
QMimeData* QtFileTableModel::mimeData(const QModelIndexList& indexes) const
{
    if (indexes.isEmpty())
        return nullptr;
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(kMimeType), QByteArray::number(int(m_side)));
    return data;
}

bool QtFileTableModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int, int, const QModelIndex&) const
{
    // Only rows of the other table: a drop on the same table would copy a folder into itself.
    return data && data->hasFormat(QString::fromLatin1(kMimeType)) &&
           data->data(QString::fromLatin1(kMimeType)).toInt() != int(m_side);
}

// Row, column and parent play no part: the whole table is one target. The result is false even
// after the handler has run, so it does not tell whether the drop was taken.
bool QtFileTableModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                    const QModelIndex& parent)
{
    if (!canDropMimeData(data, action, row, column, parent))
        return false;
    if (m_dropped)
        m_dropped(FileTableSide(data->data(QString::fromLatin1(kMimeType)).toInt()));
    // Nothing of the source table is removed.
    return false;
}

} // namespace rdgui
