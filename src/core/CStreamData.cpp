#include "core/CStreamData.h"

#include "core/CException.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "core/ZStream.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace rdhelper {

namespace {

void LogZlibResult(int result)
{
    switch (result) {
    case Z_BUF_ERROR:
        RD_LOG(LogLevel::Error, L"ZLib: inflate/deflate - no progress possible (not fatal)");
        break;
    case Z_MEM_ERROR:
        RD_LOG(LogLevel::Error, L"ZLib: inflate/deflate - not enough memory");
        break;
    case Z_STREAM_ERROR:
        RD_LOG(LogLevel::Error, L"ZLib: inflate/deflate - m_Stream state inconsistent");
        break;
    default:
        RD_LOG(LogLevel::Error, L"ZLib: inflate/deflate result = " + std::to_wstring(result));
        break;
    }
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

} // namespace

CStreamData::CStreamData(uint32_t mode, uint32_t levelSelector, uint32_t maxLength)
    : m_buffer(std::make_unique_for_overwrite<uint8_t[]>(InitialCapacity)),
      m_capacity(InitialCapacity),
      m_maxLength(maxLength),
      m_mode(mode),
      m_levelSelector(levelSelector)
{
    ResetCompression();
}

CStreamData::~CStreamData() = default;

bool CStreamData::Append(const void* data, uint32_t count, bool flush)
{
    std::lock_guard lock(m_mutex);
    return AppendHeld(data, count, flush);
}

bool CStreamData::AppendHeld(const void* data, uint32_t count, bool flush)
{
    if (m_error != ErrorNone)
        return false;
    if (data == nullptr)
        count = 0;
    const auto* bytes = static_cast<const uint8_t*>(data);
    switch (m_mode) {
    case ModePlain:
        return AppendPlain(bytes, count);
    case ModeDeflate:
    case ModeInflate:
        return AppendCoded(bytes, count, flush);
    default:
        return false;
    }
}

bool CStreamData::Flush()
{
    return Append(nullptr, 0, true);
}

bool CStreamData::AppendPlain(const uint8_t* data, uint32_t count)
{
    if (count == 0)
        return true;
    if (uint64_t(m_length) + count > m_maxLength)
        return Fail(ErrorLimitExceeded);
    MakeRoom(count);
    std::memcpy(m_buffer.get() + m_readOffset + m_length, data, count);
    m_length += count;
    return true;
}

// zlib writes straight behind the held bytes; the loop grows the array while zlib has input left
// or has filled the space it was given.
bool CStreamData::AppendCoded(const uint8_t* data, uint32_t count, bool flush)
{
    if (count == 0 && !flush)
        return true;
    const bool deflating = m_mode == ModeDeflate;
    z_stream& z = m_stream->Stream();
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = count;
    if (!MakeRoom(std::max<uint32_t>(count, 1)))
        return Fail(ErrorLimitExceeded);
    for (;;) {
        const uint32_t space = WritableBytes();
        z.next_out = m_buffer.get() + m_readOffset + m_length;
        z.avail_out = space;
        const int result =
            deflating ? deflate(&z, flush ? Z_SYNC_FLUSH : Z_NO_FLUSH) : inflate(&z, Z_SYNC_FLUSH);
        const uint32_t produced = space - z.avail_out;
        if (result == Z_STREAM_END)
            m_length += produced; // checked by the trailer: keep it, but the stream takes no more
        if (result != Z_OK) {
            LogZlibResult(result);
            return result == Z_BUF_ERROR ? true : Fail(result);
        }
        m_length += produced;

        uint64_t wanted = 0;
        if (z.avail_in != 0) {
            wanted = std::max<uint32_t>(z.avail_in, CodingStep);
        } else if (z.avail_out == 0 && flush) {
            wanted = CodingStep;
        } else {
            if (deflating && flush)
                static_cast<ZStreamDeflate&>(*m_stream).BlockFlushed();
            return true;
        }
        if (!MakeRoom(wanted))
            return Fail(ErrorLimitExceeded);
    }
}

// Ensures room for min(wanted, what the cap still allows) bytes behind the held ones; false when
// the cap allows nothing more.
bool CStreamData::MakeRoom(uint64_t wanted)
{
    const uint64_t allowed = m_maxLength > m_length ? m_maxLength - m_length : 0;
    if (allowed == 0)
        return false;
    const uint64_t n = std::min(wanted, allowed);
    if (m_length == 0)
        m_readOffset = 0; // free to do, and gives zlib the whole array
    if (uint64_t(m_readOffset) + m_length + n <= m_capacity)
        return true;
    if (uint64_t(m_length) + n <= m_capacity) {
        std::memmove(m_buffer.get(), m_buffer.get() + m_readOffset, m_length);
        m_readOffset = 0;
        return true;
    }
    const uint64_t limit = std::max<uint64_t>(m_maxLength, InitialCapacity);
    const auto capacity = static_cast<uint32_t>(std::min((m_length + n) * 3 / 2, limit));
    auto grown = std::make_unique_for_overwrite<uint8_t[]>(capacity);
    std::memcpy(grown.get(), m_buffer.get() + m_readOffset, m_length);
    m_buffer = std::move(grown);
    m_capacity = capacity;
    m_readOffset = 0;
    return true;
}

uint32_t CStreamData::WritableBytes() const
{
    const uint32_t tail = m_capacity - m_readOffset - m_length;
    return std::min(tail, m_maxLength > m_length ? m_maxLength - m_length : 0u);
}

bool CStreamData::Fail(int32_t error)
{
    m_error = error;
    return false;
}

bool CStreamData::Read(void* destination, uint32_t count)
{
    std::lock_guard lock(m_mutex);
    return ReadHeld(destination, count);
}

bool CStreamData::ReadHeld(void* destination, uint32_t count)
{
    if (!PeekHeld(destination, count))
        return false;
    m_readOffset += count;
    m_length -= count;
    return true;
}

bool CStreamData::Peek(void* destination, uint32_t count)
{
    std::lock_guard lock(m_mutex);
    return PeekHeld(destination, count);
}

bool CStreamData::PeekHeld(void* destination, uint32_t count) const
{
    if (count > m_length)
        return false;
    if (count != 0)
        std::memcpy(destination, m_buffer.get() + m_readOffset, count);
    return true;
}

bool CStreamData::Skip(uint32_t count)
{
    std::lock_guard lock(m_mutex);
    if (count == 0 || count > m_length)
        return false;
    m_readOffset += count;
    m_length -= count;
    return true;
}

uint32_t CStreamData::GetLength() const
{
    std::lock_guard lock(m_mutex);
    return m_length;
}

bool CStreamData::IsEmpty() const
{
    return GetLength() == 0;
}

uint32_t CStreamData::GetCapacity() const
{
    std::lock_guard lock(m_mutex);
    return m_capacity;
}

int32_t CStreamData::GetError() const
{
    std::lock_guard lock(m_mutex);
    return m_error;
}

void CStreamData::Clear()
{
    std::lock_guard lock(m_mutex);
    m_length = 0;
}

void CStreamData::ReleaseSpareRoom()
{
    std::lock_guard lock(m_mutex);
    ReleaseSpareRoomHeld();
}

void CStreamData::ReleaseSpareRoomHeld()
{
    if (m_length != 0 || m_capacity <= InitialCapacity)
        return;
    m_buffer = std::make_unique_for_overwrite<uint8_t[]>(InitialCapacity);
    m_capacity = InitialCapacity;
    m_readOffset = 0;
}

void CStreamData::SetCompressionLevel(uint32_t levelSelector)
{
    std::lock_guard lock(m_mutex);
    m_levelSelector = levelSelector;
}

void CStreamData::ResetCompression()
{
    std::lock_guard lock(m_mutex);
    ResetCompressionHeld();
}

void CStreamData::ResetCompressionHeld()
{
    if (m_length != 0) {
        RD_LOG(LogLevel::Warning,
               L"CStreamData::ResetCompression(): stream was not empty. OK on Presenter change.");
        m_length = 0;
    }
    m_error = ErrorNone;
    if (m_mode == ModeInflate)
        m_stream = std::make_shared<ZStreamInflate>();
    else if (m_mode == ModeDeflate)
        m_stream = std::make_shared<ZStreamDeflate>(m_levelSelector);
}

void CStreamData::ReadDataFromFile(const std::wstring& path)
{
    std::lock_guard lock(m_mutex);
    const std::string utf8Path = WStringToUtf8(path);
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(utf8Path.c_str(), "rb"));
    if (!file) {
        const int error = errno;
        throw CException("ReadDataFromFile(): failed to open '" + utf8Path + "' with error " +
                         std::to_string(error));
    }
    uint8_t piece[FilePieceSize];
    bool stored = true;
    while (stored && !std::ferror(file.get()) && !std::feof(file.get())) {
        const size_t got = std::fread(piece, 1, sizeof piece, file.get());
        stored = AppendHeld(piece, static_cast<uint32_t>(got), false);
    }
    file.reset();
    if (stored && m_length == 0)
        throw CException("ReadDataFromFile(): empty file");
    if (!stored || !AppendHeld(nullptr, 0, true))
        throw CException("ReadDataFromFile(): could not store '" + utf8Path + "', error " +
                         std::to_string(m_error));
}

} // namespace rdhelper
