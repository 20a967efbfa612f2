// The file-info list: the block in which a partner describes the files it offers. A 14-byte
// header (total length, kind, count, group-name length), the group name (kind 3 only, UTF-16LE
// with terminator), then one record per file: short (kind 2, 29 bytes and the name) or long
// (kind 3, 35 bytes and the name, with ID and marker). Little-endian, no padding.
#pragma once

#include "data/LegacyFileInfoGroup.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rddatatransceiver {

namespace fileinfolist {
constexpr uint32_t kShortRecords = 2;
constexpr uint32_t kLongRecords = 3;
constexpr size_t kHeaderSize = 14;
constexpr size_t kShortRecordSize = 29;
constexpr size_t kLongRecordSize = 35;
// A name's length field is 16 bits and counts the terminator.
constexpr size_t kMaxTextBytes = 0xffff;

// The UTF-16 bytes of a UTF-8 text as the list carries it, terminator included.
size_t Utf16Bytes(std::string_view utf8);
// Appends `units` UTF-16LE code units at `in` to a UTF-8 text; unpaired surrogates are dropped.
// The readers' way for names that are not plain ASCII.
void AppendUtf16AsUtf8(std::string& out, const uint8_t* in, size_t units);
} // namespace fileinfolist

// Fills kind, count, group name (kind 3: the group's text) and the records into a zero-filled
// block of `blockLength` bytes; the total-length word is the caller's. False when a record or a
// name does not fit (the block, or its 16-bit length field).
bool WriteFileInfoList(uint8_t* block, size_t blockLength, const LegacyFileInfoGroup& group, uint32_t kind);
// One record at `cursor`, which moves past it; false, and nothing moved, when it does not fit
// before `end`.
bool WriteShortFileInfo(uint8_t*& cursor, const uint8_t* end, const LegacyFileInfo& record);
bool WriteLongFileInfo(uint8_t*& cursor, const uint8_t* end, const LegacyFileInfo& record);

// The whole block of a group with its total length: kind 3 with the group's text when `longForm`,
// else kind 2. Empty when a name cannot be represented.
std::vector<uint8_t> BuildFileInfoList(const LegacyFileInfoGroup& group, bool longForm);

// The group a block describes, its name as the group's text. Empty when the block is malformed:
// a total length other than the block's, another kind, a count the block cannot hold, a record
// or name past the end, an odd or unterminated name, or bytes after the last record.
std::optional<LegacyFileInfoGroup> ReadFileInfoList(const uint8_t* block, size_t length);

} // namespace rddatatransceiver
