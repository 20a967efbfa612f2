#include "ui/files/FileTableSortProxy.h"

#include <algorithm>
#include <cstdint>
#include <numeric>

namespace rdgui {

namespace {

// The sort key of a size or date: ".." first, then a missing value, then the values, all in one
// number, so that the sort compares numbers lying side by side and looks at the rows only on ties.
uint64_t NumberKey(const FileTableRow& row, FileTableColumn column, bool ascending)
{
    if (row.up)
        return 0;
    uint64_t key = 1;
    if (column == FileTableColumn::Size && row.entry.size)
        key = std::min<uint64_t>(*row.entry.size, UINT64_MAX - 2) + 2;
    else if (column == FileTableColumn::ModificationDate && row.entry.modificationDate)
        key = std::min<uint64_t>(uint64_t(*row.entry.modificationDate) ^ (uint64_t(1) << 63), UINT64_MAX - 2) + 2;
    return ascending ? key : UINT64_MAX - key + 1;
}

} // namespace

void FileTableSortProxy::Sort(const FileTableSortDescriptor& descriptor)
{
    m_descriptor = descriptor;
    const FileTableColumn column = descriptor.Column();
    if (column == FileTableColumn::Name || column == FileTableColumn::Type) {
        // The text keys side by side with the rows' numbers: ties alone reach the rows.
        struct Texted {
            const std::wstring* key;
            std::size_t row;
            bool up;
        };
        std::vector<Texted> texted(m_order.size());
        for (std::size_t i = 0; i < m_order.size(); ++i) {
            const FileTableRow& row = m_model.Row(m_order[i]);
            texted[i] = {column == FileTableColumn::Name ? &row.nameKey : &row.typeKey, m_order[i], row.up};
        }
        const bool ascending = descriptor.Ascending();
        std::stable_sort(texted.begin(), texted.end(), [this, ascending](const Texted& a, const Texted& b) {
            if (a.up || b.up)
                return a.up && !b.up;
            const int order = a.key->compare(*b.key);
            if (order != 0)
                return ascending ? order < 0 : order > 0;
            return Less(a.row, b.row);
        });
        for (std::size_t i = 0; i < texted.size(); ++i)
            m_order[i] = texted[i].row;
        return;
    }
    struct Keyed {
        uint64_t key;
        std::size_t row;
    };
    std::vector<Keyed> keyed(m_order.size());
    for (std::size_t i = 0; i < m_order.size(); ++i)
        keyed[i] = {NumberKey(m_model.Row(m_order[i]), column, descriptor.Ascending()), m_order[i]};
    std::stable_sort(keyed.begin(), keyed.end(), [this](const Keyed& a, const Keyed& b) {
        return a.key != b.key ? a.key < b.key : Less(a.row, b.row);
    });
    for (std::size_t i = 0; i < keyed.size(); ++i)
        m_order[i] = keyed[i].row;
}

void FileTableSortProxy::Reset()
{
    m_order.clear();
    TakeAppendedRows();
}

void FileTableSortProxy::TakeAppendedRows()
{
    const std::size_t shown = m_order.size();
    if (shown == m_model.Size())
        return;
    m_order.resize(m_model.Size());
    std::iota(m_order.begin() + std::ptrdiff_t(shown), m_order.end(), shown);
    std::stable_sort(m_order.begin() + std::ptrdiff_t(shown), m_order.end(),
                     [this](std::size_t a, std::size_t b) { return Less(a, b); });
}

bool FileTableSortProxy::IsSortedFrom(std::size_t first) const
{
    // A tie with the row before keeps the order of arrival, which is already this one.
    return first == 0 || first >= m_order.size() || !Less(m_order[first], m_order[first - 1]);
}

void FileTableSortProxy::MergeFrom(std::size_t first)
{
    if (first == 0 || first >= m_order.size())
        return;
    std::inplace_merge(m_order.begin(), m_order.begin() + std::ptrdiff_t(first), m_order.end(),
                       [this](std::size_t a, std::size_t b) { return Less(a, b); });
}

std::vector<std::size_t> FileTableSortProxy::ViewRows() const
{
    std::vector<std::size_t> rows(m_order.size());
    for (std::size_t row = 0; row < m_order.size(); ++row)
        rows[m_order[row]] = row;
    return rows;
}

} // namespace rdgui
