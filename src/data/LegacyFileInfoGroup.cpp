#include "data/LegacyFileInfoGroup.h"

#include "core/TextConversion.h"

namespace rddatatransceiver {

void LegacyFileInfoGroup::Add(const LegacyFileInfo& record)
{
    Add(LegacyFileInfo(record));
}

void LegacyFileInfoGroup::Add(LegacyFileInfo&& record)
{
    m_hasDirectory = m_hasDirectory || record.IsDirectory();
    m_records.push_back(std::move(record));
    m_position = 0;
}

bool LegacyFileInfoGroup::ForEach(const Visitor& visit) const
{
    const uint32_t count = Size();
    for (uint32_t i = 0; i < count; ++i)
        if (!visit(m_records[i], count - i))
            return false;
    return true;
}

uint64_t LegacyFileInfoGroup::NameBytes() const
{
    uint64_t bytes = 0;
    for (const LegacyFileInfo& record : m_records)
        bytes += (rdhelper::WStringToUtf16(record.GetName()).size() + 1) * 2;
    return bytes;
}

} // namespace rddatatransceiver
