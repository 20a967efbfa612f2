#include "ui/files/FileTableSortDescriptor.h"

#include <cwctype>

namespace rdgui {

FileTableRow::FileTableRow(FileTableEntry value)
    : entry(std::move(value)),
      nameKey(FileTableSortDescriptor::FoldCase(entry.name)),
      typeKey(FileTableSortDescriptor::FoldCase(entry.type)),
      up(entry.IsNavigateUpwardsEntry())
{
}

std::wstring FileTableSortDescriptor::FoldCase(const std::wstring& text)
{
    std::wstring folded = text;
    for (wchar_t& c : folded) {
        if (c >= L'A' && c <= L'Z')
            c = wchar_t(c + (L'a' - L'A'));
        else if (c >= 0x80)
            c = wchar_t(std::towlower(std::wint_t(c)));
    }
    return folded;
}

namespace {

template <class T>
int Three(const T& a, const T& b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Nothing sorts before a value, as a nil property does.
template <class T>
int CompareOptional(const std::optional<T>& a, const std::optional<T>& b)
{
    if (a.has_value() != b.has_value())
        return a.has_value() ? 1 : -1;
    return a ? Three(*a, *b) : 0;
}

int CompareColumn(FileTableColumn column, const FileTableRow& a, const FileTableRow& b)
{
    switch (column) {
    case FileTableColumn::Name:
        return a.nameKey.compare(b.nameKey);
    case FileTableColumn::Type:
        return a.typeKey.compare(b.typeKey);
    case FileTableColumn::Size:
        return CompareOptional(a.entry.size, b.entry.size);
    case FileTableColumn::ModificationDate:
        return CompareOptional(a.entry.modificationDate, b.entry.modificationDate);
    }
    return 0;
}

} // namespace

int FileTableSortDescriptor::Compare(const FileTableRow& a, const FileTableRow& b) const
{
    const bool upA = a.up;
    const bool upB = b.up;
    if (upA || upB)
        return upA == upB ? 0 : (upA ? -1 : 1);
    if (const int first = CompareColumn(m_column, a, b); first != 0)
        return m_ascending ? first : -first;
    for (const FileTableColumn column : {FileTableColumn::Name, FileTableColumn::Type, FileTableColumn::Size,
                                         FileTableColumn::ModificationDate}) {
        if (column == m_column)
            continue;
        if (const int next = CompareColumn(column, a, b); next != 0)
            return next;
    }
    return 0;
}

} // namespace rdgui
