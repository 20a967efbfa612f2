// Feeds arbitrary bytes as the run of ExtendedData items of a package (parameter 9) and as one
// item. A run is read whole or refused; what is read is bounded by the bytes and writes back to a
// run that reads the same; a single item parses or throws the program's exception.
#include "core/BCommand.h"
#include "core/CException.h"
#include "core/LittleEndian.h"
#include "data/DataTransceiverPackets.h"
#include "DataTransceiverFuzzSetup.h"

using rdfuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    namespace dt = rddatatransceiver;
    if (size > 1 << 20)
        return 0;
    rdhelper::BCommand command(63);
    command.SetParam(dt::chunkparam::AppendedItems, data, int32_t(size), false);
    rdhelper::LogRepeatLimiter limiter([] { return std::wstring(L"fuzz"); });
    if (const auto items = dt::ReadAppendedItems(command, &limiter)) {
        Check(items->size() * 16 <= size);
        const auto again = dt::ReadAppendedItems(dt::MakeDataPackage({}, {}, *items), nullptr);
        Check(again && *again == *items);
    }
    try {
        const auto item = dt::ExtendedData::Parse(data, size);
        Check(size >= dt::ExtendedData::kHeaderSize && item.GetLength() <= size - dt::ExtendedData::kHeaderSize);
        const auto bytes = item.Serialize();
        Check(dt::ExtendedData::Parse(bytes.data.get(), bytes.length) == item);
    } catch (const rdhelper::CException&) {
        Check(size < dt::ExtendedData::kHeaderSize ||
              rdhelper::ReadLittleEndian<uint32_t>(data + 8) > size - dt::ExtendedData::kHeaderSize);
    }
    return 0;
}
