// The file-info list of 10 000 long records (names of 16 to 24 characters, one in ten not ASCII)
// written from a group and read back into one, each beside a packer that moves the same bytes
// with memcpy from records whose names are already UTF-16 (and, reading, into such records): the
// least a writer or reader of this layout costs. The paired rows time both in alternating
// batches and give ours_over_yardstick (above 1 is faster; ours_bytes_per_second counts the
// block's bytes).
#include "data/FileInfoList.h"

#include "support/FileRecordYardstick.h"
#include "support/PairedBatches.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

namespace dt = rddatatransceiver;

constexpr int kRecords = 10000;

static_assert(dt::fileinfolist::kLongRecordSize == rdbench::kPackedFileRecordSize);

struct Fixture {
    Fixture()
    {
        rdbench::AddSampleDocuments(kRecords, group, packed);
        block = dt::BuildFileInfoList(group, true);
    }

    dt::LegacyFileInfoGroup group;
    std::vector<rdbench::PackedFileRecord> packed;
    std::vector<uint8_t> block;
};

const Fixture& TheFixture()
{
    static Fixture fixture;
    return fixture;
}

std::vector<uint8_t> PackWithMemcpy(const std::vector<rdbench::PackedFileRecord>& records)
{
    const size_t total = dt::fileinfolist::kHeaderSize + 2 + rdbench::PackedFileRecordsSize(records);
    std::vector<uint8_t> block(total, 0);
    uint8_t* out = block.data();
    const uint32_t header[3] = {uint32_t(total), dt::fileinfolist::kLongRecords, uint32_t(records.size())};
    std::memcpy(out, header, sizeof(header));
    out[12] = 2;
    rdbench::PackFileRecords(out + dt::fileinfolist::kHeaderSize + 2, records);
    return block;
}

std::vector<rdbench::PackedFileRecord> UnpackWithMemcpy(const std::vector<uint8_t>& block)
{
    uint32_t count = 0;
    std::memcpy(&count, block.data() + 8, 4);
    uint16_t groupName = 0;
    std::memcpy(&groupName, block.data() + 12, 2);
    return rdbench::UnpackFileRecords(block.data() + dt::fileinfolist::kHeaderSize + groupName, count);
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
