// A file-info group of 10 000 entries (names of 16 to 24 characters, one in ten not ASCII) as the
// data-transceiver instance sends and receives it: serialised into its version-3 record and parsed
// back into a group, each beside a packer that moves the same bytes with memcpy from records whose
// names are already UTF-16 (and, parsing, into such records). Target: within 3 times the
// yardstick's time for both.
#include "data/LegacyFileInfoGroup.h"

#include "core/CLogging.h"
#include "core/TextConversion.h"
#include "support/PairedBatches.h"
#include "support/TargetVerdicts.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace dt = rddatatransceiver;
namespace fg = dt::fileinfogroup;

constexpr int kEntries = 10000;

// An entry as the yardstick holds it: the record's fixed fields and the name's UTF-16LE bytes.
struct PackedEntry {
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
        group.SetSenderName(L"Ann Example");
        sender = rdhelper::WStringToUtf16Buffer(group.GetSenderName(), true);
        for (int i = 0; i < kEntries; ++i) {
            std::wstring name = L"document-" + std::to_wstring(i) + (i % 10 == 0 ? L"-\u00e9t\u00e9.txt" : L"-notes.txt");
            dt::LegacyFileTime time;
            time.FromUnixTime(1700000000 + i);
            group.Add(dt::LegacyFileInfo(uint32_t(i + 1), rdhelper::WStringToUtf8(name), "", uint64_t(i) * 1000,
                                         i % 50 == 0 ? dt::LegacyFileInfo::kDirectoryAttribute : 0, time, time));
            PackedEntry entry;
            entry.id = uint32_t(i + 1);
            entry.attributes = group.Records().back().GetAttributes();
            time.WriteTo(entry.times);
            time.WriteTo(entry.times + 8);
            entry.permissions = 0777;
            entry.size = uint64_t(i) * 1000;
            const rdhelper::ByteArrayTuple utf16 = rdhelper::WStringToUtf16Buffer(name, true);
            entry.name.assign(utf16.begin(), utf16.end());
            packed.push_back(std::move(entry));
        }
        const std::unique_ptr<uint8_t[]> serialised = dt::LegacyFileInfoGroup::Serialize(group, true);
        uint32_t length = 0;
        std::memcpy(&length, serialised.get(), 4);
        record.assign(serialised.get(), serialised.get() + length);
    }

    dt::LegacyFileInfoGroup group;
    rdhelper::ByteArrayTuple sender;
    std::vector<PackedEntry> packed;
    std::vector<uint8_t> record;
};

const Fixture& TheFixture()
{
    static Fixture fixture;
    return fixture;
}

// Returned the way Serialize returns its record: an owned array.
std::unique_ptr<uint8_t[]> PackWithMemcpy(const rdhelper::ByteArrayTuple& sender, const std::vector<PackedEntry>& entries)
{
    size_t total = fg::kHeaderSize + sender.length;
    for (const PackedEntry& entry : entries)
        total += fg::kExtendedEntrySize + entry.name.size();
    auto record = std::make_unique<uint8_t[]>(total);
    uint8_t* out = record.get();
    const uint32_t header[3] = {uint32_t(total), fg::kVersionExtended, uint32_t(entries.size())};
    std::memcpy(out, header, sizeof(header));
    const uint16_t senderLength = uint16_t(sender.length);
    std::memcpy(out + 12, &senderLength, 2);
    std::memcpy(out + 14, sender.data.get(), sender.length);
    out += fg::kHeaderSize + sender.length;
    const uint16_t marker = 1;
    for (const PackedEntry& entry : entries) {
        const uint16_t nameLength = uint16_t(entry.name.size());
        std::memcpy(out, &entry.id, 4);
        std::memcpy(out + 4, &marker, 2);
        out[6] = entry.attributes;
        std::memcpy(out + 7, entry.times, 16);
        std::memcpy(out + 23, &entry.permissions, 2);
        std::memcpy(out + 25, &entry.size, 8);
        std::memcpy(out + 33, &nameLength, 2);
        std::memcpy(out + 35, entry.name.data(), nameLength);
        out += fg::kExtendedEntrySize + nameLength;
    }
    return record;
}

std::vector<PackedEntry> UnpackWithMemcpy(const std::vector<uint8_t>& record)
{
    uint32_t count = 0;
    std::memcpy(&count, record.data() + 8, 4);
    uint16_t senderLength = 0;
    std::memcpy(&senderLength, record.data() + 12, 2);
    const uint8_t* in = record.data() + fg::kHeaderSize + senderLength;
    std::vector<PackedEntry> entries(count);
    for (PackedEntry& entry : entries) {
        uint16_t nameLength = 0;
        std::memcpy(&entry.id, in, 4);
        entry.attributes = in[6];
        std::memcpy(entry.times, in + 7, 16);
        std::memcpy(&entry.permissions, in + 23, 2);
        std::memcpy(&entry.size, in + 25, 8);
        std::memcpy(&nameLength, in + 33, 2);
        entry.name.assign(in + 35, in + 35 + nameLength);
        in += fg::kExtendedEntrySize + nameLength;
    }
    return entries;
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
