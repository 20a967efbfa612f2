// An ordered list of file records with the name of the participant who offers them. The
// data-transceiver instances announce their files as one group record (Serialize) and rebuild a
// partner's group from it (the parsing constructor); the classic file transfer, the send-file
// module and the asynchronous listing pass groups around as plain lists.
#pragma once

#include "data/LegacyFileInfo.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace rddatatransceiver {

namespace fileinfogroup {
// The record's versions: 3 carries the sender name and the transceiver file identifiers.
constexpr uint32_t kVersionShort = 2;
constexpr uint32_t kVersionExtended = 3;
constexpr uint32_t kHeaderSize = 14;
constexpr uint32_t kShortEntrySize = 29;
constexpr uint32_t kExtendedEntrySize = 35;
// What a partner can make us hold: a larger record is refused, entries past the cap are dropped.
constexpr uint32_t kMaxRecordSize = 16u << 20;
constexpr uint32_t kMaxEntries = 10000;
} // namespace fileinfogroup

class LegacyFileInfoGroup {
public:
    // The record and the number of records from it to the end, itself included; false stops.
    using Visitor = std::function<bool(const LegacyFileInfo& record, uint32_t remaining)>;

    // Empty, with an empty sender name: the plain list the listing and the readers fill.
    LegacyFileInfoGroup() = default;
    // Empty, named after the own user as the settings give it (the meeting name while a
    // presentation runs, else the user name; each falls back to the other when empty).
    static LegacyFileInfoGroup WithOwnSenderName();
    // A partner's record of `length` received bytes. An unknown version, a record shorter than
    // its header, longer than the bytes received or over the size cap gives an empty group;
    // entries are read while they lie whole within the record, and one whose name is not a
    // single file-name component is left out.
    LegacyFileInfoGroup(const uint8_t* record, uint32_t length);

    LegacyFileInfoGroup(const LegacyFileInfoGroup& other);
    LegacyFileInfoGroup& operator=(const LegacyFileInfoGroup& other);
    LegacyFileInfoGroup(LegacyFileInfoGroup&& other) noexcept;
    LegacyFileInfoGroup& operator=(LegacyFileInfoGroup&& other) noexcept;

    // The record of `group`: version 3 when `extended`, else 2 (no sender name, no
    // identifiers). Its first word is its length. Null when a name does not fit its 16-bit length
    // field, or the record would pass the caps a reader applies.
    static std::unique_ptr<uint8_t[]> Serialize(const LegacyFileInfoGroup& group, bool extended);

    void Add(const LegacyFileInfo& record);
    void Add(LegacyFileInfo&& record);

    uint32_t Count() const { return uint32_t(m_records.size()); }
    uint32_t Size() const { return Count(); }
    bool IsEmpty() const { return m_records.empty(); }
    const std::vector<LegacyFileInfo>& Records() const { return m_records; }
    void Reserve(size_t count) { m_records.reserve(count); }

    std::wstring GetSenderName() const { return m_senderName; }
    void SetSenderName(const std::wstring& name) { m_senderName = name; }
    const std::wstring& GetText() const { return m_senderName; }
    void SetText(const std::wstring& text) { m_senderName = text; }

    // The first record's transceiver file identifier, 0 for an empty group.
    uint32_t GetFirstID() const { return m_records.empty() ? 0 : m_records.front().GetID(); }
    uint32_t GetGroupID() const { return GetFirstID(); }
    // A copy of the first record with `id`, or a default record (identifier 0).
    LegacyFileInfo FindByID(uint32_t id) const;
    // A copy of the record, or a default record when `index` is out of range.
    LegacyFileInfo GetAt(uint32_t index) const;
    const LegacyFileInfo& At(uint32_t index) const { return m_records.at(index); }

    // True when every record was visited.
    bool ForEach(const Visitor& visit) const;
    // Appends each record's full local path (`full`) or its name.
    void GetPaths(std::vector<std::wstring>& paths, bool full) const;
    // Empties every record's folder; an announced group carries names only.
    void ClearFolders();

    // Whether a record carries the folder bit: worked out on the first call and then answered
    // from that, also after records were added.
    bool ContainsDirectory() const;
    // Kept up to date by Add, so that a group shared read-only between threads never writes.
    bool HasDirectory() const { return m_hasDirectory; }

    // The cursor: back to the first record (answers the count), the record there with its index
    // and a step on, or the record there.
    uint32_t ResetIteration();
    std::optional<std::pair<LegacyFileInfo, uint32_t>> Next();
    std::optional<LegacyFileInfo> Current() const;
    uint32_t GetPosition() const { return m_position; }

    uint64_t GetTotalSize() const;
    // The UTF-16 bytes of all names, a terminator each.
    uint64_t GetNamesWireSize() const;
    uint64_t NameBytes() const { return GetNamesWireSize(); }

private:
    std::vector<LegacyFileInfo> m_records;
    // ContainsDirectory's answer: 0 not yet worked out, 1 no folder, 2 a folder. Atomic, as the
    // first call may come from any of the threads that read a shared group.
    mutable std::atomic<uint8_t> m_containsDirectory{0};
    bool m_hasDirectory = false;
    std::wstring m_senderName;
    uint32_t m_position = 0;
};

} // namespace rddatatransceiver
