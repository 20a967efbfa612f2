// Reads parameters made from arbitrary bytes as element lists and settings values. The readers
// may refuse with CException but must not crash; a value they return must encode and read back
// to the same bytes.
#include "core/BCommand.h"
#include "core/CException.h"
#include "core/TextConversion.h"
#include "../support/QuietLogging.h"

#include <cstdlib>
#include <cstring>
#include <limits>

using namespace rdhelper;

namespace {

bool SameBytes(const ByteArrayTuple& a, const ByteArrayTuple& b)
{
    return a == b;
}

void ReadLists(const BCommand& command)
{
    auto readAll = [&](auto decode) {
        try {
            (void)command.GetParamVector(2, decode);
        } catch (const CException&) {
        }
    };
    readAll(DeserializeInteger);
    readAll(BCommand::DeserializeInteger64);
    readAll(BCommand::DeserializeBool);
    readAll([](const ByteArrayTuple& bytes) { return Utf16BufferToWString(bytes, false); });
    readAll([](const ByteArrayTuple& bytes) { return bytes; });
    (void)command.GetParamVectorOfString(2);
    (void)command.GetParamVectorOfInt(2);
    (void)command.GetParamVectorOfINT64(2);
    (void)command.GetParamVectorOfByteArray(2);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

// Input: 4 bytes of value-type code for the descriptor, then the value parameter's bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4 || size - 4 > size_t(std::numeric_limits<int32_t>::max()))
        return 0;
    uint32_t code;
    std::memcpy(&code, data, 4);
    BCommand command;
    command.SetParam(2, data + 4, int32_t(size - 4));
    command.SetParamUInt64(5, uint64_t(code) << 32);
    ReadLists(command);

    ParamResult<PropertyValue> read;
    try {
        read = command.GetParamAny(2, 5);
    } catch (const CException&) {
        return 0;
    }
    BCommand first;
    first.AddParamAny(2, read.value, 5);
    BCommand second;
    second.AddParamAny(2, first.GetParamAny(2, 5).value, 5);
    if (!SameBytes(first.Serialize(), second.Serialize()))
        std::abort();
    return 0;
}
