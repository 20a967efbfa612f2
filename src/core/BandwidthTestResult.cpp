#include "core/BandwidthTestResult.h"

#include "core/LittleEndian.h"

namespace rdhelper {

ByteArrayTuple TestResultRecordToBytes(const TestResultRecord& record)
{
    ByteArrayTuple bytes = ByteArrayTuple::Allocate(TestResultRecord::ByteSize);
    uint8_t* out = bytes.data.get();
    WriteLittleEndian(out, record.sourceId);
    WriteLittleEndian(out + 4, record.result.testId);
    WriteLittleEndian(out + 8, record.result.value);
    WriteLittleEndian(out + 12, record.result.confidence);
    return bytes;
}

TestResultRecord TestResultRecordFromBytes(const ByteArrayTuple& bytes)
{
    TestResultRecord record;
    if (bytes.length != TestResultRecord::ByteSize || !bytes.data)
        return record;
    const uint8_t* in = bytes.data.get();
    record.sourceId = ReadLittleEndian<uint32_t>(in);
    record.result.testId = ReadLittleEndian<uint32_t>(in + 4);
    record.result.value = ReadLittleEndian<uint32_t>(in + 8);
    record.result.confidence = ReadLittleEndian<uint32_t>(in + 12);
    return record;
}

} // namespace rdhelper
