// The byte form of a command record and its writers and readers.
#include "core/BCommand.h"

#include "core/CException.h"
#include "core/CStreamData.h"
#include "core/LittleEndian.h"
#include "core/Logging.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <streambuf>

namespace rdhelper {

namespace {

constexpr const char* NotEnoughData = "not enough data";
// Tails of foreign input are shown as hex, and only at debug level, cut to this many bytes.
constexpr uint32_t MaxTailDump = 1024;
// Serialize places a parameter of this many bytes or more at its source's offset within a cache
// line: the C library copies that long by whole lines.
constexpr uint32_t AlignedCopyLength = 4096;

std::wstring TailDump(const uint8_t* tail, uint32_t length)
{
    if (GetLogLevel() > LogLevel::Debug)
        return L"(" + std::to_wstring(length) + L" bytes)";
    static const wchar_t digits[] = L"0123456789abcdef";
    const uint32_t shown = std::min(length, MaxTailDump);
    std::wstring dump;
    dump.reserve(shown * 3 + 3);
    for (uint32_t i = 0; i < shown; ++i) {
        if (i)
            dump += L' ';
        dump += digits[tail[i] >> 4];
        dump += digits[tail[i] & 15];
    }
    if (shown < length)
        dump += L" ...";
    return dump;
}

} // namespace

uint64_t BCommand::GetSerializedSize64() const
{
    return HeaderSize + uint64_t(EntryHeaderSize) * m_params.size() + m_paramBytes;
}

uint32_t BCommand::GetSerializedSize() const
{
    const uint64_t size = GetSerializedSize64();
    if (size > std::numeric_limits<uint32_t>::max())
        throw CException("BCommand: serialized size does not fit 32 bits");
    return uint32_t(size);
}

// The one count byte cannot express 256 parameters; a parameter without bytes cannot be written.
uint32_t BCommand::CheckedSerializedSize() const
{
    if (m_params.size() > MaxParamCount)
        throw CException("BCommand::Serialize: too many parameters (" + std::to_string(m_params.size()) + ")");
    uint64_t size = HeaderSize;
    for (const Param& param : m_params) {
        if (param.length != 0 && !BytesOf(param)) {
            RD_LOG(LogLevel::Critical,
                   boost::wformat(L"CRASH in BCommand::Serialize: inbuf = NULL with param.len = %1%, "
                                  L"paramID = %2%, m_CommandType = %3%")
                       % param.length % unsigned(param.id) % unsigned(m_type));
            throw CException("BCommand::Serialize: parameter without bytes");
        }
        size += EntryHeaderSize + uint64_t(param.length);
    }
    if (size > std::numeric_limits<uint32_t>::max())
        throw CException("BCommand: serialized size does not fit 32 bits");
    return uint32_t(size);
}

uint32_t BCommand::GetWritableSize() const
{
    return CheckedSerializedSize();
}

void BCommand::SerializeInto(uint8_t* out) const
{
    *out++ = m_type;
    *out++ = uint8_t(m_params.size());
    for (const Param& param : m_params) {
        *out++ = param.id;
        WriteLittleEndian(out, param.length);
        out += 4;
        if (param.length) {
            std::memcpy(out, BytesOf(param), param.length);
            out += param.length;
        }
    }
}

// A long copy whose destination sits at another offset within a cache line than its source runs
// about a tenth slower (a 32 KB package: some 60 ns of the command's fixed cost). The buffer of a
// command with a long parameter therefore starts where that parameter's bytes land at their
// source's offset; the tuple points into the allocation, which is a line longer.
ByteArrayTuple BCommand::Serialize() const
{
    const uint32_t size = CheckedSerializedSize();
    const Param* longest = nullptr;
    uint32_t at = HeaderSize;
    uint32_t longestAt = 0;
    for (const Param& param : m_params) {
        at += EntryHeaderSize;
        if (!longest || param.length > longest->length) {
            longest = &param;
            longestAt = at;
        }
        at += param.length;
    }
    if (!longest || longest->length < AlignedCopyLength) {
        auto bytes = std::make_shared_for_overwrite<uint8_t[]>(size);
        SerializeInto(bytes.get());
        return {size, std::move(bytes)};
    }
    constexpr uint32_t line = 64;
    auto bytes = std::make_shared_for_overwrite<uint8_t[]>(size_t(size) + line - 1);
    const auto source = reinterpret_cast<uintptr_t>(BytesOf(*longest));
    const auto base = reinterpret_cast<uintptr_t>(bytes.get()) + longestAt;
    const uint32_t shift = uint32_t((source - base) % line);
    uint8_t* const out = bytes.get() + shift;
    SerializeInto(out);
    return {size, std::shared_ptr<uint8_t[]>(std::move(bytes), out)};
}

void BCommand::SerializeToStream(std::streambuf& out) const
{
    CheckedSerializedSize();
    auto put = [&out](const void* bytes, std::streamsize length) {
        if (length != 0 && out.sputn(static_cast<const char*>(bytes), length) != length)
            throw CException("BCommand::SerializeToStream: write failed");
    };
    // Headers and short values gather here, so that the stream sees a few writes rather than two
    // per parameter; long values go straight from their bytes.
    constexpr uint32_t kShortValue = 64;
    uint8_t gather[256];
    uint32_t gathered = 0;
    gather[gathered++] = m_type;
    gather[gathered++] = uint8_t(m_params.size());
    for (const Param& param : m_params) {
        const bool isShort = param.length <= kShortValue;
        if (gathered + EntryHeaderSize + (isShort ? param.length : 0) > sizeof gather) {
            put(gather, gathered);
            gathered = 0;
        }
        gather[gathered] = param.id;
        WriteLittleEndian(gather + gathered + 1, param.length);
        gathered += EntryHeaderSize;
        if (param.length == 0)
            continue;
        if (isShort) {
            std::memcpy(gather + gathered, BytesOf(param), param.length);
            gathered += param.length;
        } else {
            put(gather, gathered);
            gathered = 0;
            put(BytesOf(param), param.length);
        }
    }
    put(gather, gathered);
}

bool BCommand::SerializeToStreamData(CStreamData& out) const
{
    CheckedSerializedSize();
    const uint8_t header[HeaderSize] = {m_type, uint8_t(m_params.size())};
    if (!out.Append(header, HeaderSize, false))
        return false;
    for (const Param& param : m_params) {
        uint8_t entry[EntryHeaderSize] = {param.id};
        WriteLittleEndian(entry + 1, param.length);
        if (!out.Append(entry, EntryHeaderSize, false))
            return false;
        if (param.length && !out.Append(BytesOf(param), param.length, false))
            return false;
    }
    return out.Flush();
}

// Steps shared by both readers: the type, the count and the entries. Returns the position after
// the last entry, or -1 for malformed input. Nothing is allocated before its bytes are known to
// be there; the copied short parameters take one packed array, sized by a first walk over the
// entries (or none when the command's own array has the room).
int32_t BCommand::ParseEntries(const uint8_t* in, int32_t length, const std::shared_ptr<uint8_t[]>* owner)
{
    Clear();
    if (length <= 0 || !in)
        return -1;
    m_type = in[0];
    if (length == 1)
        return -1;
    const uint32_t end = uint32_t(length);
    const uint32_t count = in[1];
    // Calls entry(id, position of the bytes, length) for each well-formed entry; the position
    // after the last, or -1 where the input fails.
    const auto walk = [&](auto&& entry) -> int64_t {
        uint32_t pos = HeaderSize;
        for (uint32_t i = 0; i < count; ++i) {
            if (end - pos < 1)
                return -1;
            const uint8_t id = in[pos++];
            if (end - pos < 4)
                return -1;
            const uint32_t n = ReadLittleEndian<uint32_t>(in + pos);
            pos += 4;
            if (n != 0 && (n > end - pos || n >= MaxEntryLength))
                return -1;
            entry(id, pos, n);
            pos += n;
        }
        return pos;
    };
    if (!owner) {
        uint32_t packable = 0;
        walk([&packable](uint8_t, uint32_t, uint32_t n) {
            if (IsPackable(n))
                packable += n;
        });
        // After Clear no parameter refers to the array: a new one need keep nothing.
        if (m_packed.handedOut.load(std::memory_order_relaxed) || m_packed.capacity < packable)
            RepackFrom({}, nullptr, packable, false);
    }
    // Each entry takes at least its header, so this reserves no more than the input can fill.
    m_params.reserve(std::min(count, (end - HeaderSize) / EntryHeaderSize));
    const auto fill = [&](Param& param, uint8_t id, uint32_t pos, uint32_t n) {
        param.id = id;
        param.length = n;
        if (n == 0)
            return;
        if (owner) {
            param.shared = std::shared_ptr<uint8_t[]>(*owner, owner->get() + pos);
        } else if (n <= InlineParamSize) {
            std::memcpy(param.inlined, in + pos, n);
        } else if (IsPackable(n)) {
            // The first walk made the room.
            param.isPacked = true;
            param.packed = m_packed.used;
            std::memcpy(m_packed.bytes.get() + m_packed.used, in + pos, n);
            m_packed.used += n;
        } else {
            param = CopiedParam(id, in + pos, n);
        }
    };
    bool replaced = false;
    const int64_t at = walk([&](uint8_t id, uint32_t pos, uint32_t n) {
        // Senders write ascending ids: the entry is made in place at the end.
        if (m_params.empty() || m_params.back().id < id) {
            // An entry whose copy cannot be made goes again: it would list bytes it has not.
            try {
                fill(m_params.emplace_back(), id, pos, n);
            } catch (...) {
                m_params.pop_back();
                throw;
            }
            m_paramBytes += n;
        } else {
            replaced = replaced || Find(id) != nullptr;
            Param param;
            fill(param, id, pos, n);
            Store(std::move(param));
        }
    });
    // A repeated id leaves the bytes of the entries it replaced in the packed array, up to 255
    // times those of the one kept; queues reckon a command by its serialised size, so only the
    // live bytes stay.
    if (replaced && !owner) {
        const std::shared_ptr<uint8_t[]> old = m_packed.bytes;
        RepackFrom(m_params, old.get(), 0, false);
    }
    return int32_t(at);
}

void BCommand::LogTail(const uint8_t* tail, uint32_t length) const
{
    if (GetLogLevel() > LogLevel::Critical || length == 0)
        return;
    const uint32_t checked = std::min<uint32_t>(length, 16);
    if (std::any_of(tail, tail + checked, [](uint8_t b) { return b != 0; }))
        Log(L"BCommand::Deserialize: Not all bytes left are NULL. Dump: " + TailDump(tail, length), LogLevel::Critical);
    if (length >= 16)
        Log(L"BCommand::Deserialize: Too many bytes left " + std::to_wstring(length) + L" Dump: "
                + TailDump(tail, length),
            LogLevel::Critical);
}

void BCommand::Deserialize(const void* bytes, int32_t length)
{
    const auto* in = static_cast<const uint8_t*>(bytes);
    const int32_t pos = ParseEntries(in, length);
    if (pos < 0)
        throw CException(NotEnoughData);
    LogTail(in + pos, uint32_t(length - pos));
}

void BCommand::Deserialize(const ByteArrayTuple& buffer)
{
    if (buffer.length > uint32_t(std::numeric_limits<int32_t>::max())) {
        Clear();
        throw CException(NotEnoughData);
    }
    Deserialize(buffer.data.get(), int32_t(buffer.length));
}

void BCommand::DeserializeShared(const ByteArrayTuple& buffer)
{
    if (buffer.length > uint32_t(std::numeric_limits<int32_t>::max())) {
        Clear();
        throw CException(NotEnoughData);
    }
    const int32_t pos = ParseEntries(buffer.data.get(), int32_t(buffer.length), &buffer.data);
    if (pos < 0)
        throw CException(NotEnoughData);
    LogTail(buffer.data.get() + pos, buffer.length - uint32_t(pos));
}

int32_t BCommand::TryDeserialize(const void* bytes, int32_t length)
{
    const int32_t pos = ParseEntries(static_cast<const uint8_t*>(bytes), length);
    return pos < 0 ? 0 : pos;
}

int32_t BCommand::TryDeserializeShared(const ByteArrayTuple& buffer)
{
    if (buffer.length > uint32_t(std::numeric_limits<int32_t>::max())) {
        Clear();
        return 0;
    }
    const int32_t pos = ParseEntries(buffer.data.get(), int32_t(buffer.length), &buffer.data);
    return pos < 0 ? 0 : pos;
}

BCommand BCommand::FromBuffer(const ByteArrayTuple& buffer)
{
    BCommand command;
    if (buffer.length <= uint32_t(std::numeric_limits<int32_t>::max())
        && uint32_t(command.TryDeserialize(buffer.data.get(), int32_t(buffer.length))) == buffer.length
        && buffer.length != 0)
        return command;
    return {};
}

std::shared_ptr<BCommand> BCommand::FromBufferShared(const ByteArrayTuple& buffer)
{
    auto command = std::make_shared<BCommand>();
    if (buffer.length <= uint32_t(std::numeric_limits<int32_t>::max())
        && uint32_t(command->TryDeserialize(buffer.data.get(), int32_t(buffer.length))) == buffer.length
        && buffer.length != 0)
        return command;
    return nullptr;
}

ByteArrayTuple BCommandToByteArrayTuple(const BCommand& command)
{
    return command.Serialize();
}

BCommand ByteArrayTupleToBCommand(const ByteArrayTuple& buffer)
{
    BCommand command;
    command.Deserialize(buffer);
    return command;
}

} // namespace rdhelper
