// The file-info list: the block in which a partner describes the files it offers (a header and one
// record per file, short or long). The receiving side reads the records back from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rddatatransceiver {

struct FileInfoRecord {
    uint32_t id = 0; // 0 in short records
    uint8_t attributes = 0;
    uint64_t size = 0;
    std::wstring name;

    static constexpr uint8_t kDirectory = 0x10;
    bool operator==(const FileInfoRecord&) const = default;
};

struct FileInfoList {
    static constexpr uint32_t kShortRecords = 2;
    static constexpr uint32_t kLongRecords = 3;
    static constexpr size_t kHeaderSize = 14;

    uint32_t kind = kLongRecords;
    std::wstring groupName;
    std::vector<FileInfoRecord> records;

    // Empty when the block is malformed: a total length other than the block's, another kind, a
    // record or name past the end, or an unterminated name. Short records' names are cut after
    // their last backslash.
    static std::optional<FileInfoList> Read(const uint8_t* block, size_t length);
    // The block of the records (times 0, permissions 0777), with its total length.
    std::vector<uint8_t> Write() const;
};

} // namespace rddatatransceiver
