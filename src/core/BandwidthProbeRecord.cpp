#include "core/BandwidthProbeRecord.h"

#include "core/CCommand.h"
#include "core/LittleEndian.h"

#include <algorithm>
#include <cstring>

namespace rdhelper {

BandwidthProbeRecord BandwidthProbeRecord::Read(const uint8_t* bytes)
{
    BandwidthProbeRecord record;
    record.length = ReadLittleEndian<uint16_t>(bytes + OffsetLength);
    record.testId = ReadLittleEndian<uint16_t>(bytes + OffsetTestId);
    record.reply = bytes[OffsetReply];
    record.phase = ReadLittleEndian<uint32_t>(bytes + OffsetPhase);
    record.sequence = ReadLittleEndian<uint32_t>(bytes + OffsetSequence);
    record.elapsedMicroseconds = ReadLittleEndian<uint64_t>(bytes + OffsetElapsed);
    return record;
}

void BandwidthProbeRecord::Write(uint8_t* bytes) const
{
    std::memset(bytes, 0, Size);
    WriteLittleEndian(bytes + OffsetLength, length);
    WriteLittleEndian(bytes + OffsetTestId, testId);
    bytes[OffsetReply] = reply;
    WriteLittleEndian(bytes + OffsetPhase, phase);
    WriteLittleEndian(bytes + OffsetSequence, sequence);
    WriteLittleEndian(bytes + OffsetElapsed, elapsedMicroseconds);
}

CCommand BandwidthProbeRecord::ToCommand(uint32_t payloadLength) const
{
    const uint32_t length = std::max(payloadLength, Size);
    CCommand command;
    uint8_t* payload = command.AssignUninitialised(CMD_BANDWIDTH_TEST, length);
    Write(payload);
    std::memset(payload + Size, 0, length - Size);
    return command;
}

} // namespace rdhelper
