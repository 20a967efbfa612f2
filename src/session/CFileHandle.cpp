#include "session/CFileHandle.h"

#include "core/Logging.h"

#include <boost/format.hpp>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace rdclientbase {

namespace {

#if defined(__x86_64__)
// The CRC by carry-less multiplication: four 16-byte lanes are folded forward over each 64 bytes,
// then into one lane, then over the remaining 16-byte blocks. Folding keeps the remainder modulo
// the polynomial, so the last lane holds the CRC of the input as if it were the message's last
// 16 bytes after a zero state, which zlib finishes. Constants are x^(n) mod P, bit-reflected, for
// the fold distances of 512 + 32 and 512 - 32 bits (by four) and 128 + 32 and 128 - 32 (by one).
constexpr uint64_t kFold4Low = 0x154442bd4;
constexpr uint64_t kFold4High = 0x1c6e41596;
constexpr uint64_t kFold1Low = 0x1751997d0;
constexpr uint64_t kFold1High = 0x0ccaa009e;
constexpr std::size_t kFoldMinimum = 64;

__attribute__((target("pclmul,sse2"))) inline __m128i Fold(__m128i lane, __m128i constants, __m128i next)
{
    const __m128i low = _mm_clmulepi64_si128(lane, constants, 0x00);
    const __m128i high = _mm_clmulepi64_si128(lane, constants, 0x11);
    return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

__attribute__((target("pclmul,sse2"))) uint32_t FoldedCrc(uint32_t crc, const uint8_t* data, std::size_t size)
{
    const auto load = [](const uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
    // zlib's value is the inverted state; the state enters as the first four bytes' partner.
    __m128i x0 = _mm_xor_si128(load(data), _mm_cvtsi32_si128(int(~crc)));
    __m128i x1 = load(data + 16);
    __m128i x2 = load(data + 32);
    __m128i x3 = load(data + 48);
    data += 64;
    size -= 64;
    const __m128i by4 = _mm_set_epi64x(int64_t(kFold4High), int64_t(kFold4Low));
    for (; size >= 64; data += 64, size -= 64) {
        x0 = Fold(x0, by4, load(data));
        x1 = Fold(x1, by4, load(data + 16));
        x2 = Fold(x2, by4, load(data + 32));
        x3 = Fold(x3, by4, load(data + 48));
    }
    const __m128i by1 = _mm_set_epi64x(int64_t(kFold1High), int64_t(kFold1Low));
    __m128i x = Fold(x0, by1, x1);
    x = Fold(x, by1, x2);
    x = Fold(x, by1, x3);
    for (; size >= 16; data += 16, size -= 16)
        x = Fold(x, by1, load(data));
    alignas(16) uint8_t lane[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(lane), x);
    // The lane after a zero state: zlib starts from the inverted value it is given.
    uLong result = ::crc32(0xFFFFFFFFul, lane, sizeof lane);
    return uint32_t(::crc32(result, data, uInt(size)));
}

bool HasCarrylessMultiply()
{
    // The processor's features may not be read yet when a static constructor is the first to sum.
    static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2"));
    return has;
}
#endif

} // namespace

uint32_t CFileHandle::UpdateCrc32(uint32_t crc, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
#if defined(__x86_64__)
    if (size >= kFoldMinimum && HasCarrylessMultiply())
        return FoldedCrc(crc, bytes, size);
#endif
    uLong result = crc;
    // zlib takes at most 4 GiB at a time.
    while (size > 0) {
        const auto piece = uInt(std::min<std::size_t>(size, 1u << 30));
        result = ::crc32(result, bytes, piece);
        bytes += piece;
        size -= piece;
    }
    return uint32_t(result);
}

CFileHandle::~CFileHandle() { Close(); }

bool CFileHandle::Open(const std::string& path, std::ios_base::openmode mode)
{
    Close();
    // Only plain files: opening a pipe waits for a writer, a device reads without end. A path
    // that does not exist yet may still be made by a write mode.
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
        return false;
    if (!m_buffer.open(path, mode))
        return false;
    m_path = path;
    return true;
}

void CFileHandle::Close()
{
    if (m_buffer.is_open())
        m_buffer.close();
    m_path.clear();
    m_position = 0;
    m_wholeCrcLength = -1;
}

int64_t CFileHandle::Read(void* buffer, int64_t count)
{
    if (count <= 0 || !IsOpen())
        return 0;
    const int64_t read = m_buffer.sgetn(static_cast<char*>(buffer), count);
    m_position += read;
    return read;
}

int64_t CFileHandle::Write(const void* buffer, int64_t count)
{
    if (count < 0 || !IsOpen())
        return -1;
    m_wholeCrcLength = -1;
    const int64_t written = m_buffer.sputn(static_cast<const char*>(buffer), count);
    m_position += written;
    if (m_buffer.pubsync() != 0)
        return -1;
    return written;
}

int64_t CFileHandle::Seek(int64_t offset, SeekOrigin origin)
{
    std::ios_base::seekdir dir = std::ios_base::beg;
    if (origin == Current)
        dir = std::ios_base::cur;
    else if (origin == End)
        dir = std::ios_base::end;
    m_position = m_buffer.pubseekoff(offset, dir, std::ios_base::in | std::ios_base::out);
    return m_position;
}

int64_t CFileHandle::GetLength()
{
    const int64_t length = m_buffer.pubseekoff(0, std::ios_base::end, std::ios_base::in | std::ios_base::out);
    m_buffer.pubseekpos(m_position, std::ios_base::in | std::ios_base::out);
    return length;
}

int64_t CFileHandle::StreamPosition()
{
    return m_buffer.pubseekoff(0, std::ios_base::cur, std::ios_base::in | std::ios_base::out);
}

uint32_t CFileHandle::CRC32(uint64_t length)
{
    const int64_t remembered = m_position;
    m_position = StreamPosition();
    if (m_position < 0) {
        m_position = remembered;
        return 0;
    }
    const int64_t end = GetLength();
    if (length == 0) {
        // The rest of the file, not its whole length: from a later position that would ask for
        // more than there is.
        length = end > m_position ? uint64_t(end - m_position) : 0;
    }
    const bool whole = m_position == 0 && end >= 0 && length == uint64_t(end);
    uint32_t crc = 0;
    if (whole && m_wholeCrcLength == end) {
        crc = m_wholeCrc;
    } else {
        crc = SumFromPosition(length);
        if (whole && m_position == end) {
            m_wholeCrc = crc;
            m_wholeCrcLength = end;
        }
    }

    m_position = m_buffer.pubseekpos(remembered, std::ios_base::in | std::ios_base::out);
    return crc;
}

uint32_t CFileHandle::SumFromPosition(uint64_t length)
{
    const auto chunk = std::make_unique<char[]>(kCrcChunkSize);
    uint32_t crc = 0;
    while (length > 0) {
        const int64_t asked = int64_t(std::min<uint64_t>(length, kCrcChunkSize));
        const int64_t read = Read(chunk.get(), asked);
        // What was read counts even when the file ends early, so the CRC is that of what was read.
        if (read > 0)
            crc = UpdateCrc32(crc, chunk.get(), std::size_t(read));
        if (read < asked) {
            RD_LOG(rdhelper::LogLevel::Error,
                   boost::wformat(L"CRC32(): trying to read %1% bytes, but only %2% read") % asked % read);
            break;
        }
        length -= uint64_t(read);
    }
    return crc;
}

} // namespace rdclientbase
