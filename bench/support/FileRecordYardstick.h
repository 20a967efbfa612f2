// The yardstick of the file-info benchmarks: records whose names are already UTF-16, moved to and
// from the long record layout (fixed fields, then the name) with memcpy alone, and the sample
// group of documents that both the measured code and the yardstick carry.
#pragma once

#include "core/TextConversion.h"
#include "data/LegacyFileInfoGroup.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace rdbench {

// The fixed part of a long record, before its name.
constexpr size_t kPackedFileRecordSize = 35;

// A record as the yardstick holds it: the wire's fixed fields and the name's UTF-16LE bytes.
struct PackedFileRecord {
    uint32_t id = 0;
    uint8_t attributes = 0;
    uint8_t times[16] = {};
    uint16_t permissions = 0;
    uint64_t size = 0;
    std::vector<uint8_t> name; // with terminator
};

// Adds count documents (names of 16 to 24 characters, one in ten not ASCII, one in fifty a
// folder) to group, and the same entries as the yardstick holds them to packed.
inline void AddSampleDocuments(int count, rddatatransceiver::LegacyFileInfoGroup& group,
                               std::vector<PackedFileRecord>& packed)
{
    namespace dt = rddatatransceiver;
    for (int i = 0; i < count; ++i) {
        std::wstring name = L"document-" + std::to_wstring(i) + (i % 10 == 0 ? L"-\u00e9t\u00e9.txt" : L"-notes.txt");
        dt::LegacyFileTime time;
        time.FromUnixTime(1700000000 + i);
        group.Add(dt::LegacyFileInfo(uint32_t(i + 1), rdhelper::WStringToUtf8(name), "", uint64_t(i) * 1000,
                                     i % 50 == 0 ? dt::LegacyFileInfo::kDirectoryAttribute : 0, time, time));
        PackedFileRecord record;
        record.id = uint32_t(i + 1);
        record.attributes = group.Records().back().GetAttributes();
        time.WriteTo(record.times);
        time.WriteTo(record.times + 8);
        record.permissions = 0777;
        record.size = uint64_t(i) * 1000;
        const rdhelper::ByteArrayTuple utf16 = rdhelper::WStringToUtf16Buffer(name, true);
        record.name.assign(utf16.begin(), utf16.end());
        packed.push_back(std::move(record));
    }
}

// The bytes the records take one after another.
inline size_t PackedFileRecordsSize(const std::vector<PackedFileRecord>& records)
{
    size_t total = 0;
    for (const PackedFileRecord& record : records)
        total += kPackedFileRecordSize + record.name.size();
    return total;
}

// Writes the records one after another from out on.
inline void PackFileRecords(uint8_t* out, const std::vector<PackedFileRecord>& records)
{
    const uint16_t marker = 1;
    for (const PackedFileRecord& record : records) {
        const uint16_t nameLength = uint16_t(record.name.size());
        std::memcpy(out, &record.id, 4);
        std::memcpy(out + 4, &marker, 2);
        out[6] = record.attributes;
        std::memcpy(out + 7, record.times, 16);
        std::memcpy(out + 23, &record.permissions, 2);
        std::memcpy(out + 25, &record.size, 8);
        std::memcpy(out + 33, &nameLength, 2);
        std::memcpy(out + 35, record.name.data(), nameLength);
        out += kPackedFileRecordSize + nameLength;
    }
}

// Reads count records that stand one after another from in on.
inline std::vector<PackedFileRecord> UnpackFileRecords(const uint8_t* in, uint32_t count)
{
    std::vector<PackedFileRecord> records(count);
    for (PackedFileRecord& record : records) {
        uint16_t nameLength = 0;
        std::memcpy(&record.id, in, 4);
        record.attributes = in[6];
        std::memcpy(record.times, in + 7, 16);
        std::memcpy(&record.permissions, in + 23, 2);
        std::memcpy(&record.size, in + 25, 8);
        std::memcpy(&nameLength, in + 33, 2);
        record.name.assign(in + 35, in + 35 + nameLength);
        in += kPackedFileRecordSize + nameLength;
    }
    return records;
}

} // namespace rdbench
