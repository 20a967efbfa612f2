#include "core/BCommandParamReader.h"

namespace rdhelper {

bool BCommandParamReader::TryGetBuffer(uint8_t id, ByteArrayTuple& out) const
{
    ByteArrayTuple bytes = m_command->GetParam(id);
    if (bytes.length == 0)
        return false;
    out = std::move(bytes);
    return true;
}

bool BCommandParamReader::TryGetBool(uint8_t id, bool& out) const
{
    const auto read = m_command->GetParamBool(id);
    if (read.length == 0)
        return false;
    out = read.value;
    return true;
}

bool BCommandParamReader::TryGetU32(uint8_t id, uint32_t& out) const
{
    const auto read = m_command->GetParamU32(id);
    if (read.length == 0)
        return false;
    out = read.value;
    return true;
}

bool BCommandParamReader::TryGetU32(uint8_t id, int32_t& out) const
{
    const auto read = m_command->GetParamInt32(id);
    if (read.length == 0)
        return false;
    out = read.value;
    return true;
}

bool BCommandParamReader::TryGetString(uint8_t id, std::wstring& out) const
{
    auto read = m_command->GetParamString(id);
    if (read.value.empty())
        return false;
    out = std::move(read.value);
    return true;
}

} // namespace rdhelper
