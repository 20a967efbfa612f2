#include "ui/files/FileTableSortProxy.h"

#include <algorithm>
#include <numeric>

namespace rdgui {

void FileTableSortProxy::Sort(const FileTableSortDescriptor& descriptor)
{
    m_descriptor = descriptor;
    std::stable_sort(m_order.begin(), m_order.end(), [this](std::size_t a, std::size_t b) { return Less(a, b); });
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
