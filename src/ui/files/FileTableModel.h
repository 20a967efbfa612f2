// The rows of one table of the file transfer window, in the order they arrived. A table holds at
// most kMaxRows rows: a folder with more entries shows the first ones and counts the rest, so that
// a huge listing cannot exhaust memory or stall the window.
#pragma once

#include "ui/files/FileTableSortDescriptor.h"

#include <cstddef>
#include <vector>

namespace rdgui {

class FileTableModel {
public:
    static constexpr std::size_t kMaxRows = 100000;

    void Clear();
    // Adds the entries that still fit and counts the others as cut; returns how many were added.
    std::size_t Append(std::vector<FileTableEntry>&& entries);
    std::size_t Append(FileTableEntry entry);

    std::size_t Size() const { return m_rows.size(); }
    const FileTableRow& Row(std::size_t index) const { return m_rows[index]; }
    // Entries of the current listing that were left out.
    std::size_t CutCount() const { return m_cut; }

private:
    std::vector<FileTableRow> m_rows;
    std::size_t m_cut = 0;
};

} // namespace rdgui
