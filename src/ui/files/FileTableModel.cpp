#include "ui/files/FileTableModel.h"

namespace rdgui {

void FileTableModel::Clear()
{
    m_rows.clear();
    m_cut = 0;
}

std::size_t FileTableModel::Append(std::vector<FileTableEntry>&& entries)
{
    const std::size_t room = kMaxRows - m_rows.size();
    const std::size_t taken = entries.size() < room ? entries.size() : room;
    for (std::size_t i = 0; i < taken; ++i)
        m_rows.emplace_back(std::move(entries[i]));
    m_cut += entries.size() - taken;
    return taken;
}

std::size_t FileTableModel::Append(FileTableEntry entry)
{
    if (m_rows.size() >= kMaxRows) {
        ++m_cut;
        return 0;
    }
    m_rows.emplace_back(std::move(entry));
    return 1;
}

} // namespace rdgui
