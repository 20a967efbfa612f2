#include "media/audio/CEncodedAudioData.h"

#include "core/BCommand.h"

#include <algorithm>
#include <cstring>

namespace rdmultimedia {

namespace {

constexpr size_t kBlockCountBytes = 2;
constexpr size_t kBlockLengthBytes = 2;

void WriteBlockU16(uint8_t* at, uint32_t value)
{
    at[0] = uint8_t(value);
    at[1] = uint8_t(value >> 8);
}

uint16_t ReadBlockU16(const uint8_t* at) { return uint16_t(at[0] | (at[1] << 8)); }

} // namespace

CEncodedAudioData::CEncodedAudioData()
{
    m_Block.reserve(kReservedBytes);
    m_Block.resize(kBlockCountBytes, 0);
}

CEncodedAudioData::CEncodedAudioData(const rdhelper::ByteArrayTuple& block)
{
    if (block.length >= kBlockCountBytes && block.data) {
        m_Block.assign(block.begin(), block.end());
        m_Count = ReadBlockU16(m_Block.data());
    }
}

bool CEncodedAudioData::Append(const std::shared_ptr<uint8_t[]>& bytes, uint32_t length)
{
    if (length > kMaxFrameLength || m_Count >= 0xFFFF || (length && !bytes))
        return false;
    const size_t at = m_Block.size();
    m_Block.resize(at + kBlockLengthBytes + length);
    WriteBlockU16(m_Block.data() + at, length);
    if (length)
        std::memcpy(m_Block.data() + at + kBlockLengthBytes, bytes.get(), length);
    ++m_Count;
    return true;
}

void CEncodedAudioData::WriteToCommand(rdhelper::BCommand& command, uint8_t paramId)
{
    WriteBlockU16(m_Block.data(), m_Count);
    command.SetParam(paramId, m_Block.data(), int32_t(m_Block.size()), true);
}

const uint8_t* CEncodedAudioData::GetNextFrame(uint16_t& length)
{
    length = 0;
    if (m_Count == 0 || m_Block.size() < m_ReadPosition + kBlockLengthBytes) {
        m_Count = 0;
        return nullptr;
    }
    const uint16_t announced = ReadBlockU16(m_Block.data() + m_ReadPosition);
    const size_t start = m_ReadPosition + kBlockLengthBytes;
    if (m_Block.size() - start < announced) {
        m_Count = 0;
        return nullptr;
    }
    m_ReadPosition = start + announced;
    --m_Count;
    length = announced;
    return m_Block.data() + start;
}

} // namespace rdmultimedia
