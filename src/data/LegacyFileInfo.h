// The records with which the data transceiver, file sharing and the asynchronous listing describe
// files: one file or folder (LegacyFileInfo) with its calendar times (LegacyFileTime), and a
// progress counter (LegacyFileLoad).
#pragma once

#include "core/ParticipantIdentifier.h"

#include <boost/date_time/posix_time/ptime.hpp>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

struct stat;

namespace rddatatransceiver {

// Eight bytes on the wire and in memory: year (u16 LE), month, day, hour, minute, second, unused.
struct LegacyFileTime {
    uint16_t year = 0;
    uint8_t month = 0;
    uint8_t day = 0;
    uint8_t hour = 0;
    uint8_t minute = 0;
    uint8_t second = 0;
    uint8_t unused = 0;

    static constexpr size_t kWireSize = 8;

    // Local calendar time of the system clock, to the second.
    void SetNow();
    // The instant in UTC.
    void FromUnixTime(int64_t seconds);
    void FromPosixTime(const boost::posix_time::ptime& time);

    // The fields lie as on the wire (year little-endian first), so a copy of the eight bytes is
    // the conversion; every file-info list record carries two.
    void WriteTo(uint8_t* out) const { std::memcpy(out, this, kWireSize); }
    static LegacyFileTime ReadFrom(const uint8_t* in)
    {
        LegacyFileTime time;
        std::memcpy(&time, in, kWireSize);
        return time;
    }

    bool operator==(const LegacyFileTime&) const = default;
};
static_assert(sizeof(LegacyFileTime) == LegacyFileTime::kWireSize && offsetof(LegacyFileTime, unused) == 7);
static_assert(std::endian::native == std::endian::little);

// A file-info list's short record as read from the wire (see FileInfoList.h).
struct ShortFileInfoRecord {
    uint8_t attributes = 0;
    LegacyFileTime creationTime;
    LegacyFileTime lastWriteTime;
    uint16_t permissions = 0;
    uint64_t size = 0;
    std::wstring name;
};

class LegacyFileInfo {
public:
    static constexpr uint8_t kDirectoryAttribute = 0x10;
    // What records rebuilt from a partner's values grant: the sender's bits do not travel in the
    // long record.
    static constexpr uint16_t kReceivedPermissions = 0777;

    // ID 0, empty names, times of now.
    LegacyFileInfo();
    // Reads the file system; `id` 0 takes the next value of the process-wide counter. Errors are
    // logged and leave the fields read so far.
    explicit LegacyFileInfo(const std::string& path, uint32_t id = 0);
    // A partner's record, names in UTF-8. Trailing backslashes of `directory` are dropped; no counter value is
    // taken.
    LegacyFileInfo(uint32_t id, std::string name, const std::string& directory, uint64_t size,
                   uint8_t attributes, const LegacyFileTime& creationTime, const LegacyFileTime& lastWriteTime);
    // A short record whose name is split at `splitPosition` (just after its last backslash), or
    // -1 for a name without folder part.
    LegacyFileInfo(const ShortFileInfoRecord& record, int32_t splitPosition);
    // As from the entry's path, for a walk that has read the entry's own status already: a plain
    // file or folder takes its facts from it, anything else is read again from its path.
    static LegacyFileInfo FromEntry(const std::string& directory, const std::string& name, const struct stat& own);

    uint32_t GetID() const { return m_id; }
    std::wstring GetName() const;
    // The part of the name after its last "/".
    std::wstring GetFileName() const;
    std::wstring GetPath() const;
    // Empty when the directory is, whatever the name holds.
    std::wstring GetFullPath() const;
    // The narrow forms, for file-system calls and the list writer.
    const std::string& GetNarrowName() const { return m_name; }
    const std::string& GetNarrowPath() const { return m_directory; }

    uint64_t GetSize() const { return m_size; }
    void SetSize(uint64_t size) { m_size = size; }
    const rdhelper::ParticipantIdentifier& GetOwner() const { return m_owner; }
    void SetOwner(const rdhelper::ParticipantIdentifier& owner) { m_owner = owner; }
    const std::wstring& GetOwnerName() const { return m_ownerName; }
    void SetOwnerName(const std::wstring& name) { m_ownerName = name; }
    uint8_t GetAttributes() const { return m_attributes; }
    bool IsDirectory() const { return (m_attributes & kDirectoryAttribute) != 0; }
    uint16_t GetPermissions() const { return m_permissions; }
    const LegacyFileTime& GetCreationTime() const { return m_creationTime; }
    const LegacyFileTime& GetLastAccessTime() const { return m_lastAccessTime; }
    const LegacyFileTime& GetLastWriteTime() const { return m_lastWriteTime; }
    uint16_t GetMarker() const { return m_marker; }

    // Trailing backslashes are dropped.
    void SetPath(const std::wstring& directory);
    void ClearPath() { m_directory.clear(); }

private:
    uint32_t m_id = 0;
    std::string m_directory;
    std::string m_name;
    uint64_t m_size = 0;
    rdhelper::ParticipantIdentifier m_owner;
    std::wstring m_ownerName;
    uint8_t m_attributes = 0;
    uint16_t m_permissions = 0;
    LegacyFileTime m_creationTime;
    LegacyFileTime m_lastAccessTime;
    LegacyFileTime m_lastWriteTime;
    uint16_t m_marker = 1;
};

// Bytes done of bytes total; done never passes total.
class LegacyFileLoad {
public:
    LegacyFileLoad() = default;
    explicit LegacyFileLoad(uint64_t total) : m_total(total) {}
    // Done is capped at the total.
    LegacyFileLoad(uint64_t total, uint64_t done) : m_total(total), m_done(done < total ? done : total) {}
    virtual ~LegacyFileLoad() = default;
    LegacyFileLoad(const LegacyFileLoad&) = default;
    LegacyFileLoad& operator=(const LegacyFileLoad&) = default;

    void Add(uint32_t count);
    void SetComplete() { m_done = m_total; }
    void Reset() { m_done = 0; }
    uint64_t GetTotal() const { return m_total; }
    uint64_t GetDone() const { return m_done; }
    // Rounded down; 0 for an empty total.
    uint32_t GetPercent() const;

private:
    uint64_t m_total = 0;
    uint64_t m_done = 0;
};

} // namespace rddatatransceiver
