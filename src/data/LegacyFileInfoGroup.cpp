#include "data/LegacyFileInfoGroup.h"

#include "core/TextConversion.h"
#include "data/FileInfoList.h"
#include "data/FileNameComponent.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <algorithm>
#include <cstring>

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

void AppendUtf8(std::string& out, uint32_t code)
{
    if (code < 0x800) {
        out += char(0xc0 | (code >> 6));
    } else if (code < 0x10000) {
        out += char(0xe0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3f));
    } else {
        out += char(0xf0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3f));
        out += char(0x80 | ((code >> 6) & 0x3f));
    }
    out += char(0x80 | (code & 0x3f));
}

// A name field: `bytes` of UTF-16LE whose last two are the terminator (fewer than two give an
// empty text). Unpaired surrogates are dropped; a NUL inside stays, for the check to refuse.
std::string DecodeName(const uint8_t* in, uint32_t bytes)
{
    const uint32_t units = bytes < 2 ? 0 : (bytes - 2) / 2;
    std::string out;
    out.reserve(units);
    for (uint32_t i = 0; i < units; ++i) {
        const uint16_t unit = GetU16(in + 2 * i);
        if (unit < 0x80) {
            out += char(unit);
        } else if (unit < 0xd800 || unit > 0xdfff) {
            AppendUtf8(out, unit);
        } else if (unit < 0xdc00 && i + 1 < units) {
            const uint16_t low = GetU16(in + 2 * (i + 1));
            if (low >= 0xdc00 && low <= 0xdfff) {
                AppendUtf8(out, 0x10000 + ((uint32_t(unit) - 0xd800) << 10) + (low - 0xdc00));
                ++i;
            }
        }
    }
    return out;
}

// One entry of `version` at `entry`, whose header and name lie within the record.
std::optional<LegacyFileInfo> ReadEntry(const uint8_t* entry, uint32_t version, uint32_t nameBytes)
{
    if (version == kVersionExtended) {
        std::string name = DecodeName(entry + kExtendedEntrySize, nameBytes);
        const size_t backslash = name.rfind('\\');
        if (backslash != std::string::npos)
            name.erase(0, backslash + 1);
        if (!IsOneFileNameComponent(name))
            return std::nullopt;
        const uint8_t* common = entry + 6;
        return LegacyFileInfo(GetU32(entry), std::move(name), std::string(), GetU64(common + 19), common[0],
                              LegacyFileTime::ReadFrom(common + 1), LegacyFileTime::ReadFrom(common + 9));
    }
    ShortFileInfoRecord shortRecord;
    shortRecord.attributes = entry[0];
    shortRecord.creationTime = LegacyFileTime::ReadFrom(entry + 1);
    shortRecord.lastWriteTime = LegacyFileTime::ReadFrom(entry + 9);
    shortRecord.permissions = GetU16(entry + 17);
    shortRecord.size = GetU64(entry + 19);
    shortRecord.name = rdhelper::Utf8ToWString(DecodeName(entry + kShortEntrySize, nameBytes));
    const size_t backslash = shortRecord.name.rfind(L'\\');
    LegacyFileInfo record(shortRecord, backslash == std::wstring::npos ? -1 : int32_t(backslash + 1));
    if (!IsOneFileNameComponent(record.GetNarrowName()))
        return std::nullopt;
    return record;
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
    m_senderName = rdhelper::Utf8ToWString(DecodeName(record + kHeaderSize, senderBytes));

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
        if (std::optional<LegacyFileInfo> read = ReadEntry(entry, version, nameBytes))
            Add(std::move(*read));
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
    const uint32_t version = extended ? kVersionExtended : kVersionShort;
    const uint64_t entrySize = extended ? kExtendedEntrySize : kShortEntrySize;
    uint64_t size = kHeaderSize + group.GetNamesWireSize() + entrySize * group.Count();
    if (extended)
        size += fileinfolist::Utf16Bytes(rdhelper::WStringToUtf8(group.m_senderName));
    if (size > kMaxRecordSize)
        return nullptr;
    auto record = std::make_unique<uint8_t[]>(size_t(size));
    if (!WriteFileInfoList(record.get(), size_t(size), group, version))
        return nullptr;
    const uint32_t length = uint32_t(size);
    std::memcpy(record.get(), &length, 4);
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
