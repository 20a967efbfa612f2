// The file-info list of 10 000 long records (names of 16 to 24 characters, one in ten not ASCII)
// written from a group and read back into one, each beside a packer that moves the same bytes
// with memcpy from records whose names are already UTF-16 (and, reading, into such records): the
// least a writer or reader of this layout costs. The paired rows time both in alternating
// batches and give ours_over_yardstick (above 1 is faster; ours_bytes_per_second counts the
// block's bytes).
#include "data/FileInfoList.h"

#include "core/TextConversion.h"
#include "support/PairedBatches.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

namespace dt = rddatatransceiver;

constexpr int kRecords = 10000;

// A record as the yardstick holds it: the wire's fixed fields and the name's UTF-16LE bytes.
struct PackedRecord {
    uint32_t id = 0;
    uint8_t attributes = 0;
    uint8_t times[16] = {};
    uint16_t permissions = 0;
    uint64_t size = 0;
    std::vector<uint8_t> name; // with terminator
};

struct Fixture {
    Fixture()
    {
        for (int i = 0; i < kRecords; ++i) {
            std::wstring name = L"document-" + std::to_wstring(i) + (i % 10 == 0 ? L"-\u00e9t\u00e9.txt" : L"-notes.txt");
            dt::LegacyFileTime time;
            time.FromUnixTime(1700000000 + i);
            group.Add(dt::LegacyFileInfo(uint32_t(i + 1), rdhelper::WStringToUtf8(name), "", uint64_t(i) * 1000,
                                         i % 50 == 0 ? dt::LegacyFileInfo::kDirectoryAttribute : 0, time, time));
            PackedRecord record;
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
        block = dt::BuildFileInfoList(group, true);
    }

    dt::LegacyFileInfoGroup group;
    std::vector<PackedRecord> packed;
    std::vector<uint8_t> block;
};

const Fixture& TheFixture()
{
    static Fixture fixture;
    return fixture;
}

std::vector<uint8_t> PackWithMemcpy(const std::vector<PackedRecord>& records)
{
    size_t total = dt::fileinfolist::kHeaderSize + 2;
    for (const PackedRecord& record : records)
        total += dt::fileinfolist::kLongRecordSize + record.name.size();
    std::vector<uint8_t> block(total, 0);
    uint8_t* out = block.data();
    const uint32_t header[3] = {uint32_t(total), dt::fileinfolist::kLongRecords, uint32_t(records.size())};
    std::memcpy(out, header, sizeof(header));
    out[12] = 2;
    out += dt::fileinfolist::kHeaderSize + 2;
    const uint16_t marker = 1;
    for (const PackedRecord& record : records) {
        const uint16_t nameLength = uint16_t(record.name.size());
        std::memcpy(out, &record.id, 4);
        std::memcpy(out + 4, &marker, 2);
        out[6] = record.attributes;
        std::memcpy(out + 7, record.times, 16);
        std::memcpy(out + 23, &record.permissions, 2);
        std::memcpy(out + 25, &record.size, 8);
        std::memcpy(out + 33, &nameLength, 2);
        std::memcpy(out + 35, record.name.data(), nameLength);
        out += dt::fileinfolist::kLongRecordSize + nameLength;
    }
    return block;
}

std::vector<PackedRecord> UnpackWithMemcpy(const std::vector<uint8_t>& block)
{
    uint32_t count = 0;
    std::memcpy(&count, block.data() + 8, 4);
    uint16_t groupName = 0;
    std::memcpy(&groupName, block.data() + 12, 2);
    const uint8_t* in = block.data() + dt::fileinfolist::kHeaderSize + groupName;
    std::vector<PackedRecord> records(count);
    for (PackedRecord& record : records) {
        uint16_t nameLength = 0;
        std::memcpy(&record.id, in, 4);
        record.attributes = in[6];
        std::memcpy(record.times, in + 7, 16);
        std::memcpy(&record.permissions, in + 23, 2);
        std::memcpy(&record.size, in + 25, 8);
        std::memcpy(&nameLength, in + 33, 2);
        record.name.assign(in + 35, in + 35 + nameLength);
        in += dt::fileinfolist::kLongRecordSize + nameLength;
    }
    return records;
}

void BM_PairedWriteWithMemcpyPacker(benchmark::State& state)
{
    const Fixture& fixture = TheFixture();
    if (PackWithMemcpy(fixture.packed) != fixture.block)
        state.SkipWithError("the packer's bytes differ from the list's");
    rdbench::RunPairedBatches(
        state, 10, int64_t(fixture.block.size()),
        [&] { benchmark::DoNotOptimize(dt::BuildFileInfoList(fixture.group, true)); },
        [&] { benchmark::DoNotOptimize(PackWithMemcpy(fixture.packed)); });
}
BENCHMARK(BM_PairedWriteWithMemcpyPacker)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

void BM_PairedReadWithMemcpyUnpacker(benchmark::State& state)
{
    const Fixture& fixture = TheFixture();
    const auto read = dt::ReadFileInfoList(fixture.block.data(), fixture.block.size());
    if (!read || read->Size() != uint32_t(kRecords))
        state.SkipWithError("the list does not read back");
    rdbench::RunPairedBatches(
        state, 10, int64_t(fixture.block.size()),
        [&] { benchmark::DoNotOptimize(dt::ReadFileInfoList(fixture.block.data(), fixture.block.size())); },
        [&] { benchmark::DoNotOptimize(UnpackWithMemcpy(fixture.block)); });
}
BENCHMARK(BM_PairedReadWithMemcpyUnpacker)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
