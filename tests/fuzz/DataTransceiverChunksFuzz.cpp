// Feeds arbitrary bytes as a partner's Chunks packet to every reader of one: the manager's
// routing, the sink's, the source's and the file stream's. None may throw; what they hand on
// never holds more than the command's own bytes.
#include "core/BCommand.h"
#include "data/DataTransceiverPackets.h"
#include "DataTransceiverFuzzSetup.h"

using rdfuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    namespace dt = rddatatransceiver;
    rdhelper::BCommand command;
    if (!rdfuzz::WholeCommandOfInput(data, size, command))
        return 0;
    rdhelper::LogRepeatLimiter limiter([] { return std::wstring(L"fuzz"); });
    const bool hasTransmission = command.GetParam(dt::chunkparam::TransmissionId).length != 0;
    if (const auto sink = dt::ReadSinkPacket(command, &limiter)) {
        Check(hasTransmission);
        uint64_t itemBytes = 0;
        for (const auto& item : sink->items)
            itemBytes += 16 + item.GetLength();
        Check(itemBytes <= command.GetParam(dt::chunkparam::AppendedItems).length);
        if (sink->kind == dt::SinkPacket::Kind::Package) {
            Check(sink->data.length != 0 || !sink->items.empty());
            // Items read back from what the writer makes of them.
            const auto again = dt::ReadAppendedItems(dt::MakeDataPackage({}, sink->data, sink->items), nullptr);
            Check(again && *again == sink->items);
        }
    }
    if (dt::ReadSourcePacket(command, &limiter))
        Check(hasTransmission);
    if (const auto file = dt::ReadFileStreamPacket(command, &limiter)) {
        Check(hasTransmission);
        Check(file->kind != dt::FileStreamPacket::Kind::Data || file->data.length != 0);
    }
    if (const auto route = dt::RouteChunks(command))
        Check(route->transceiverId.has_value() != route->optionsKind.has_value());
    return 0;
}
