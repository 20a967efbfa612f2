// Feeds arbitrary bytes as a partner's file-info list. What is accepted holds no more records
// than its bytes can carry, and a long-record list written again from what was read reads back
// to the same records.
#include "data/FileInfoList.h"
#include "DataTransceiverFuzzSetup.h"

using rdfuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    namespace dt = rddatatransceiver;
    if (size > 1 << 20)
        return 0;
    const auto group = dt::ReadFileInfoList(data, size);
    if (!group)
        return 0;
    Check(uint64_t(group->Size()) * dt::fileinfolist::kShortRecordSize + dt::fileinfolist::kHeaderSize <= size);
    if (size < 8 || data[4] != dt::fileinfolist::kLongRecords)
        return 0;
    const std::vector<uint8_t> block = dt::BuildFileInfoList(*group, true);
    Check(!block.empty());
    const auto again = dt::ReadFileInfoList(block.data(), block.size());
    Check(again && again->Size() == group->Size() && again->GetText() == group->GetText());
    for (uint32_t i = 0; i < group->Size(); ++i) {
        const dt::LegacyFileInfo& a = group->At(i);
        const dt::LegacyFileInfo& b = again->At(i);
        Check(a.GetID() == b.GetID() && a.GetNarrowName() == b.GetNarrowName() && a.GetSize() == b.GetSize() &&
              a.GetAttributes() == b.GetAttributes() && a.GetCreationTime() == b.GetCreationTime() &&
              a.GetLastWriteTime() == b.GetLastWriteTime());
    }
    return 0;
}
