#include "transport/CmdStreamBuffer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace rdasiolib {

namespace {

// A framed batch of large commands is one block this large. The allocator would map it and unmap
// it again (or trim it off the top of the heap) for every batch, and each page written to it would
// fault; instead each thread keeps the last block released for its next buffer. Blocks are
// created, written and released on the I/O thread, so one per thread is enough.
constexpr std::size_t kKeptBlockFrom = 64 * 1024;
constexpr std::size_t kKeptBlockUpTo = 4 * 1024 * 1024;

// Plain values, so that a buffer released after the thread's end has begun (a static object's)
// finds them still there, and sees that nothing is kept any more.
thread_local uint8_t* t_Kept = nullptr;
thread_local std::size_t t_KeptSize = 0;
thread_local bool t_Ended = false;

// Frees the kept block when the thread ends.
struct KeptBlockOwner {
    ~KeptBlockOwner()
    {
        delete[] t_Kept;
        t_Kept = nullptr;
        t_KeptSize = 0;
        t_Ended = true;
    }
};

// A block of at least `size` bytes; its real size in `blockSize`.
std::unique_ptr<uint8_t[]> AcquireBlock(std::size_t size, std::size_t& blockSize)
{
    // A kept block serves a buffer that uses at least half of it.
    if (t_Kept && t_KeptSize >= size && t_KeptSize / 2 <= size) {
        blockSize = t_KeptSize;
        t_KeptSize = 0;
        return std::unique_ptr<uint8_t[]>(std::exchange(t_Kept, nullptr));
    }
    blockSize = size;
    return std::make_unique_for_overwrite<uint8_t[]>(size);
}

void ReleaseBlock(std::unique_ptr<uint8_t[]> storage, std::size_t blockSize)
{
    if (!storage || t_Ended || blockSize < kKeptBlockFrom || blockSize > kKeptBlockUpTo || blockSize <= t_KeptSize)
        return;
    static thread_local KeptBlockOwner owner;
    delete[] t_Kept;
    t_Kept = storage.release();
    t_KeptSize = blockSize;
}

} // namespace

CmdStreamBuffer::~CmdStreamBuffer() { ReleaseBlock(std::move(m_Storage), m_BlockSize); }

void CmdStreamBuffer::SetPositions(std::size_t begin, std::size_t end)
{
    char* base = Base();
    setg(base, base + begin, base + end);
    setp(base + end, base + m_Capacity);
}

void CmdStreamBuffer::Reserve(std::size_t count)
{
    const std::size_t readable = Size();
    const std::size_t begin = static_cast<std::size_t>(gptr() - eback());
    const std::size_t room = m_Capacity - (begin + readable);
    if (room >= count)
        return;
    if (m_Capacity - readable >= count) {
        // Reclaim what was consumed instead of growing.
        if (readable > 0)
            std::memmove(Base(), gptr(), readable);
        SetPositions(0, readable);
        return;
    }
    if (count > SIZE_MAX / 2 - readable)
        throw std::bad_alloc();
    const std::size_t capacity = std::max(readable + count, m_Capacity * 2);
    std::size_t blockSize = 0;
    auto storage = AcquireBlock(capacity, blockSize);
    if (readable > 0)
        std::memcpy(storage.get(), gptr(), readable);
    ReleaseBlock(std::exchange(m_Storage, std::move(storage)), std::exchange(m_BlockSize, blockSize));
    m_Capacity = capacity;
    SetPositions(0, readable);
}

uint8_t* CmdStreamBuffer::Prepare(std::size_t count)
{
    if (Size() == 0)
        SetPositions(0, 0);
    Reserve(count);
    // The put area is exactly the prepared room, so a commit cannot reach past it.
    setp(pptr(), pptr() + count);
    return reinterpret_cast<uint8_t*>(pptr());
}

void CmdStreamBuffer::Commit(std::size_t count)
{
    const std::size_t committed = std::min(count, static_cast<std::size_t>(epptr() - pptr()));
    char* end = pptr() + committed;
    setg(eback(), gptr(), end);
    setp(end, epptr());
}

void CmdStreamBuffer::Consume(std::size_t count)
{
    char* begin = gptr() + std::min(count, Size());
    setg(eback(), begin, pptr());
}

CmdStreamBuffer::int_type CmdStreamBuffer::overflow(int_type ch)
{
    if (traits_type::eq_int_type(ch, traits_type::eof()))
        return traits_type::not_eof(ch);
    Reserve(1);
    char* at = pptr();
    *at = traits_type::to_char_type(ch);
    // Appended bytes leave no prepared room behind them, so a later commit adds nothing unwritten.
    setp(at + 1, at + 1);
    return ch;
}

std::streamsize CmdStreamBuffer::xsputn(const char_type* bytes, std::streamsize count)
{
    if (count <= 0)
        return 0;
    const auto length = static_cast<std::size_t>(count);
    Reserve(length);
    std::memcpy(pptr(), bytes, length);
    char* end = pptr() + length;
    setp(end, end);
    return count;
}

CmdStreamBuffer::int_type CmdStreamBuffer::underflow()
{
    // Bytes appended since the last read are readable too.
    setg(eback(), gptr(), pptr());
    return gptr() < egptr() ? traits_type::to_int_type(*gptr()) : traits_type::eof();
}

std::streamsize CmdStreamBuffer::showmanyc()
{
    const std::size_t readable = Size();
    return readable > 0 ? static_cast<std::streamsize>(readable) : -1;
}

} // namespace rdasiolib
