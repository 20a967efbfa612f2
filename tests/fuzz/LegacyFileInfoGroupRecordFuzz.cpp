// Feeds arbitrary bytes as a partner's file-info group record. The group holds no more entries
// than the record's bytes and the cap allow, every name is a single file-name component, and the
// group written again reads back to the same entries and sender.
#include "data/FileNameComponent.h"
#include "data/LegacyFileInfoGroup.h"
#include "DataTransceiverFuzzSetup.h"

#include <memory>

using rdfuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    namespace dt = rddatatransceiver;
    namespace fg = dt::fileinfogroup;
    if (size > 1 << 20)
        return 0;
    const dt::LegacyFileInfoGroup group(data, uint32_t(size));
    Check(group.Count() <= fg::kMaxEntries);
    Check(uint64_t(group.Count()) * fg::kShortEntrySize + fg::kHeaderSize <= size || group.IsEmpty());
    for (const dt::LegacyFileInfo& record : group.Records())
        Check(dt::IsOneFileNameComponent(record.GetNarrowName()));

    const std::unique_ptr<uint8_t[]> written = dt::LegacyFileInfoGroup::Serialize(group, true);
    Check(written != nullptr);
    const uint32_t length = uint32_t(written[0]) | uint32_t(written[1]) << 8 | uint32_t(written[2]) << 16 |
                            uint32_t(written[3]) << 24;
    const dt::LegacyFileInfoGroup again(written.get(), length);
    Check(again.Count() == group.Count() && again.GetSenderName() == group.GetSenderName());
    for (uint32_t i = 0; i < group.Count(); ++i) {
        const dt::LegacyFileInfo& a = group.At(i);
        const dt::LegacyFileInfo& b = again.At(i);
        Check(a.GetID() == b.GetID() && a.GetNarrowName() == b.GetNarrowName() && a.GetSize() == b.GetSize() &&
              a.GetAttributes() == b.GetAttributes() && a.GetCreationTime() == b.GetCreationTime() &&
              a.GetLastWriteTime() == b.GetLastWriteTime());
    }
    return 0;
}
