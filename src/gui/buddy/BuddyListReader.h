// Reads the account server's list data: a run of records (groups, buddies and the machines on
// which contacts are signed in), each a kind byte and properties of one byte number, a 4-byte
// little-endian length and the value. Records of another kind are skipped by their length.
#pragma once

#include "gui/buddy/BuddyListRecords.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>

namespace rdgui {

// One connection property of a list record: its 4-byte value (length bytes at value) goes into the
// field of its number. False, and nothing read, for a number that is no connection property; a
// value of another length throws rdhelper::CException.
bool ReadConnectionProperty(uint8_t id, tConnectionProperties& properties, const uint8_t* value, uint32_t length);

class BuddyListReader {
public:
    static constexpr uint8_t kKindBuddy = 19;
    static constexpr uint8_t kKindGroup = 20;
    static constexpr uint8_t kKindMachine = 21;

    using Record = std::variant<tGroupRecord, tBuddyRecord, tMachineRecord>;
    struct Counts {
        std::size_t groups = 0;
        std::size_t buddies = 0;
        std::size_t machines = 0;
        std::size_t Total() const { return groups + buddies + machines; }
    };

    // The bytes stay the caller's and must outlive the reader. Machine records carry the flag.
    BuddyListReader(const uint8_t* data, std::size_t length, bool completeList);

    // The next record, or none at the end of the data. A property whose length does not fit its
    // kind or runs past the data throws rdhelper::CException; the reader is then done.
    std::optional<Record> Next();
    // The records Next gives before the end of the data or its first error, read without making
    // their texts and byte values.
    static Counts CountRecords(const uint8_t* data, std::size_t length);

    static bool IsGroupProperty(uint8_t id);
    static bool IsBuddyProperty(uint8_t id);
    static bool IsMachineProperty(uint8_t id);

private:
    struct Property {
        uint8_t id = 0;
        const uint8_t* value = nullptr;
        uint32_t length = 0;
    };

    // The next property when the byte at the position belongs to the record kind.
    bool NextProperty(bool (*belongs)(uint8_t), Property& property);
    uint32_t ReadLength();

    tGroupRecord ReadGroup();
    tBuddyRecord ReadBuddy();
    tMachineRecord ReadMachine();

    const uint8_t* const m_data;
    const std::size_t m_length;
    const bool m_completeList;
    std::size_t m_position = 0;
    bool m_done = false;
    bool m_keepValues = true;
};

} // namespace rdgui
