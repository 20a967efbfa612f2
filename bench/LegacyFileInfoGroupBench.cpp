// A file-info group of 10 000 entries (names of 16 to 24 characters, one in ten not ASCII) as the
// data-transceiver instance sends and receives it: serialised into its version-3 record and parsed
// back into a group, each beside a packer that moves the same bytes with memcpy from records whose
// names are already UTF-16 (and, parsing, into such records). Target: within 3 times the
// yardstick's time for both.
#include "data/LegacyFileInfoGroup.h"

#include "core/CLogging.h"
#include "core/TextConversion.h"
#include "support/FileRecordYardstick.h"
#include "support/PairedBatches.h"
#include "support/TargetVerdicts.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

namespace dt = rddatatransceiver;
namespace fg = dt::fileinfogroup;

constexpr int kEntries = 10000;

static_assert(fg::kExtendedEntrySize == rdbench::kPackedFileRecordSize);

struct Fixture {
    Fixture()
    {
        group.SetSenderName(L"Ann Example");
        sender = rdhelper::WStringToUtf16Buffer(group.GetSenderName(), true);
        rdbench::AddSampleDocuments(kEntries, group, packed);
        const std::unique_ptr<uint8_t[]> serialised = dt::LegacyFileInfoGroup::Serialize(group, true);
        uint32_t length = 0;
        std::memcpy(&length, serialised.get(), 4);
        record.assign(serialised.get(), serialised.get() + length);
    }

    dt::LegacyFileInfoGroup group;
    rdhelper::ByteArrayTuple sender;
    std::vector<rdbench::PackedFileRecord> packed;
    std::vector<uint8_t> record;
};

const Fixture& TheFixture()
{
    static Fixture fixture;
    return fixture;
}

// Returned the way Serialize returns its record: an owned array.
std::unique_ptr<uint8_t[]> PackWithMemcpy(const rdhelper::ByteArrayTuple& sender,
                                          const std::vector<rdbench::PackedFileRecord>& entries)
{
    const size_t total = fg::kHeaderSize + sender.length + rdbench::PackedFileRecordsSize(entries);
    auto record = std::make_unique<uint8_t[]>(total);
    uint8_t* out = record.get();
    const uint32_t header[3] = {uint32_t(total), fg::kVersionExtended, uint32_t(entries.size())};
    std::memcpy(out, header, sizeof(header));
    const uint16_t senderLength = uint16_t(sender.length);
    std::memcpy(out + 12, &senderLength, 2);
    std::memcpy(out + 14, sender.data.get(), sender.length);
    rdbench::PackFileRecords(out + fg::kHeaderSize + sender.length, entries);
    return record;
}

std::vector<rdbench::PackedFileRecord> UnpackWithMemcpy(const std::vector<uint8_t>& record)
{
    uint32_t count = 0;
    std::memcpy(&count, record.data() + 8, 4);
    uint16_t senderLength = 0;
    std::memcpy(&senderLength, record.data() + 12, 2);
    return rdbench::UnpackFileRecords(record.data() + fg::kHeaderSize + senderLength, count);
}

void BM_SerializePaired(benchmark::State& state)
{
    const Fixture& fixture = TheFixture();
    const std::unique_ptr<uint8_t[]> packed = PackWithMemcpy(fixture.sender, fixture.packed);
    if (std::memcmp(packed.get(), fixture.record.data(), fixture.record.size()) != 0)
        state.SkipWithError("the packer's bytes differ from the group's record");
    rdbench::RunPairedBatches(
        state, 10, int64_t(fixture.record.size()),
        [&] { benchmark::DoNotOptimize(dt::LegacyFileInfoGroup::Serialize(fixture.group, true)); },
        [&] { benchmark::DoNotOptimize(PackWithMemcpy(fixture.sender, fixture.packed)); });
}
BENCHMARK(BM_SerializePaired)->Name("serialize/paired")->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

void BM_ParsePaired(benchmark::State& state)
{
    const Fixture& fixture = TheFixture();
    const dt::LegacyFileInfoGroup read(fixture.record.data(), uint32_t(fixture.record.size()));
    if (read.Count() != uint32_t(kEntries))
        state.SkipWithError("the record does not parse back");
    rdbench::RunPairedBatches(
        state, 10, int64_t(fixture.record.size()),
        [&] { benchmark::DoNotOptimize(dt::LegacyFileInfoGroup(fixture.record.data(), uint32_t(fixture.record.size()))); },
        [&] { benchmark::DoNotOptimize(UnpackWithMemcpy(fixture.record)); });
}
BENCHMARK(BM_ParsePaired)->Name("parse/paired")->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    rdhelper::CLogging::Instance().SetState(false);
    return rdbench::RunWithTargets(
        argc, argv,
        {{"serialize/paired", "10 000-entry group serialised, beside a memcpy packer", 3},
         {"parse/paired", "10 000-entry group record parsed, beside a memcpy unpacker", 3}});
}
