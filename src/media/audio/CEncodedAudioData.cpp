/*
 * Builds and walks blocks of counted, length-prefixed frames. AddFrame appends to m_Buffer and
 * only raises m_FrameCount; GetBuffer, which WriteToCommand uses, puts that count into the leading
 * two bytes, so it has to come after the last frame. Walking goes through m_Block, which points
 * either into m_Buffer or at bytes held by someone else. GetNextFrame checks each length against
 * m_BlockLength, and a block that breaks the layout is closed through EndWalk.
 */
#include "media/audio/CEncodedAudioData.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"

#include <boost/format.hpp>

#include <cstring>

namespace rdmultimedia {

namespace {

constexpr uint32_t kBlockCountBytes = 2;
constexpr uint32_t kBlockLengthBytes = 2;

// Low byte first: 300 (0x012C) is stored as 2C 01.
void WriteBlockU16(uint8_t* at, uint32_t value)
{
    at[0] = uint8_t(value);
    at[1] = uint8_t(value >> 8);
}

// The cast to 16 bits brings the sign back: bytes FF FF give -1, not 65535, which lets the callers
// notice negative counts and lengths.
int16_t ReadBlockS16(const uint8_t* at) { return int16_t(uint16_t(at[0] | (at[1] << 8))); }

// Blocks come from every partner; one limiter keeps a stream of bad ones from flooding the log.
rdhelper::LogRepeatLimiter& BlockLineLimiter()
{
    static rdhelper::LogRepeatLimiter limiter([] { return std::wstring(L"CEncodedAudioData"); });
    return limiter;
}

} // namespace

CEncodedAudioData::CEncodedAudioData()
{
    m_Buffer.reserve(kReservedBytes);
    // The count's two bytes come first, so frames start at offset 2; the reservation spares small
    // blocks from reallocating as frames are added.
    m_Buffer.resize(kBlockCountBytes, 0);
    m_Block = m_Buffer.data();
    m_BlockLength = kBlockCountBytes;
    m_ReadPosition = kBlockCountBytes;
}

CEncodedAudioData::CEncodedAudioData(const rdhelper::ByteArrayTuple& block)
    : CEncodedAudioData(block.data.get(), block.data ? block.length : 0)
{
}

CEncodedAudioData::CEncodedAudioData(const uint8_t* bytes, uint32_t length)
{
    // Leaves m_Buffer empty, and AddFrame refuses such an object.
    if (length == 0 || !bytes)
        return;
    m_Buffer.assign(bytes, bytes + length);
    Attach(m_Buffer.data(), length);
}

CEncodedAudioData::CEncodedAudioData(const CEncodedAudioData& other) { *this = other; }

CEncodedAudioData& CEncodedAudioData::operator=(const CEncodedAudioData& other)
{
    if (this == &other)
        return *this;
    // A block in the other object's buffer must be pointed at this copy's buffer instead, or the
    // walk would depend on the other's memory; an attached block keeps its pointer.
    const bool ownBlock = other.m_Block && other.m_Block == other.m_Buffer.data();
    m_Buffer = other.m_Buffer;
    m_FrameCount = other.m_FrameCount;
    m_ReadIndex = other.m_ReadIndex;
    m_Block = ownBlock ? m_Buffer.data() : other.m_Block;
    m_BlockLength = other.m_BlockLength;
    m_ReadPosition = other.m_ReadPosition;
    return *this;
}

bool CEncodedAudioData::AddFrame(const uint8_t* bytes, uint32_t length)
{
    if (length > kMaxFrameLength || m_FrameCount >= kMaxFrameCount || (length && !bytes) || m_Buffer.empty())
        return false;
    const size_t at = m_Buffer.size();
    // Adding 3 bytes to an empty block: at is 2, the length goes to offsets 2 and 3, the bytes to
    // 4 to 6, and the size becomes 7.
    m_Buffer.resize(at + kBlockLengthBytes + length);
    WriteBlockU16(m_Buffer.data() + at, length);
    if (length)
        std::memcpy(m_Buffer.data() + at + kBlockLengthBytes, bytes, length);
    ++m_FrameCount;
    // The buffer may have moved; a block being built is walked from its own bytes.
    m_Block = m_Buffer.data();
    m_BlockLength = uint32_t(m_Buffer.size());
    return true;
}

void CEncodedAudioData::Attach(const uint8_t* block, uint32_t length)
{
    m_Block = block;
    m_BlockLength = block ? length : 0;
    m_ReadPosition = kBlockCountBytes;
    if (m_BlockLength < kBlockCountBytes) {
        m_FrameCount = 0;
        // No bytes at all is an ordinary empty block and ends quietly; a single byte is logged.
        if (m_BlockLength != 0)
            EndWalk("a block shorter than its count");
        return;
    }
    m_FrameCount = ReadBlockS16(block);
    if (m_FrameCount < 0)
        EndWalk("a negative frame count");
}

void CEncodedAudioData::EndWalk(const char* why)
{
    // Kept for the log line, since both members are overwritten next.
    const int32_t read = m_ReadIndex;
    const int32_t stated = m_FrameCount;
    if (m_FrameCount < 0)
        m_FrameCount = 0;
    // Index equal to count is the ended state: with 5 frames stated and 2 read, the index jumps to
    // 5 and GetNextFrame returns null from then on.
    m_ReadIndex = m_FrameCount;
    if (rdhelper::GetLogLevel() <= rdhelper::LogLevel::Warning &&
        BlockLineLimiter().Admit(L"CEncodedAudioData: block ends early", rdhelper::LogLevel::Warning))
        rdhelper::Log(boost::wformat(L"CEncodedAudioData: block of %d bytes ends early (%s); %d of %d frames read") %
                          m_BlockLength % why % read % stated,
                      rdhelper::LogLevel::Warning);
}

// In a 7-byte block with one 3-byte frame, the position goes from 2 to 7. An empty frame returns a
// non-null pointer with length 0, so test the pointer, not the length, for the end. The pointer
// leads into the block itself; for the own buffer, a later AddFrame may move those bytes.
const uint8_t* CEncodedAudioData::GetNextFrame(uint16_t& length)
{
    length = 0;
    if (m_ReadIndex >= m_FrameCount)
        return nullptr;
    // The position may lie beyond the block: frames added after an attached block was walked
    // are walked in the own, shorter buffer.
    if (m_ReadPosition > m_BlockLength || m_BlockLength - m_ReadPosition < kBlockLengthBytes) {
        EndWalk("a length past the end");
        return nullptr;
    }
    const int16_t announced = ReadBlockS16(m_Block + m_ReadPosition);
    const uint32_t start = m_ReadPosition + kBlockLengthBytes;
    // The check above guarantees that start is at most m_BlockLength, so this unsigned subtraction
    // cannot wrap.
    if (announced < 0 || m_BlockLength - start < uint32_t(announced)) {
        EndWalk(announced < 0 ? "a negative frame length" : "a frame past the end");
        return nullptr;
    }
    m_ReadPosition = start + uint32_t(announced);
    ++m_ReadIndex;
    length = uint16_t(announced);
    return m_Block + start;
}

void CEncodedAudioData::WriteToCommand(rdhelper::BCommand& command, uint8_t paramId)
{
    const auto [length, bytes] = GetBuffer();
    command.SetParam(paramId, bytes, int32_t(length), true);
}

std::pair<uint32_t, const uint8_t*> CEncodedAudioData::GetBuffer()
{
    // Happens for an object made from no bytes or from one; the count written below needs two.
    if (m_Buffer.size() < kBlockCountBytes) {
        // A walk of the own bytes goes on in the grown buffer.
        const bool walkingOwn = m_Block && m_Block == m_Buffer.data();
        m_Buffer.resize(kBlockCountBytes, 0);
        if (walkingOwn || !m_Block)
            m_Block = m_Buffer.data();
    }
    WriteBlockU16(m_Buffer.data(), uint16_t(m_FrameCount));
    return {uint32_t(m_Buffer.size()), m_Buffer.data()};
}

} // namespace rdmultimedia
