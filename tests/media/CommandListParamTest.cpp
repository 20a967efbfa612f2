#include "media/CommandListParam.h"

#include "core/BCommand.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using rdhelper::BCommand;
using rdmultimedia::AddCommandList;
using rdmultimedia::ReadCommandList;

// A command whose wire form is `size` bytes: 2 of header, 5 per parameter and its bytes.
BCommand OfSize(uint8_t type, uint32_t size)
{
    BCommand command(type);
    std::vector<uint8_t> bytes(size - 7, type);
    if (bytes.empty())
        command.SetEmptyParam(1);
    else
        command.SetParam(1, bytes.data(), int32_t(bytes.size()));
    return command;
}

TEST(CommandListParamTest, EachCommandFollowsItsLength)
{
    const std::vector<BCommand> list{OfSize(3, 7), OfSize(9, 12)};
    ASSERT_EQ(list[0].Serialize().length, 7u);
    BCommand target(20);
    AddCommandList(target, 5, list.begin(), list.end());
    const auto param = target.GetParam(5);
    ASSERT_EQ(param.length, 27u);
    const std::vector<uint8_t> bytes(param.begin(), param.end());
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4), (std::vector<uint8_t>{7, 0, 0, 0}));
    EXPECT_EQ(bytes[4], 3); // the first command's type
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 11, bytes.begin() + 15), (std::vector<uint8_t>{12, 0, 0, 0}));
    EXPECT_EQ(bytes[15], 9);

    const auto read = ReadCommandList(target, 5);
    EXPECT_EQ(read.length, 27u);
    ASSERT_EQ(read.value.size(), 2u);
    EXPECT_EQ(read.value[1].GetType(), 9);
    EXPECT_EQ(read.value[1].GetParam(1), list[1].GetParam(1));
}

TEST(CommandListParamTest, EmptyListAddsNoParameter)
{
    const std::vector<BCommand> none;
    BCommand target(20);
    AddCommandList(target, 5, none.begin(), none.end());
    EXPECT_FALSE(target.HasParam(5));
    EXPECT_TRUE(ReadCommandList(target, 5).value.empty());
}

TEST(CommandListParamTest, ListsThatDoNotParseWholeGiveNothing)
{
    const std::vector<std::vector<uint8_t>> lists{
        {7, 0, 0},                               // a length cut short
        {9, 0, 0, 0, 3, 0},                      // a length past the end
        {3, 0, 0, 0, 3, 1, 9},                   // an element that is not one command
        {2, 0, 0, 0, 3, 0, 1, 0, 0, 0, 4},       // a good element, then a short one
    };
    for (const auto& list : lists) {
        BCommand target(20);
        target.SetParam(5, list.data(), int32_t(list.size()));
        const auto read = ReadCommandList(target, 5);
        EXPECT_EQ(read.length, 0u);
        EXPECT_TRUE(read.value.empty());
    }
}

} // namespace
