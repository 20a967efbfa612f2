// Feeds arbitrary bytes to the readers of a partner's file record: the eight-byte time, the short
// record with any split position, and the received values. Nothing may read past its input; a
// time writes back to its own bytes, and a name is never longer than the text it came from.
#include "core/TextConversion.h"
#include "data/LegacyFileInfo.h"
#include "DataTransceiverFuzzSetup.h"
#include "FuzzInput.h"

#include <cstring>

using rdfuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    namespace dt = rddatatransceiver;
    if (size > 1 << 16)
        return 0;
    rdfuzz::FuzzInput input(data, size);
    const std::vector<uint8_t> timeBytes = input.Bytes(dt::LegacyFileTime::kWireSize);
    if (timeBytes.size() == dt::LegacyFileTime::kWireSize) {
        const dt::LegacyFileTime time = dt::LegacyFileTime::ReadFrom(timeBytes.data());
        uint8_t again[dt::LegacyFileTime::kWireSize] = {};
        time.WriteTo(again);
        Check(std::memcmp(again, timeBytes.data(), sizeof(again)) == 0);
    }
    const int32_t split = input.I16();
    const std::vector<uint8_t> text = input.Bytes(input.Byte() * 2u);
    dt::ShortFileInfoRecord record;
    record.name = rdhelper::Utf16BufferToWString(text.data(), uint32_t(text.size()), false);
    const dt::LegacyFileInfo fromShort(record, split);
    Check(fromShort.GetName().size() + fromShort.GetPath().size() <= record.name.size() + 1);
    (void)fromShort.GetFullPath();
    (void)fromShort.GetFileName();

    const std::vector<uint8_t> rest = input.Bytes(size);
    const std::string narrow(rest.begin(), rest.end());
    const size_t half = narrow.size() / 2;
    const dt::LegacyFileInfo received(1, narrow.substr(0, half), narrow.substr(half), 0, 0x10, {}, {});
    Check(received.GetNarrowPath().size() <= narrow.size() - half);
    Check(received.GetNarrowPath().empty() || received.GetNarrowPath().back() != '\\');
    (void)received.GetFullPath();
    (void)received.GetFileName();
    return 0;
}
