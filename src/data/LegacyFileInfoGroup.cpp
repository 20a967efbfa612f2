#include "data/LegacyFileInfoGroup.h"

#include "core/TextConversion.h"
#include "data/FileInfoList.h"
#include "data/FileNameComponent.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <algorithm>
#include <cstring>

#include <emmintrin.h>

namespace rddatatransceiver {

namespace {
namespace fileinfogroupcodec {

using namespace fileinfogroup;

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

// A name field: `bytes` of UTF-16LE whose last two are the terminator (fewer than two give an
// empty text). Unpaired surrogates are dropped; a NUL inside stays, for the check to refuse.
// `plain` tells that the name holds printable ASCII alone, without "/" or "\": most names do, and
// they are narrowed eight units at a time and need no further look.
std::string DecodeName(const uint8_t* in, uint32_t bytes, bool& plain)
{
    const uint32_t units = bytes < 2 ? 0 : (bytes - 2) / 2;
    std::string out(units, '\0');
    char* const narrow = out.data();
    uint32_t i = 0;
    const __m128i nonAscii = _mm_set1_epi16(int16_t(0xff80));
    const __m128i zero = _mm_setzero_si128();
    const __m128i space = _mm_set1_epi16(0x20);
    const __m128i del = _mm_set1_epi16(0x7f);
    const __m128i slash = _mm_set1_epi16('/');
    const __m128i backslash = _mm_set1_epi16('\\');
    for (; i + 8 <= units; i += 8) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i));
        const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(chunk, nonAscii), zero);
        const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmplt_epi16(chunk, space), _mm_cmpeq_epi16(chunk, del)),
                                             _mm_or_si128(_mm_cmpeq_epi16(chunk, slash), _mm_cmpeq_epi16(chunk, backslash)));
        if (_mm_movemask_epi8(_mm_andnot_si128(special, ascii)) != 0xffff)
            break;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(narrow + i), _mm_packus_epi16(chunk, chunk));
    }
    for (; i < units; ++i) {
        const uint16_t unit = GetU16(in + 2 * i);
        if (unit < 0x20 || unit >= 0x7f || unit == '/' || unit == '\\')
            break;
        narrow[i] = char(unit);
    }
    plain = i == units;
    if (plain)
        return out;
    out.resize(i);
    fileinfolist::AppendUtf16AsUtf8(out, in + 2 * i, units - i);
    return out;
}

bool IsDotOrDotDot(const std::string& name)
{
    return (name.size() == 1 && name[0] == '.') || (name.size() == 2 && name[0] == '.' && name[1] == '.');
}

// Appends the entry of `version` at `entry`, whose header and name lie within the record, unless
// its name is not one file-name component.
bool ReadEntry(const uint8_t* entry, uint32_t version, uint32_t nameBytes, std::vector<LegacyFileInfo>& into)
{
    bool plain = false;
    if (version == kVersionExtended) {
        std::string name = DecodeName(entry + kExtendedEntrySize, nameBytes, plain);
        if (!plain) {
            const size_t backslash = name.rfind('\\');
            if (backslash != std::string::npos)
                name.erase(0, backslash + 1);
        }
        // A plain name can fail the check only as a whole.
        if (plain ? name.empty() || IsDotOrDotDot(name) : !IsOneFileNameComponent(name))
            return false;
        const uint8_t* common = entry + 6;
        into.emplace_back(GetU32(entry), std::move(name), std::string(), GetU64(common + 19), common[0],
                          LegacyFileTime::ReadFrom(common + 1), LegacyFileTime::ReadFrom(common + 9));
        return true;
    }
    ShortFileInfoRecord shortRecord;
    shortRecord.attributes = entry[0];
    shortRecord.creationTime = LegacyFileTime::ReadFrom(entry + 1);
    shortRecord.lastWriteTime = LegacyFileTime::ReadFrom(entry + 9);
    shortRecord.permissions = GetU16(entry + 17);
    shortRecord.size = GetU64(entry + 19);
    shortRecord.name = rdhelper::Utf8ToWString(DecodeName(entry + kShortEntrySize, nameBytes, plain));
    const size_t backslash = shortRecord.name.rfind(L'\\');
    LegacyFileInfo record(shortRecord, backslash == std::wstring::npos ? -1 : int32_t(backslash + 1));
    if (!IsOneFileNameComponent(record.GetNarrowName()))
        return false;
    into.push_back(std::move(record));
    return true;
}

} // namespace fileinfogroupcodec
} // namespace

LegacyFileInfoGroup LegacyFileInfoGroup::WithOwnSenderName()
{
    namespace keys = rdshared::UserSettingsKeys;
    LegacyFileInfoGroup group;
    const auto settings = rdshared::UserSettingsInstance.Get();
    if (!settings)
        return group;
    const std::wstring meetingName = settings->GetString(keys::Meeting_UserName);
    const std::wstring userName = settings->GetString(keys::Username);
    if (settings->GetBool(keys::PresentationRunning))
        group.m_senderName = meetingName.empty() ? userName : meetingName;
    else
        group.m_senderName = userName.empty() ? meetingName : userName;
    return group;
}

LegacyFileInfoGroup::LegacyFileInfoGroup(const uint8_t* record, uint32_t length)
{
    using namespace fileinfogroup;
    using namespace fileinfogroupcodec;
    if (!record || length < kHeaderSize)
        return;
    const uint32_t total = GetU32(record);
    const uint32_t version = GetU32(record + 4);
    if ((version != kVersionShort && version != kVersionExtended) || total < kHeaderSize || total > length ||
        total > kMaxRecordSize)
        return;
    const uint32_t count = GetU32(record + 8);
    const uint32_t senderBytes = GetU16(record + 12);
    if (senderBytes > total - kHeaderSize)
        return;
    bool plain = false;
    m_senderName = rdhelper::Utf8ToWString(DecodeName(record + kHeaderSize, senderBytes, plain));

    const uint32_t entrySize = version == kVersionExtended ? kExtendedEntrySize : kShortEntrySize;
    uint32_t at = kHeaderSize + senderBytes;
    // Reserved for what the record can hold, not for what its count claims.
    m_records.reserve(std::min({count, (total - at) / entrySize, kMaxEntries}));
    for (uint32_t i = 0; i < count && m_records.size() < kMaxEntries; ++i) {
        if (total - at < entrySize)
            break;
        const uint8_t* entry = record + at;
        const uint32_t nameBytes = GetU16(entry + entrySize - 2);
        if (total - at - entrySize < nameBytes)
            break;
        if (ReadEntry(entry, version, nameBytes, m_records))
            m_hasDirectory = m_hasDirectory || m_records.back().IsDirectory();
        at += entrySize + nameBytes;
    }
    m_position = 0;
}

LegacyFileInfoGroup::LegacyFileInfoGroup(const LegacyFileInfoGroup& other)
    : m_records(other.m_records), m_containsDirectory(other.m_containsDirectory.load()),
      m_hasDirectory(other.m_hasDirectory), m_senderName(other.m_senderName), m_position(other.m_position)
{
}

LegacyFileInfoGroup& LegacyFileInfoGroup::operator=(const LegacyFileInfoGroup& other)
{
    if (this != &other) {
        m_records = other.m_records;
        m_containsDirectory.store(other.m_containsDirectory.load());
        m_hasDirectory = other.m_hasDirectory;
        m_senderName = other.m_senderName;
        m_position = other.m_position;
    }
    return *this;
}

LegacyFileInfoGroup::LegacyFileInfoGroup(LegacyFileInfoGroup&& other) noexcept
    : m_records(std::move(other.m_records)), m_containsDirectory(other.m_containsDirectory.load()),
      m_hasDirectory(other.m_hasDirectory), m_senderName(std::move(other.m_senderName)),
      m_position(other.m_position)
{
}

LegacyFileInfoGroup& LegacyFileInfoGroup::operator=(LegacyFileInfoGroup&& other) noexcept
{
    if (this != &other) {
        m_records = std::move(other.m_records);
        m_containsDirectory.store(other.m_containsDirectory.load());
        m_hasDirectory = other.m_hasDirectory;
        m_senderName = std::move(other.m_senderName);
        m_position = other.m_position;
    }
    return *this;
}

std::unique_ptr<uint8_t[]> LegacyFileInfoGroup::Serialize(const LegacyFileInfoGroup& group, bool extended)
{
    using namespace fileinfogroup;
    if (group.Count() > kMaxEntries)
        return nullptr;
    const std::u16string sender = extended ? rdhelper::WStringToUtf16(group.m_senderName) : std::u16string();
    const uint64_t senderBytes = extended ? 2 * (uint64_t(sender.size()) + 1) : 0;
    if (senderBytes > fileinfolist::kMaxTextBytes)
        return nullptr;
    // Sized for two UTF-16 bytes per UTF-8 byte of a name, the most a name can take and exactly
    // what an ASCII name takes, so that the names are read once, while they are written.
    const uint64_t entrySize = extended ? kExtendedEntrySize : kShortEntrySize;
    uint64_t bound = kHeaderSize + senderBytes;
    for (const LegacyFileInfo& record : group.m_records)
        bound += entrySize + 2 * uint64_t(record.GetNarrowName().size()) + 2;
    // Past the cap only the names' exact measure tells whether the record stays within it.
    if (bound > kMaxRecordSize)
        bound = kHeaderSize + senderBytes + entrySize * group.Count() + group.GetNamesWireSize();
    if (bound > kMaxRecordSize)
        return nullptr;
    // Every byte of the record is written; the slack after it is cleared at the end.
    std::unique_ptr<uint8_t[]> record(new uint8_t[size_t(bound)]);
    uint8_t* const start = record.get();
    const uint8_t* const end = start + bound;
    const uint32_t header[2] = {extended ? kVersionExtended : kVersionShort, group.Count()};
    std::memcpy(start + 4, header, sizeof(header));
    const uint16_t senderLength = uint16_t(senderBytes);
    std::memcpy(start + 12, &senderLength, 2);
    uint8_t* cursor = start + kHeaderSize;
    for (char16_t unit : sender) {
        std::memcpy(cursor, &unit, 2);
        cursor += 2;
    }
    if (extended) {
        std::memset(cursor, 0, 2);
        cursor += 2;
    }
    for (const LegacyFileInfo& entry : group.m_records)
        if (!(extended ? WriteLongFileInfo(cursor, end, entry) : WriteShortFileInfo(cursor, end, entry)))
            return nullptr;
    const uint64_t length = uint64_t(cursor - start);
    if (length > kMaxRecordSize)
        return nullptr;
    std::memset(cursor, 0, size_t(end - cursor));
    const uint32_t length32 = uint32_t(length);
    std::memcpy(start, &length32, 4);
    return record;
}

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

LegacyFileInfo LegacyFileInfoGroup::FindByID(uint32_t id) const
{
    const auto found = std::find_if(m_records.begin(), m_records.end(),
                                    [id](const LegacyFileInfo& record) { return record.GetID() == id; });
    return found != m_records.end() ? *found : LegacyFileInfo();
}

LegacyFileInfo LegacyFileInfoGroup::GetAt(uint32_t index) const
{
    return index < m_records.size() ? m_records[index] : LegacyFileInfo();
}

bool LegacyFileInfoGroup::ForEach(const Visitor& visit) const
{
    const uint32_t count = Count();
    for (uint32_t i = 0; i < count; ++i)
        if (!visit(m_records[i], count - i))
            return false;
    return true;
}

void LegacyFileInfoGroup::GetPaths(std::vector<std::wstring>& paths, bool full) const
{
    paths.reserve(paths.size() + m_records.size());
    for (const LegacyFileInfo& record : m_records)
        paths.push_back(full ? record.GetFullPath() : record.GetName());
}

void LegacyFileInfoGroup::ClearFolders()
{
    for (LegacyFileInfo& record : m_records)
        record.ClearPath();
}

bool LegacyFileInfoGroup::ContainsDirectory() const
{
    uint8_t answer = m_containsDirectory.load(std::memory_order_relaxed);
    if (answer == 0) {
        const bool any = std::any_of(m_records.begin(), m_records.end(),
                                     [](const LegacyFileInfo& record) { return record.IsDirectory(); });
        answer = any ? 2 : 1;
        m_containsDirectory.store(answer, std::memory_order_relaxed);
    }
    return answer == 2;
}

uint32_t LegacyFileInfoGroup::ResetIteration()
{
    m_position = 0;
    return Count();
}

std::optional<std::pair<LegacyFileInfo, uint32_t>> LegacyFileInfoGroup::Next()
{
    if (m_position >= m_records.size())
        return std::nullopt;
    const uint32_t index = m_position++;
    return std::make_pair(m_records[index], index);
}

std::optional<LegacyFileInfo> LegacyFileInfoGroup::Current() const
{
    if (m_position >= m_records.size())
        return std::nullopt;
    return m_records[m_position];
}

uint64_t LegacyFileInfoGroup::GetTotalSize() const
{
    uint64_t total = 0;
    for (const LegacyFileInfo& record : m_records)
        total += record.GetSize();
    return total;
}

uint64_t LegacyFileInfoGroup::GetNamesWireSize() const
{
    // The list writer's own measure, so that a record is sized exactly as it is written.
    uint64_t bytes = 0;
    for (const LegacyFileInfo& record : m_records)
        bytes += fileinfolist::Utf16Bytes(record.GetNarrowName());
    return bytes;
}

} // namespace rddatatransceiver
