/*
 * Keeps a command as a type and a list of parameters sorted by id. A value lies inline in its
 * entry, in one packed array common to the command, in a shared buffer of its own, or in memory
 * borrowed from the caller. The setters choose the form and the getters find the entry by binary
 * search. Packed entries hold offsets, so their array can be replaced, which happens once a tuple
 * that points into it was handed out. m_paramBytes is the sum of the parameter lengths and must
 * follow each change of the list.
 */
#include "core/BCommand.h"

#include "core/CException.h"
#include "core/LittleEndian.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "core/TextConversion.h"

#include <boost/format.hpp>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <limits>

namespace rdhelper {

namespace {

// Never destroyed: its summary at the end would log after the log itself may be gone.
LogRepeatLimiter& ParamReadLimiter()
{
    static LogRepeatLimiter* const limiter = new LogRepeatLimiter([] { return std::wstring(L"BCommand"); });
    return *limiter;
}

std::shared_ptr<uint8_t[]> CopyBytes(const uint8_t* bytes, uint32_t length)
{
    auto copy = std::make_shared_for_overwrite<uint8_t[]>(length);
    // An empty parameter may come without a buffer; memcpy must never see a null pointer.
    if (length != 0)
        std::memcpy(copy.get(), bytes, length);
    return copy;
}

int32_t CheckedLength(size_t length)
{
    // SetParam takes a signed length, so a size above 2147483647 is refused here before the cast
    // could change it.
    if (length > size_t(std::numeric_limits<int32_t>::max()))
        throw CException("parameter too long");
    return int32_t(length);
}

template <class T>
void SetLittleEndian(BCommand& command, uint8_t id, T value)
{
    uint8_t bytes[sizeof(T)];
    WriteLittleEndian(bytes, value);
    // Copied, because the bytes are in a local array: a borrowed pointer would dangle as soon as
    // this returns.
    command.SetParam(id, bytes, sizeof(T), true);
}

std::atomic<uint32_t>& RequestCounter()
{
    static std::atomic<uint32_t> counter{BCommand::RequestIdSeed(int32_t(getpid()))};
    return counter;
}

} // namespace

BCommand::BCommand(uint8_t type, uint8_t commandClass, const std::shared_ptr<const BCommand>& answeredRequest)
    : m_type(type)
{
    if (commandClass != ClassNone)
        SetParamU8(ParamCommandClass, commandClass);
    // An answer refers to its request by carrying the request's id under a parameter id of its
    // own.
    if (answeredRequest)
        SetParamU32(ParamAnsweredRequest, answeredRequest->GetParamU32(ParamRequestId).value);
}

BCommand::BCommand(uint8_t type, StreamSelector selector) : m_type(type)
{
    SetParamU8(ParamCommandClass, ClassSession);
    SetParamU32(ParamStreamSelector, selector.value);
}

BCommand::BCommand(uint8_t type, StreamId streamId) : m_type(type)
{
    SetParamU8(ParamCommandClass, ClassSession);
    SetParamU32(ParamStreamId, streamId.value);
}

BCommand::BCommand(uint8_t type, const ParticipantIdentifier& target) : m_type(type)
{
    SetParamU8(ParamCommandClass, ClassSession);
    SetParamU32(ParamStreamSelector, StreamSelectorPrivate);
    SetParamBuffer(ParamTargetParticipant, target.ToBuffer());
}

BCommand::BCommand(uint8_t type, uint32_t firstValue, uint32_t secondValue, const ByteArrayTuple& extra)
    : m_type(type)
{
    SetParamU8(ParamCommandClass, ClassAccount);
    SetParamU32(ParamAccountFirstValue, firstValue);
    SetParamU32(ParamAccountSecondValue, secondValue);
    if (extra.length != 0)
        SetParamBuffer(ParamAccountExtra, extra);
}

// A copy never borrows: borrowed bytes may go away with the caller's memory. Nor does it share
// the packed array: both commands may add parameters to it afterwards.
BCommand::BCommand(const BCommand& other) : m_type(other.m_type)
{
    RepackFrom(other.m_params, other.m_packed.bytes.get(), 0, true);
}

// Reserves spareParams entries beyond the copied ones. That many parameters can then be added
// without growing the list, which also opens SetParam's direct paths for short values.
BCommand::BCommand(const BCommand& other, size_t spareParams) : m_type(other.m_type)
{
    RepackFrom(other.m_params, other.m_packed.bytes.get(), 0, true, spareParams);
}

BCommand::BCommand(BCommand&& other) noexcept
    : m_type(other.m_type), m_params(std::move(other.m_params)), m_paramBytes(other.m_paramBytes)
{
    m_packed.bytes = std::move(other.m_packed.bytes);
    m_packed.used = other.m_packed.used;
    m_packed.capacity = other.m_packed.capacity;
    // The flag travels with the array: tuples taken from the other command may still point into
    // it, so this command must not reuse it either.
    m_packed.handedOut.store(other.m_packed.handedOut.load(std::memory_order_relaxed), std::memory_order_relaxed);
    other.m_packed.capacity = 0;
    other.Clear();
}

BCommand& BCommand::operator=(const BCommand& other)
{
    if (this != &other) {
        // The copy is made first, so when it throws this command still has its old content.
        BCommand copy(other);
        *this = std::move(copy);
    }
    return *this;
}

BCommand& BCommand::operator=(BCommand&& other) noexcept
{
    if (this != &other) {
        m_params.clear();
        m_type = other.m_type;
        m_params = std::move(other.m_params);
        m_paramBytes = other.m_paramBytes;
        m_packed.bytes = std::move(other.m_packed.bytes);
        m_packed.used = other.m_packed.used;
        m_packed.capacity = other.m_packed.capacity;
        m_packed.handedOut.store(other.m_packed.handedOut.load(std::memory_order_relaxed),
                                 std::memory_order_relaxed);
        other.m_packed.capacity = 0;
        other.Clear();
    }
    return *this;
}

// The packed array stays for the next parameters unless a tuple still points into it.
void BCommand::Clear()
{
    m_type = 0;
    m_params.clear();
    m_paramBytes = 0;
    m_packed.used = 0;
    if (m_packed.handedOut.load(std::memory_order_relaxed) || !m_packed.bytes) {
        m_packed.bytes.reset();
        m_packed.capacity = 0;
        m_packed.handedOut.store(false, std::memory_order_relaxed);
    }
}

// The result points into m_params and holds until the list next changes. With ids 3, 7 and 9
// stored, a search for 8 lands on 9, whose id differs, and gives null.
const BCommand::Param* BCommand::Find(uint8_t id) const
{
    auto it = std::lower_bound(m_params.begin(), m_params.end(), id,
                               [](const Param& param, uint8_t key) { return param.id < key; });
    return it != m_params.end() && it->id == id ? &*it : nullptr;
}

// The size counts a parameter once it is in: a growth of the array that fails leaves it as it was.
void BCommand::Store(Param param)
{
    const uint32_t length = param.length;
    // An id above the last one is appended without a search; an equal id goes on to the search
    // below and replaces its entry.
    if (m_params.empty() || m_params.back().id < param.id) {
        m_params.push_back(std::move(param));
        m_paramBytes += length;
        return;
    }
    auto it = std::lower_bound(m_params.begin(), m_params.end(), param.id,
                               [](const Param& stored, uint8_t key) { return stored.id < key; });
    if (it != m_params.end() && it->id == param.id) {
        // Replacing 10 bytes by 4 in a sum of 30 gives 20 here and 24 at the end. The old value's
        // packed bytes stay unused in the array until the next repacking.
        m_paramBytes -= it->length;
        *it = std::move(param);
    } else {
        m_params.insert(it, std::move(param));
    }
    m_paramBytes += length;
}

// Rebuilds the list with one new packed array; `source` is the array that the packed offsets in
// `params` refer to. With copyBorrowed, borrowed values become owned: packable ones join the
// array, short ones go inline and the rest get their own buffers. Without it they stay borrowed.
// Values in shared buffers keep sharing them.
void BCommand::RepackFrom(const std::vector<Param>& params, const uint8_t* source, uint32_t extra, bool copyBorrowed,
                          size_t spareParams)
{
    const auto packs = [copyBorrowed](const Param& param) {
        return param.isPacked || (copyBorrowed && param.borrowed && IsPackable(param.length));
    };
    // Sized from live values, so gaps left by replaced ones are not carried over. With 64 bytes to
    // pack and an extra of 16, the capacity is 80, of which 64 are used.
    uint32_t total = extra;
    for (const Param& param : params)
        if (packs(param))
            total += param.length;
    std::shared_ptr<uint8_t[]> bytes;
    if (total != 0)
        bytes = std::make_shared_for_overwrite<uint8_t[]>(total);
    uint32_t used = 0;
    std::vector<Param> repacked;
    repacked.reserve(params.size() + spareParams);
    for (const Param& param : params) {
        Param& copy = repacked.emplace_back(param);
        if (packs(param)) {
            // A borrowed value is read from the caller's memory, a packed one from its offset in
            // the old array.
            std::memcpy(bytes.get() + used, param.borrowed ? param.borrowed : source + param.packed, param.length);
            copy.borrowed = nullptr;
            copy.isPacked = true;
            copy.packed = used;
            used += param.length;
        } else if (copyBorrowed && param.borrowed) {
            copy.borrowed = nullptr;
            if (param.length <= InlineParamSize)
                std::memcpy(copy.inlined, param.borrowed, param.length);
            else
                copy.shared = CopyBytes(param.borrowed, param.length);
        }
    }
    // Nothing of the command changes before here: a failed allocation leaves it whole.
    m_params = std::move(repacked);
    // Summed afresh, since the whole list was replaced.
    m_paramBytes = 0;
    for (const Param& param : m_params)
        m_paramBytes += param.length;
    m_packed.bytes = std::move(bytes);
    m_packed.used = used;
    m_packed.capacity = total;
    m_packed.handedOut.store(false, std::memory_order_relaxed);
}

void BCommand::ReservePacked(uint32_t length)
{
    // An array that was handed out is not extended, even with room left: a new one takes over, and
    // the tuples keep the old one alive.
    if (!m_packed.handedOut.load(std::memory_order_relaxed) && m_packed.capacity - m_packed.used >= length)
        return;
    // Only the live bytes move, so the bytes of replaced parameters go now. At most 256
    // parameters of PackedParamSize bytes: no overflow.
    uint32_t live = 0;
    for (const Param& param : m_params)
        if (param.isPacked)
            live += param.length;
    // Twice the need, so that a run of additions does not move the bytes each time. With 50 live
    // bytes and 30 new ones the room is 160; with 0 and 20 the doubled 40 is raised to 64.
    const uint32_t room = std::max<uint32_t>(2 * (live + length), 64);
    // The entries stay where they are, with the room the builder reserved for more: only the
    // packed bytes move, and nothing changes before the new array exists.
    auto bytes = std::make_shared_for_overwrite<uint8_t[]>(room);
    uint32_t used = 0;
    for (Param& param : m_params) {
        if (!param.isPacked)
            continue;
        std::memcpy(bytes.get() + used, m_packed.bytes.get() + param.packed, param.length);
        // Safe to overwrite here, as this entry's old offset was last needed by the copy above.
        param.packed = used;
        used += param.length;
    }
    m_packed.bytes = std::move(bytes);
    m_packed.used = used;
    m_packed.capacity = room;
    m_packed.handedOut.store(false, std::memory_order_relaxed);
}

// Makes an entry with its own copy of the bytes, which must not be null. Packed bytes count as
// used before Store has taken the entry, so a Store that throws leaves a gap in the array but no
// broken entry.
BCommand::Param BCommand::CopiedParam(uint8_t id, const uint8_t* bytes, uint32_t length)
{
    Param param;
    param.id = id;
    param.length = length;
    if (length <= InlineParamSize) {
        std::memcpy(param.inlined, bytes, length);
    } else if (IsPackable(length)) {
        // `bytes` may lie in the packed array that ReservePacked replaces.
        const std::shared_ptr<uint8_t[]> keep = m_packed.bytes;
        ReservePacked(length);
        param.isPacked = true;
        param.packed = m_packed.used;
        std::memcpy(m_packed.bytes.get() + m_packed.used, bytes, length);
        m_packed.used += length;
    } else {
        param.shared = CopyBytes(bytes, length);
    }
    return param;
}

void BCommand::SetParam(uint8_t id, const void* bytes, int32_t length, bool copy)
{
    if (length < 0)
        throw CException("parameter too long");
    // Nothing is stored, and an older value under the same id stays. SetEmptyParam is the way to
    // store a parameter without bytes.
    if (length == 0 || bytes == nullptr)
        return;
    // Short values of ascending ids, the way commands are mostly built, go straight into a new
    // last entry: through a Param of their own they would be written and read back once more.
    // Only into room already there: growth would move the entries, which `bytes` may lie in.
    if (copy && uint32_t(length) <= InlineParamSize && m_params.size() < m_params.capacity() &&
        (m_params.empty() || m_params.back().id < id)) {
        Param& param = m_params.emplace_back();
        param.id = id;
        param.length = uint32_t(length);
        std::memcpy(param.inlined, bytes, uint32_t(length));
        m_paramBytes += uint32_t(length);
        return;
    }
    // Other short values with room left (a packet's header fields come in any order) are written
    // into their place at once, which spares Store's temporary entry and its moves. The value is
    // taken first: it may lie in an entry that moves.
    if (copy && uint32_t(length) <= InlineParamSize && m_params.size() < m_params.capacity()) {
        uint8_t value[InlineParamSize];
        std::memcpy(value, bytes, uint32_t(length));
        auto it = std::lower_bound(m_params.begin(), m_params.end(), id,
                                   [](const Param& stored, uint8_t key) { return stored.id < key; });
        if (it != m_params.end() && it->id == id) {
            m_paramBytes -= it->length;
        } else {
            // The last stored id is not below the new one here, so there is an entry to shift.
            // With ids 2, 5 and 9 and a new 4, `at` is 1: 5 and 9 move up by one and 4 takes their
            // former place.
            const auto at = it - m_params.begin();
            m_params.emplace_back();
            std::move_backward(m_params.begin() + at, m_params.end() - 1, m_params.end());
            it = m_params.begin() + at;
        }
        *it = Param{};
        // The fresh Param dropped the old value's shared, packed or borrowed form, which leaves
        // the inlined bytes as the entry's value.
        it->id = id;
        it->length = uint32_t(length);
        std::memcpy(it->inlined, value, uint32_t(length));
        m_paramBytes += uint32_t(length);
        return;
    }
    if (copy) {
        Store(CopiedParam(id, static_cast<const uint8_t*>(bytes), uint32_t(length)));
        return;
    }
    Param param;
    param.id = id;
    param.length = uint32_t(length);
    // The caller's memory must stay valid as long as this entry refers to it, also after the
    // command is moved. A copy of the command takes its own bytes.
    param.borrowed = static_cast<const uint8_t*>(bytes);
    Store(std::move(param));
}

// Copies the tuple but not its bytes: the command shares the buffer, so a later write to it
// changes the parameter too.
void BCommand::SetParamBuffer(uint8_t id, const ByteArrayTuple& buffer)
{
    SetParamBuffer(id, ByteArrayTuple(buffer));
}

void BCommand::SetParamBuffer(uint8_t id, ByteArrayTuple&& buffer)
{
    // Every stored parameter of non-zero length has its bytes; the writers rely on it.
    if (buffer.length != 0 && !buffer.data)
        throw CException("parameter without bytes");
    Param param;
    param.id = id;
    // Unlike SetParam, a length of 0 is stored here as an empty parameter and replaces an older
    // value.
    param.length = buffer.length;
    if (buffer.length != 0)
        param.shared = std::move(buffer.data);
    Store(std::move(param));
}

// The entry makes HasParam true, while GetParam answers with the same empty tuple as for a missing
// id.
void BCommand::SetEmptyParam(uint8_t id)
{
    Param param;
    param.id = id;
    Store(std::move(param));
}

void BCommand::SetParamString(uint8_t id, const std::wstring& text)
{
    // GetParamString rejects text that does not end in a 16-bit zero, so what is written here must
    // end in one.
    SetParamBuffer(id, WStringToUtf16Buffer(text, true));
}

void BCommand::SetParamByteString(uint8_t id, const std::string& bytes)
{
    SetParam(id, bytes.data(), CheckedLength(bytes.size()), true);
}

// SetParamByteString ignores an empty string, because SetParam skips length 0. Here the id is
// stored nevertheless, so the reader can tell an empty string from a missing one with HasParam.
void BCommand::SetParamByteStringOrEmpty(uint8_t id, const std::string& bytes)
{
    if (bytes.empty())
        SetEmptyParam(id);
    else
        SetParamByteString(id, bytes);
}

void BCommand::SetParamGuid(uint8_t id, const boost::uuids::uuid& guid)
{
    SetParam(id, guid.data, int32_t(guid.size()), true);
}

void BCommand::SetParamByteBuffer(uint8_t id, const ByteBuffer& buffer, bool copy)
{
    if (buffer.IsEmpty())
        SetEmptyParam(id);
    else
        SetParamBuffer(id, {buffer.GetLength(), copy ? buffer.CopyData() : buffer.GetData()});
}

void BCommand::SetParamU8(uint8_t id, uint8_t value) { SetParam(id, &value, 1, true); }
void BCommand::SetParamBool(uint8_t id, bool value) { SetParamU8(id, value ? 1 : 0); }
void BCommand::SetParamU16(uint8_t id, uint16_t value) { SetLittleEndian(*this, id, value); }
void BCommand::SetParamU32(uint8_t id, uint32_t value) { SetLittleEndian(*this, id, value); }
void BCommand::SetParamInt32(uint8_t id, int32_t value) { SetLittleEndian(*this, id, value); }
void BCommand::SetParamInt64(uint8_t id, int64_t value) { SetLittleEndian(*this, id, value); }
void BCommand::SetParamUInt64(uint8_t id, uint64_t value) { SetLittleEndian(*this, id, value); }
// The 64 bits travel as an integer and GetParamDouble restores them exactly: 1.0 is stored as
// 0x3FF0000000000000, low byte first.
void BCommand::SetParamDouble(uint8_t id, double value) { SetParamUInt64(id, std::bit_cast<uint64_t>(value)); }

bool BCommand::HasParam(uint8_t id) const
{
    return Find(id) != nullptr;
}

// Shares stored and packed bytes; borrowed and inlined bytes are copied, so a tuple never outlives
// its memory. A packed parameter's tuple keeps the whole packed array alive.
ByteArrayTuple BCommand::GetParam(uint8_t id) const
{
    const Param* param = Find(id);
    if (!param || param->length == 0)
        return {};
    if (param->isPacked) {
        // Written from a const method, so threads that read the same command may set it at once;
        // as an atomic it causes no data race.
        m_packed.handedOut.store(true, std::memory_order_relaxed);
        // The tuple's pointer addresses this value, while its ownership is that of the whole
        // array.
        return {param->length, std::shared_ptr<uint8_t[]>(m_packed.bytes, m_packed.bytes.get() + param->packed)};
    }
    if (!param->shared)
        return {param->length, CopyBytes(BytesOf(*param), param->length)};
    return {param->length, param->shared};
}

// Goes through GetParam, so stored and packed bytes are shared with the command in spite of the
// name. `bytes` is overwritten even when the parameter is missing.
uint32_t BCommand::CopyParam(uint8_t id, std::shared_ptr<uint8_t[]>& bytes) const
{
    ByteArrayTuple tuple = GetParam(id);
    bytes = std::move(tuple.data);
    return tuple.length;
}

ByteBuffer BCommand::GetParamByteBuffer(uint8_t id) const
{
    const Param* param = Find(id);
    if (!param || param->length == 0)
        return {};
    return ByteBuffer(BytesOf(*param), param->length);
}

// The stored length must match the type exactly, with no widening: a value set by SetParamU16
// reads as missing through GetParamU32. The result's length tells a stored zero from a missing
// value.
template <class T>
ParamResult<T> BCommand::GetFixed(uint8_t id) const
{
    const Param* param = Find(id);
    if (!param || param->length != sizeof(T))
        return {};
    return {sizeof(T), ReadLittleEndian<T>(BytesOf(*param))};
}

ParamResult<uint8_t> BCommand::GetParamU8(uint8_t id) const { return GetFixed<uint8_t>(id); }
ParamResult<uint16_t> BCommand::GetParamU16(uint8_t id) const { return GetFixed<uint16_t>(id); }
ParamResult<uint32_t> BCommand::GetParamU32(uint8_t id) const { return GetFixed<uint32_t>(id); }
ParamResult<int32_t> BCommand::GetParamInt32(uint8_t id) const { return GetFixed<int32_t>(id); }
ParamResult<int64_t> BCommand::GetParamInt64(uint8_t id) const { return GetFixed<int64_t>(id); }
ParamResult<uint64_t> BCommand::GetParamUInt64(uint8_t id) const { return GetFixed<uint64_t>(id); }

ParamResult<bool> BCommand::GetParamBool(uint8_t id) const
{
    auto byte = GetFixed<uint8_t>(id);
    // A non-zero byte such as 2 also reads as true, although SetParamBool writes 1. The length is
    // passed on, so a missing value differs from a stored false.
    return {byte.length, byte.value != 0};
}

ParamResult<double> BCommand::GetParamDouble(uint8_t id) const
{
    auto bits = GetFixed<uint64_t>(id);
    return {bits.length, std::bit_cast<double>(bits.value)};
}

ParamResult<boost::uuids::uuid> BCommand::GetParamGuid(uint8_t id) const
{
    ParamResult<boost::uuids::uuid> result{0, {}};
    const Param* param = Find(id);
    // A parameter of another length than a GUID's 16 bytes counts as missing: the result keeps
    // length 0 and the zero GUID.
    if (param && param->length == result.value.size()) {
        std::memcpy(result.value.data, BytesOf(*param), param->length);
        result.length = param->length;
    }
    return result;
}

ParamResult<std::wstring> BCommand::GetParamString(uint8_t id) const
{
    const Param* param = Find(id);
    // The check also keeps the terminator test below from reading before the start of the value.
    if (!param || param->length < 2)
        return {};
    const uint8_t* bytes = BytesOf(*param);
    if (bytes[param->length - 1] != 0 || bytes[param->length - 2] != 0) {
        RD_LOG_LIMITED(ParamReadLimiter(), L"BCommand::GetParamString(): string not null-terminated",
                       LogLevel::Critical,
                       boost::wformat(L"BCommand::GetParamString(): string not null-terminated, BCmd: %1%, Param: %2%")
                           % ToString() % unsigned(id));
        return {};
    }
    std::wstring text = Utf16BufferToWString(bytes, param->length, true);
    // Braces evaluate from left to right, so the size is read before the text is moved away. It
    // counts wide characters, not stored bytes.
    return {uint32_t(text.size()), std::move(text)};
}

ParamResult<std::string> BCommand::GetParamByteString(uint8_t id) const
{
    const Param* param = Find(id);
    if (!param || param->length == 0)
        return {};
    // Built with an explicit length, so zero bytes inside the value are kept.
    return {param->length, std::string(reinterpret_cast<const char*>(BytesOf(*param)), param->length)};
}

ParticipantIdentifier BCommand::GetParticipantId() const
{
    const Param* param = Find(ParamParticipant);
    return param ? ParticipantIdentifier::FromBytes(BytesOf(*param), param->length) : ParticipantIdentifier();
}

void BCommand::SetParticipantId(const ParticipantIdentifier& id)
{
    uint8_t bytes[ParticipantIdentifier::BufferSize];
    id.WriteTo(bytes);
    SetParam(ParamParticipant, bytes, sizeof bytes, true);
}

void BCommand::RemoveRoutingParams()
{
    // The predicate runs once for each entry, so the lengths can be subtracted in it. The
    // remaining entries keep their order, which the binary search relies on. Packed bytes of
    // removed entries stay in the array until it is next rebuilt.
    std::erase_if(m_params, [this](const Param& param) {
        const bool routing = param.id >= FirstRoutingParam && param.id != ParamCommandClass;
        if (routing)
            m_paramBytes -= param.length;
        return routing;
    });
}

std::wstring BCommand::ToString() const
{
    // Type 24 in class 3 gives "CC=3 CT=24".
    return L"CC=" + std::to_wstring(GetParamU8(ParamCommandClass).value) + L" CT=" + std::to_wstring(m_type);
}

uint32_t BCommand::NextRequestId()
{
    auto& counter = RequestCounter();
    // fetch_add returns the old value, hence the added 1. After 4294967295 the sum wraps to 0,
    // which is not given out as an id; the second step then yields 1.
    uint32_t id = counter.fetch_add(1) + 1;
    if (id == 0)
        id = counter.fetch_add(1) + 1;
    return id;
}

uint32_t BCommand::RequestIdSeed(int32_t processId)
{
    // Spreads the starting points of processes 100000 apart, modulo 2^32. Process 3 starts at
    // 300000, so its first id is 300001; for process 50000 the product 5000000000 wraps to
    // 705032704.
    return uint32_t(processId) * 100000u;
}

// The next id is one above the value given: after a reset to 41, NextRequestId returns 42.
void BCommand::ResetRequestIdCounter(uint32_t value)
{
    RequestCounter().store(value);
}

void BCommand::FlushParamReadLimiter()
{
    ParamReadLimiter().Flush();
}

std::wstring StreamTypeName(uint32_t streamType, bool withPrefix)
{
    // The position is the stream type's number, so the order must not change: 6 gives "File", or
    // "StreamType_File" with the prefix. Numbers from 27 on fall outside the table and give a
    // question mark.
    static const wchar_t* const names[] = {
        L"Unknown",       L"Misc",           L"Screen",        L"Audio",
        L"Video",         L"Chat",           L"File",          L"VPN",
        L"FileBox",       L"DragDrop",       L"ScreenVideo",   L"RemoteAudio",
        L"RemoteAudioControl", L"Print",     L"RemoteSupport", L"RS_Misc",
        L"RS_Monitoring", L"RS_Apps",        L"RS_Processes",  L"RS_Configuration",
        L"RS_Logs",       L"RS_Screenshot",  L"RS_Chat",       L"RS_Legacy",
        L"Clipboard",     L"StreamType_VoIP_Control", L"StreamType_VoIP_Data",
    };
    std::wstring name = streamType < std::size(names) ? names[streamType] : L"?";
    return withPrefix ? L"StreamType_" + name : name;
}

} // namespace rdhelper
