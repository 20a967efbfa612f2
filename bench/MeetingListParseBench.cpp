// The account's meeting list as the scheduler reads it at sign-in: 1 000 records of about 300
// bytes (number, times, GUID, topic, conference choices and a sealed legacy password) parsed into
// meetings, beside a copy of the block and one scan over its tagged values (each tag, length and
// value byte touched once). Target: within 10 times the yardstick's time. The allocations per
// record are reported: a fixed number per record, none per byte.
#include "core/CLogging.h"
#include "crypto/LegacyMeetingPassword.h"
#include "ui/meetings/CListMeetingParser.h"
#include "ui/meetings/CScheduledMeeting.h"

#include "support/CountingAllocator.h"
#include "support/PairedBatches.h"
#include "support/TargetVerdicts.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace meetinglistparsebench {
namespace {

// Sizes the block, checks the parsed count and divides both per-record counters, so the three stay
// in step.
constexpr int kRecords = 1000;

// Writes the tag, a four-byte length and the value, the same five-byte header the yardstick's scan
// steps over. An Int value thus takes 9 bytes in the block.
void Tagged(std::vector<uint8_t>& out, uint8_t tag, const std::vector<uint8_t>& value)
{
    out.push_back(tag);
    const uint32_t length = uint32_t(value.size());
    // Least significant byte first: a 32-byte value gets the length bytes 32, 0, 0, 0.
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(length >> (8 * i)));
    out.insert(out.end(), value.begin(), value.end());
}

// Little-endian as well: 100000000 is 0x05F5E100 and becomes 00 E1 F5 05.
std::vector<uint8_t> Int(int32_t value)
{
    return {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(uint32_t(value) >> 24)};
}

// Widens each character to a UTF-16LE unit by adding a zero byte, which holds for ASCII only, and
// ends with a two-byte terminator. "Dial in" has 7 characters and gives 16 bytes.
std::vector<uint8_t> Text(const std::string& ascii)
{
    std::vector<uint8_t> bytes;
    for (const char c : ascii)
        bytes.insert(bytes.end(), {uint8_t(c), 0});
    bytes.insert(bytes.end(), {0, 0});
    return bytes;
}

// The passwords are sealed under the caller's key, so the same key has to be behind the password
// key source when the block is parsed.
std::vector<uint8_t> Block(const rdencrypt::LegacyMeetingPasswordKey& key)
{
    namespace p = rdgui::MeetingParams;
    std::vector<uint8_t> block;
    for (int i = 0; i < kRecords; ++i) {
        Tagged(block, p::Number, Int(100000000 + i));
        Tagged(block, p::Start, Text("20300601T090000"));
        Tagged(block, p::End, Text("20300601T100000"));
        Tagged(block, p::Guid, Text("{6F9619FF-8B86-D011-B42D-00C04FC964FF}"));
        // The index makes records differ slightly in length: the topic takes 38 bytes for record 0
        // and 42 for record 999.
        Tagged(block, p::Topic, Text("Quarterly review " + std::to_string(i)));
        Tagged(block, p::Password, key.Seal(L"pw" + std::to_wstring(i)));
        Tagged(block, p::Number118, Int(1));
        Tagged(block, p::Flag122, {1});
        Tagged(block, p::ConferenceSelection, Int(2));
        Tagged(block, p::CustomConferenceText, Text("Dial in"));
        Tagged(block, p::Number126, Int(3));
        Tagged(block, p::Kind129, Int(1));
    }
    return block;
}

void BM_MeetingListBesideCopyAndScan(benchmark::State& state)
{
    // Derived once, ahead of the timed batches; the lambda below holds its own copy of the
    // pointer.
    const auto key = rdencrypt::LegacyMeetingPasswordKey::Derive(L"account password");
    rdgui::SetMeetingPasswordKeysSource([key] {
        rdgui::MeetingPasswordKeys keys;
        keys.legacy = key;
        return keys;
    });
    const std::vector<uint8_t> bytes = Block(*key);
    rdhelper::ByteArrayTuple block = rdhelper::ByteArrayTuple::Allocate(uint32_t(bytes.size()));
    std::memcpy(block.data.get(), bytes.data(), bytes.size());
    // Sized here so that the yardstick's memcpy has its room ready and allocates nothing while
    // timed.
    std::vector<uint8_t> copy(bytes.size());

    std::size_t parsed = 0;
    // Read after the block and the copy exist, which keeps their allocations out of the
    // difference.
    const std::size_t allocationsBefore = rdbench::g_allocations;
    // Counts our runs itself, because the benchmark library settles the number of iterations.
    int64_t calls = 0;
    rdbench::RunPairedBatches(
        state, 4, int64_t(bytes.size()),
        [&] {
            const auto list = rdgui::CListMeetingParser::DeserializeMeetingList(block);
            parsed = list.size();
            benchmark::DoNotOptimize(list.data());
            ++calls;
        },
        [&] {
            std::memcpy(copy.data(), block.data.get(), copy.size());
            uint32_t sum = 0;
            // Goes on only while a whole five-byte header is left.
            for (std::size_t at = 0; at + 5 <= copy.size();) {
                // Each byte is widened to unsigned first; shifted by 24 as a plain int, a high
                // byte could reach the sign bit.
                const uint32_t length = uint32_t(copy[at + 1]) | uint32_t(copy[at + 2]) << 8 |
                                        uint32_t(copy[at + 3]) << 16 | uint32_t(copy[at + 4]) << 24;
                sum += copy[at];
                at += 5;
                // The second bound ends the scan at the block's end even if a length claims more.
                for (uint32_t i = 0; i < length && at < copy.size(); ++i)
                    sum += copy[at++];
            }
            // Makes the sum count as used, so the compiler cannot drop the scan.
            benchmark::DoNotOptimize(sum);
        });
    // Looks at the last call's count only, since each call overwrites it.
    if (parsed != kRecords)
        state.SkipWithError("the list did not parse whole");
    // An average, as topics and passwords grow with the index's digits.
    state.counters["record_bytes"] = double(bytes.size()) / kRecords;
    // The yardstick allocates nothing; ours' allocations over its calls.
    if (calls > 0)
        state.counters["allocations_per_record"] =
            double(rdbench::g_allocations - allocationsBefore) / double(calls * kRecords);
    rdgui::SetMeetingPasswordKeysSource({});
}

BENCHMARK(BM_MeetingListBesideCopyAndScan)->Unit(benchmark::kMicrosecond)->MinTime(2)->UseRealTime();

} // namespace
} // namespace meetinglistparsebench

int main(int argc, char** argv)
{
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    // The name has to match the registered benchmark's for the target of 10.0 to apply to it.
    return rdbench::RunWithTargets(
        argc, argv,
        {{"BM_MeetingListBesideCopyAndScan",
          "1 000 meeting records of ~300 bytes beside a copy and one scan of the block", 10.0}});
}
