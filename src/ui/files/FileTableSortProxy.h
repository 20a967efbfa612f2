// The sorted view of a table's rows: row r of the view shows model row SourceRow(r). Rows added
// to the model are sorted on their own and merged into place, so a listing that arrives in
// batches costs a merge per batch rather than a sort of the whole table.
#pragma once

#include "ui/files/FileTableModel.h"
#include "ui/files/FileTableSortDescriptor.h"

#include <cstddef>
#include <vector>

namespace rdgui {

class FileTableSortProxy {
public:
    explicit FileTableSortProxy(const FileTableModel& model) : m_model(model) {}

    const FileTableSortDescriptor& Descriptor() const { return m_descriptor; }
    // Sorts all rows again by the descriptor (stable: equal rows keep their order of arrival).
    void Sort(const FileTableSortDescriptor& descriptor);
    // Takes the model's rows again after it was cleared or refilled.
    void Reset();
    // The rows the model gained since the last call, sorted among themselves, go after the rows
    // shown; MergeFrom then moves them into place unless IsSortedFrom says they are already.
    void TakeAppendedRows();
    bool IsSortedFrom(std::size_t first) const;
    void MergeFrom(std::size_t first);

    std::size_t RowCount() const { return m_order.size(); }
    std::size_t SourceRow(std::size_t row) const { return m_order[row]; }
    const FileTableEntry& Entry(std::size_t row) const { return m_model.Row(m_order[row]).entry; }
    // The view row of each model row.
    std::vector<std::size_t> ViewRows() const;

private:
    bool Less(std::size_t a, std::size_t b) const { return m_descriptor.Less(m_model.Row(a), m_model.Row(b)); }

    const FileTableModel& m_model;
    FileTableSortDescriptor m_descriptor;
    std::vector<std::size_t> m_order;
};

} // namespace rdgui
