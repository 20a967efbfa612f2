#include "core/BCommand.h"
#include "core/ParticipantIdentifier.h"
#include "support/CommandRecord.h"
#include "support/HexBytes.h"

#include <gtest/gtest.h>

#include <map>

using namespace rdhelper;
using rdtest::CommandRecord;
using rdtest::Describe;

namespace {

std::pair<uint32_t, int32_t> Words(const ParticipantIdentifier& id)
{
    return {id.GetLow(), id.GetHigh()};
}

} // namespace

TEST(ParticipantIdentifier, WordsAnd64BitForm)
{
    EXPECT_EQ(Words(ParticipantIdentifier()), std::make_pair(0u, 0));
    EXPECT_EQ(Words(ParticipantIdentifier(5, 3)), std::make_pair(5u, 3));
    EXPECT_EQ(ParticipantIdentifier::FromClientAndSession(3, 5), ParticipantIdentifier(5, 3));
    EXPECT_EQ(ParticipantIdentifier(5, 3).ToUInt64(), 0x0000000300000005ull);
    EXPECT_EQ(ParticipantIdentifier(0xffffffff, -1).ToUInt64(), 0xffffffffffffffffull);
    EXPECT_NE(ParticipantIdentifier(5, 3), ParticipantIdentifier(3, 5));
}

TEST(ParticipantIdentifier, OrdersByClientThenSession)
{
    EXPECT_LT(ParticipantIdentifier(9, 1), ParticipantIdentifier(1, 2));
    EXPECT_LT(ParticipantIdentifier(1, 1), ParticipantIdentifier(4294967295u, 1));
    EXPECT_LT(ParticipantIdentifier(7, -1), ParticipantIdentifier(7, 0));
    EXPECT_FALSE(ParticipantIdentifier(7, 0) < ParticipantIdentifier(7, 0));

    std::map<ParticipantIdentifier, int> byId{{{1, 2}, 3}, {{9, 1}, 2}, {{0, -5}, 1}};
    std::vector<int> order;
    for (const auto& [id, n] : byId)
        order.push_back(n);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(ParticipantIdentifier, BufferForm)
{
    EXPECT_EQ(rdtest::ToHex(ParticipantIdentifier(5, 3).ToBuffer()), "05 00 00 00 03 00 00 00");
    EXPECT_EQ(rdtest::ToHex(ParticipantIdentifier(0x01020304, -2).ToBuffer()), "04 03 02 01 fe ff ff ff");
    EXPECT_EQ(ParticipantIdentifier::FromBuffer(rdtest::TupleFromHex("05 00 00 00 03 00 00 00")), ParticipantIdentifier(5, 3));
    for (const char* hex : {"", "05 00 00 00 03 00 00", "05 00 00 00 03 00 00 00 00"})
        EXPECT_EQ(ParticipantIdentifier::FromBuffer(rdtest::TupleFromHex(hex)), ParticipantIdentifier()) << hex;
}

TEST(ParticipantIdentifier, CommandAccessors)
{
    BCommand command(7);
    EXPECT_EQ(command.GetParticipantId(), ParticipantIdentifier());
    command.SetParticipantId({5, 3});
    EXPECT_EQ(command.GetParticipantId(), ParticipantIdentifier(5, 3));
    EXPECT_EQ(Describe(command), (CommandRecord{7, {{248, "05 00 00 00 03 00 00 00"}}}));

    command.SetParam(BCommand::ParamParticipant, "1234567", 7);
    EXPECT_EQ(command.GetParticipantId(), ParticipantIdentifier());
}

TEST(ParticipantIdentifier, PrivateStreamConstructor)
{
    const BCommand command(42, ParticipantIdentifier(5, 3));
    EXPECT_EQ(Describe(command),
              (CommandRecord{42, {{254, "04"}, {245, "01 00 00 00"}, {247, "05 00 00 00 03 00 00 00"}}}));
}
