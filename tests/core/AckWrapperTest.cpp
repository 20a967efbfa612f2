#include "core/AckWrapper.h"

#include "core/BCommand.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

namespace {

using rdhelper::BCommand;
using rdhelper::ByteArrayTuple;

struct Outcome {
    int code;
    std::string category;
    ByteArrayTuple answer;
};

std::optional<Outcome> Wrap(uint32_t result, const ByteArrayTuple& payload)
{
    std::optional<Outcome> outcome;
    rdrcmd::AckWrapper(
        [&](const boost::system::error_code& ec, const BCommand& answer) {
            outcome = Outcome{ec.value(), ec.category().name(), answer.Serialize()};
        },
        rdrcmd::AckResult(result), 17, payload);
    return outcome;
}

ByteArrayTuple Sample()
{
    BCommand command(33);
    command.SetParamU32(4, 0xA1B2C3D4);
    return command.Serialize();
}

ByteArrayTuple Bytes(std::vector<uint8_t> bytes)
{
    ByteArrayTuple tuple = ByteArrayTuple::Allocate(uint32_t(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), tuple.data.get());
    return tuple;
}

TEST(AckWrapperTest, SuccessParsesThePayload)
{
    auto outcome = Wrap(rdrcmd::AckResult_Success, Sample());
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->code, 0);
    EXPECT_EQ(outcome->category, "RCommand");
    EXPECT_EQ(outcome->answer, Sample());
}

TEST(AckWrapperTest, PayloadIsReadOnlyOnSuccess)
{
    const ByteArrayTuple empty = BCommand().Serialize();
    const std::pair<uint32_t, int> table[] = {{1, 0}, {2, 1}, {3, 2}, {4, 3}, {6, 4}, {9, 5}};
    for (auto [result, code] : table) {
        auto outcome = Wrap(result, result == 1 ? ByteArrayTuple{} : Sample());
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->code, code) << result;
        EXPECT_EQ(outcome->answer, empty) << result;
    }
}

TEST(AckWrapperTest, PayloadThatDoesNotParseIsAnUnknownErrorWithAnEmptyRecord)
{
    rdtest::LogCapture log;
    auto outcome = Wrap(rdrcmd::AckResult_Success, Bytes({33, 2, 4, 4, 0, 0, 0, 1, 2, 3, 4, 9}));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->code, rdrcmd::Error_Unknown);
    EXPECT_EQ(outcome->answer, BCommand().Serialize());
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "!  rdrcmd::AckWrapper(): deserialize of data failed from 17"), 1);
}

TEST(AckWrapperTest, EmptyCallbackDoesNothingAndTheBoundFormIsAnAckHandler)
{
    EXPECT_NO_THROW(rdrcmd::AckWrapper({}, rdrcmd::AckResult_Success, 1, Sample()));

    std::optional<int> code;
    rdhelper::RCmdAckMap::ClearAll();
    rdhelper::RCmdAckMap::AddAckHandler(
        1, 2, rdrcmd::BindAckWrapper([&](const boost::system::error_code& ec, const BCommand&) { code = ec.value(); }),
        std::chrono::seconds(300));
    rdhelper::RCmdAckMap::RemoveAckHandler(1, 2, 2, rdrcmd::AckResult_NotHandled, {});
    EXPECT_EQ(code, rdrcmd::Error_NotHandled);
}

} // namespace
