// Readers and setters that run out of memory part way must leave a command that is whole: every
// parameter it lists has its bytes, and its kept size is the one it writes. The program's
// allocator fails big requests while a test asks (AllocationHooks).
#include "core/BCommand.h"
#include "core/LittleEndian.h"
#include "allocation/AllocationHooks.h"
#include "support/HexBytes.h"

#include <gtest/gtest.h>

#include <new>
#include <string>

using rdtest::FailBigAllocations;
using rdhelper::BCommand;

TEST(BCommandAllocationFailure, AReadThatRunsOutOfMemoryLeavesTheEntriesBefore)
{
    constexpr uint32_t kLong = 100000;
    std::string wire = {char(7), char(2), char(1), char(9), 0, 0, 0};
    wire += std::string(9, 'a');
    uint8_t header[5] = {2};
    rdhelper::WriteLittleEndian(header + 1, kLong);
    wire.append(reinterpret_cast<const char*>(header), 5);
    wire += std::string(kLong, 'b');

    BCommand command;
    {
        const FailBigAllocations failing(kLong);
        EXPECT_THROW(command.TryDeserialize(wire.data(), int32_t(wire.size())), std::bad_alloc);
    }
    EXPECT_EQ(command.GetParamByteString(1).value, std::string(9, 'a'));
    EXPECT_FALSE(command.HasParam(2));
    EXPECT_EQ(command.GetSerializedSize64(), 2u + 5 + 9);
    EXPECT_EQ(command.Serialize().length, command.GetSerializedSize64());
}

// Nothing may be allocated: the bytes of a long parameter, a bigger packed array for a short one and
// the first entry of an empty command all fail.
TEST(BCommandAllocationFailure, ASetterThatRunsOutOfMemoryLeavesTheCommandAsItWas)
{
    BCommand command(7);
    for (int id = 0; id < 4; ++id)
        command.SetParamU8(uint8_t(id * 2), 1);
    const std::string shortBytes(40, 'd');
    command.SetParamByteString(3, shortBytes);
    command.SetParamByteString(5, shortBytes);
    const std::string before = rdtest::ToHex(command.Serialize());
    const std::string longBytes(300, 'c');
    const std::string packable(200, 'e');
    const auto throws = [](auto&& change) {
        try {
            change();
        } catch (const std::bad_alloc&) {
            return true;
        }
        return false;
    };
    BCommand empty(8);
    bool threw[3];
    {
        const FailBigAllocations failing(1);
        threw[0] = throws([&] { command.SetParamByteString(1, longBytes); });
        threw[1] = throws([&] { command.SetParamByteString(11, packable); });
        threw[2] = throws([&] { empty.SetParamU8(9, 1); });
    }
    EXPECT_TRUE(threw[0] && threw[1] && threw[2]);
    EXPECT_EQ(command.GetSerializedSize64(), command.Serialize().length);
    EXPECT_EQ(rdtest::ToHex(command.Serialize()), before);
    EXPECT_EQ(empty.GetSerializedSize64(), 2u);
}
