// An ordered list of file records with a text (the offering participant's name when announced),
// as file sharing, the send-file module and the asynchronous listing pass them around.
#pragma once

#include "data/LegacyFileInfo.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace rddatatransceiver {

class LegacyFileInfoGroup {
public:
    // The record and the number of records from it to the end, itself included; false stops.
    using Visitor = std::function<bool(const LegacyFileInfo& record, uint32_t remaining)>;

    LegacyFileInfoGroup() = default;

    void Add(const LegacyFileInfo& record);
    void Add(LegacyFileInfo&& record);
    // True when every record was visited.
    bool ForEach(const Visitor& visit) const;

    // Whether a record carries the folder bit; kept up to date by Add, so that a group shared
    // read-only between threads never writes.
    bool HasDirectory() const { return m_hasDirectory; }
    // The first record's ID, 0 for an empty group.
    uint32_t GetGroupID() const { return m_records.empty() ? 0 : m_records.front().GetID(); }
    bool IsEmpty() const { return m_records.empty(); }
    uint32_t Size() const { return uint32_t(m_records.size()); }
    const LegacyFileInfo& At(uint32_t index) const { return m_records.at(index); }
    const std::vector<LegacyFileInfo>& Records() const { return m_records; }
    void Reserve(size_t count) { m_records.reserve(count); }

    const std::wstring& GetText() const { return m_text; }
    void SetText(const std::wstring& text) { m_text = text; }
    uint32_t GetPosition() const { return m_position; }

    // The UTF-16 bytes of all names, a terminator each.
    uint64_t NameBytes() const;

private:
    std::vector<LegacyFileInfo> m_records;
    std::wstring m_text;
    uint32_t m_position = 0;
    bool m_hasDirectory = false;
};

} // namespace rddatatransceiver
