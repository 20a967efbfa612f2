#include "data/FileInfoList.h"

#include "core/TextConversion.h"

#include <cstring>

#include <emmintrin.h>

namespace rddatatransceiver {

namespace {
namespace fileinfolistcodec {

constexpr uint16_t kMarker = 1;

// Little-endian like the host (LegacyFileInfo.h asserts it): a value is its bytes.
void PutU16(uint8_t* out, uint16_t value)
{
    std::memcpy(out, &value, 2);
}

void PutU32(uint8_t* out, uint32_t value)
{
    std::memcpy(out, &value, 4);
}

void PutU64(uint8_t* out, uint64_t value)
{
    std::memcpy(out, &value, 8);
}

uint16_t GetU16(const uint8_t* in)
{
    return uint16_t(in[0] | (in[1] << 8));
}

uint32_t GetU32(const uint8_t* in)
{
    return uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
}

uint64_t GetU64(const uint8_t* in)
{
    return uint64_t(GetU32(in)) | uint64_t(GetU32(in + 4)) << 32;
}

// Decodes one UTF-8 sequence at `in`: the code point, or -1 for a byte that starts no valid
// sequence (it is skipped, as the program's lenient conversion does). Advances `in`.
int32_t NextCodePoint(const uint8_t*& in, const uint8_t* end)
{
    const uint8_t lead = *in++;
    if (lead < 0x80)
        return lead;
    int extra = 0;
    int32_t code = 0;
    int32_t least = 0;
    if ((lead & 0xe0) == 0xc0) {
        extra = 1, code = lead & 0x1f, least = 0x80;
    } else if ((lead & 0xf0) == 0xe0) {
        extra = 2, code = lead & 0x0f, least = 0x800;
    } else if ((lead & 0xf8) == 0xf0) {
        extra = 3, code = lead & 0x07, least = 0x10000;
    } else {
        return -1;
    }
    if (end - in < extra)
        return -1;
    for (int i = 0; i < extra; ++i) {
        if ((in[i] & 0xc0) != 0x80)
            return -1;
        code = (code << 6) | (in[i] & 0x3f);
    }
    if (code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
        return -1;
    in += extra;
    return code;
}

// Writes the UTF-16LE form of `utf8` at `out` (which has room for Utf16Bytes - 2 bytes).
uint8_t* PutUtf16(uint8_t* out, std::string_view utf8)
{
    const uint8_t* in = reinterpret_cast<const uint8_t*>(utf8.data());
    const uint8_t* const end = in + utf8.size();
    // Names are mostly ASCII: eight characters at a time widen to sixteen bytes.
    const __m128i zero = _mm_setzero_si128();
    while (end - in >= 8) {
        const __m128i chunk = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in));
        if (_mm_movemask_epi8(chunk) != 0)
            break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(chunk, zero));
        in += 8;
        out += 16;
    }
    while (in != end) {
        if (*in < 0x80) {
            out[0] = *in++;
            out[1] = 0;
            out += 2;
            continue;
        }
        const int32_t code = NextCodePoint(in, end);
        if (code < 0)
            continue;
        if (code < 0x10000) {
            PutU16(out, uint16_t(code));
            out += 2;
        } else {
            PutU16(out, uint16_t(0xd800 + ((code - 0x10000) >> 10)));
            PutU16(out + 2, uint16_t(0xdc00 + ((code - 0x10000) & 0x3ff)));
            out += 4;
        }
    }
    return out;
}

// UTF-16LE code units to UTF-8; unpaired surrogates are dropped.
std::string Utf16ToUtf8(const uint8_t* in, size_t bytes)
{
    const size_t units = bytes / 2;
    // An ASCII name narrows eight code units at a time into a string of its final size.
    std::string out(units, '\0');
    size_t i = 0;
    char* narrow = out.data();
    const __m128i high = _mm_set1_epi16(int16_t(0xff80));
    for (; i + 8 <= units; i += 8) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(chunk, high), _mm_setzero_si128())) != 0xffff)
            break;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(narrow + i), _mm_packus_epi16(chunk, chunk));
    }
    for (; i < units; ++i) {
        const uint16_t unit = GetU16(in + 2 * i);
        if (unit >= 0x80)
            break;
        narrow[i] = char(unit);
    }
    if (i == units)
        return out;
    out.resize(i);
    fileinfolist::AppendUtf16AsUtf8(out, in + 2 * i, units - i);
    return out;
}

// Writes a name's length field and its terminated UTF-16LE text; false when it does not fit.
bool PutName(uint8_t*& cursor, const uint8_t* end, std::string_view utf8)
{
    // A UTF-8 byte never gives more than two bytes of UTF-16: with room for that, the name is
    // written in one pass and its length taken from what was written.
    const size_t room = size_t(end - cursor);
    if (room < 4 + 2 * utf8.size()) {
        const size_t bytes = fileinfolist::Utf16Bytes(utf8);
        if (bytes > fileinfolist::kMaxTextBytes || room < 2 + bytes)
            return false;
    }
    uint8_t* const text = PutUtf16(cursor + 2, utf8);
    const size_t bytes = size_t(text - cursor);
    if (bytes > fileinfolist::kMaxTextBytes) {
        std::memset(cursor + 2, 0, bytes - 2);
        return false;
    }
    PutU16(cursor, uint16_t(bytes));
    PutU16(text, 0);
    cursor = text + 2;
    return true;
}

void PutCommon(uint8_t* out, const LegacyFileInfo& record)
{
    out[0] = record.GetAttributes();
    record.GetCreationTime().WriteTo(out + 1);
    record.GetLastWriteTime().WriteTo(out + 9);
    PutU16(out + 17, record.GetPermissions());
    PutU64(out + 19, record.GetSize());
}

// A terminated UTF-16LE text of `bytes` bytes at the cursor, or false.
bool CheckText(const uint8_t* at, size_t available, size_t bytes)
{
    return bytes >= 2 && bytes % 2 == 0 && bytes <= available && at[bytes - 2] == 0 && at[bytes - 1] == 0;
}

} // namespace fileinfolistcodec
} // namespace

namespace fileinfolist {

namespace {

void AppendUtf8(std::string& out, uint32_t code)
{
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xc0 | (code >> 6));
        out += char(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
        out += char(0xe0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3f));
        out += char(0x80 | (code & 0x3f));
    } else {
        out += char(0xf0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3f));
        out += char(0x80 | ((code >> 6) & 0x3f));
        out += char(0x80 | (code & 0x3f));
    }
}

} // namespace

void AppendUtf16AsUtf8(std::string& out, const uint8_t* in, size_t units)
{
    for (size_t i = 0; i < units; ++i) {
        const uint16_t unit = fileinfolistcodec::GetU16(in + 2 * i);
        if (unit < 0x80) {
            out += char(unit);
        } else if (unit < 0xd800 || unit > 0xdfff) {
            AppendUtf8(out, unit);
        } else if (unit < 0xdc00 && i + 1 < units) {
            const uint16_t low = fileinfolistcodec::GetU16(in + 2 * (i + 1));
            if (low >= 0xdc00 && low <= 0xdfff) {
                AppendUtf8(out, 0x10000 + ((uint32_t(unit) - 0xd800) << 10) + (low - 0xdc00));
                ++i;
            }
        }
    }
}

} // namespace fileinfolist

size_t fileinfolist::Utf16Bytes(std::string_view utf8)
{
    const uint8_t* in = reinterpret_cast<const uint8_t*>(utf8.data());
    const uint8_t* const end = in + utf8.size();
    size_t units = 1;
    while (end - in >= 8) {
        uint64_t chunk = 0;
        std::memcpy(&chunk, in, 8);
        if (chunk & 0x8080808080808080ull)
            break;
        in += 8;
        units += 8;
    }
    while (in != end) {
        if (*in < 0x80) {
            ++in;
            ++units;
            continue;
        }
        const int32_t code = fileinfolistcodec::NextCodePoint(in, end);
        if (code >= 0)
            units += code < 0x10000 ? 1 : 2;
    }
    return units * 2;
}

bool WriteShortFileInfo(uint8_t*& cursor, const uint8_t* end, const LegacyFileInfo& record)
{
    using namespace fileinfolistcodec;
    if (size_t(end - cursor) < fileinfolist::kShortRecordSize - 2)
        return false;
    uint8_t* name = cursor + fileinfolist::kShortRecordSize - 2;
    if (!PutName(name, end, record.GetNarrowName()))
        return false;
    PutCommon(cursor, record);
    cursor = name;
    return true;
}

bool WriteLongFileInfo(uint8_t*& cursor, const uint8_t* end, const LegacyFileInfo& record)
{
    using namespace fileinfolistcodec;
    if (size_t(end - cursor) < fileinfolist::kLongRecordSize - 2)
        return false;
    uint8_t* name = cursor + fileinfolist::kLongRecordSize - 2;
    if (!PutName(name, end, record.GetNarrowName()))
        return false;
    PutU32(cursor, record.GetID());
    PutU16(cursor + 4, record.GetMarker());
    PutCommon(cursor + 6, record);
    cursor = name;
    return true;
}

namespace {
namespace fileinfolistcodec {

// WriteFileInfoList's work, giving the end of what it wrote, or null.
uint8_t* WriteBlock(uint8_t* block, size_t blockLength, const LegacyFileInfoGroup& group, uint32_t kind)
{
    if (blockLength < fileinfolist::kHeaderSize)
        return nullptr;
    const uint8_t* const end = block + blockLength;
    PutU32(block + 4, kind);
    PutU32(block + 8, group.Size());
    uint8_t* cursor = block + 12;
    if (kind == fileinfolist::kLongRecords) {
        if (!PutName(cursor, end, rdhelper::WStringToUtf8(group.GetText())))
            return nullptr;
    } else {
        PutU16(cursor, 0);
        cursor += 2;
    }
    const bool isShort = kind == fileinfolist::kShortRecords;
    for (const LegacyFileInfo& record : group.Records())
        if (!(isShort ? WriteShortFileInfo(cursor, end, record) : WriteLongFileInfo(cursor, end, record)))
            return nullptr;
    return cursor;
}

} // namespace fileinfolistcodec
} // namespace

bool WriteFileInfoList(uint8_t* block, size_t blockLength, const LegacyFileInfoGroup& group, uint32_t kind)
{
    return fileinfolistcodec::WriteBlock(block, blockLength, group, kind) != nullptr;
}

std::vector<uint8_t> BuildFileInfoList(const LegacyFileInfoGroup& group, bool longForm)
{
    // Sized for two UTF-16 bytes per UTF-8 byte, the most a name can take and exactly what an
    // ASCII name takes, so that the names are read once, while they are written; the block is
    // then cut to what was written.
    const std::string text = longForm ? rdhelper::WStringToUtf8(group.GetText()) : std::string();
    uint64_t bound = fileinfolist::kHeaderSize + (longForm ? 2 * text.size() + 2 : 0);
    const size_t fixed = longForm ? fileinfolist::kLongRecordSize : fileinfolist::kShortRecordSize;
    for (const LegacyFileInfo& record : group.Records())
        bound += fixed + 2 * record.GetNarrowName().size() + 2;
    std::vector<uint8_t> block(size_t(bound), 0);
    const uint8_t* const end = fileinfolistcodec::WriteBlock(
        block.data(), block.size(), group, longForm ? fileinfolist::kLongRecords : fileinfolist::kShortRecords);
    // The total-length word is 32 bits.
    if (!end || size_t(end - block.data()) > UINT32_MAX)
        return {};
    block.resize(size_t(end - block.data()));
    fileinfolistcodec::PutU32(block.data(), uint32_t(block.size()));
    return block;
}

std::optional<LegacyFileInfoGroup> ReadFileInfoList(const uint8_t* block, size_t length)
{
    using namespace fileinfolistcodec;
    if (length < fileinfolist::kHeaderSize || GetU32(block) != length)
        return std::nullopt;
    const uint32_t kind = GetU32(block + 4);
    if (kind != fileinfolist::kShortRecords && kind != fileinfolist::kLongRecords)
        return std::nullopt;
    const uint32_t count = GetU32(block + 8);
    const size_t groupNameBytes = GetU16(block + 12);
    size_t at = fileinfolist::kHeaderSize;
    LegacyFileInfoGroup group;
    if (groupNameBytes != 0) {
        if (!CheckText(block + at, length - at, groupNameBytes))
            return std::nullopt;
        group.SetText(rdhelper::Utf16BufferToWString(block + at, uint32_t(groupNameBytes - 2), false));
        at += groupNameBytes;
    }
    // Every record takes at least its fixed part: a count the block cannot hold is refused before
    // anything is allocated for it.
    const size_t fixed = kind == fileinfolist::kShortRecords ? fileinfolist::kShortRecordSize
                                                              : fileinfolist::kLongRecordSize;
    if (count > (length - at) / fixed)
        return std::nullopt;
    group.Reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        if (length - at < fixed)
            return std::nullopt;
        const uint8_t* record = block + at;
        const size_t nameBytes = GetU16(record + fixed - 2);
        if (!CheckText(record + fixed, length - at - fixed, nameBytes))
            return std::nullopt;
        const uint8_t* common = kind == fileinfolist::kLongRecords ? record + 6 : record;
        const uint8_t attributes = common[0];
        const LegacyFileTime creation = LegacyFileTime::ReadFrom(common + 1);
        const LegacyFileTime lastWrite = LegacyFileTime::ReadFrom(common + 9);
        const uint64_t size = GetU64(common + 19);
        if (kind == fileinfolist::kLongRecords) {
            group.Add(LegacyFileInfo(GetU32(record), Utf16ToUtf8(record + fixed, nameBytes - 2), std::string(), size,
                                     attributes, creation, lastWrite));
        } else {
            ShortFileInfoRecord shortRecord;
            shortRecord.attributes = attributes;
            shortRecord.creationTime = creation;
            shortRecord.lastWriteTime = lastWrite;
            shortRecord.permissions = GetU16(common + 17);
            shortRecord.size = size;
            shortRecord.name = rdhelper::Utf16BufferToWString(record + fixed, uint32_t(nameBytes - 2), false);
            const size_t backslash = shortRecord.name.rfind(L'\\');
            group.Add(LegacyFileInfo(shortRecord, backslash == std::wstring::npos ? -1 : int32_t(backslash + 1)));
        }
        at += fixed + nameBytes;
    }
    if (at != length)
        return std::nullopt;
    return group;
}

} // namespace rddatatransceiver
