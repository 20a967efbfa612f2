// Reads arbitrary bytes as a recorded session file: the header, every block and the metadata
// trailer. Records must lie inside their block and follow one another without gaps, and metadata
// that was read must come back unchanged when written and read again.
#include "screen/RecordedSessionReader.h"
#include "../support/QuietLogging.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

namespace recordedsessionreaderfuzz {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace recordedsessionreaderfuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace recordedsessionreaderfuzz;
    if (size > 0x40000)
        return 0;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    rdgui::RecordedSessionReader reader(in);
    if (!reader.ReadHeader())
        return 0;
    rdgui::RecordedSessionReader::Block block;
    while (reader.ReadBlock(block)) {
        Check(!block.records.empty() && block.data.size() <= rdgui::RecordedSessionReader::kMaxBlockSize);
        size_t next = 0;
        for (const auto& record : block.records) {
            Check(record.offset == next + rdgui::rds::kRecordHeaderSize);
            next = size_t(record.offset) + record.length;
        }
        Check(next == block.data.size());
    }
    Check(reader.AtEnd() != reader.Failed());
    if (const auto metadata = reader.ReadMetadata())
        Check(rdgui::ReadRecordingMetadata(rdgui::BuildRecordingMetadata(*metadata)) == metadata);
    return 0;
}
