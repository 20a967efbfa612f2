// The order of the file transfer window's tables: the chosen column in the chosen direction
// decides, the other columns (name, type, size, date, all ascending) break ties, and the ".."
// entry stays on top in either direction. Names and types compare without regard to case;
// a missing size or date sorts before any value. Folders are not grouped before files.
#pragma once

#include "ui/files/FileTableEntry.h"

#include <string>

namespace rdgui {

enum class FileTableColumn : int { Name = 0, Type = 1, Size = 2, ModificationDate = 3 };
inline constexpr int kFileTableColumnCount = 4;

// An entry with the case-folded forms of its name and type, made once when the row is added so
// that sorting compares plain strings.
struct FileTableRow {
    FileTableEntry entry;
    std::wstring nameKey;
    std::wstring typeKey;
    bool up = false;

    explicit FileTableRow(FileTableEntry value);
};

class FileTableSortDescriptor {
public:
    explicit FileTableSortDescriptor(FileTableColumn column = FileTableColumn::Name, bool ascending = true)
        : m_column(column), m_ascending(ascending)
    {
    }

    FileTableColumn Column() const { return m_column; }
    bool Ascending() const { return m_ascending; }

    // Negative, zero or positive as a sorts before, with or after b.
    int Compare(const FileTableRow& a, const FileTableRow& b) const;
    bool Less(const FileTableRow& a, const FileTableRow& b) const { return Compare(a, b) < 0; }

    static std::wstring FoldCase(const std::wstring& text);

private:
    FileTableColumn m_column;
    bool m_ascending;
};

} // namespace rdgui
