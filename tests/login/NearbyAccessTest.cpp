#include "login/NearbyAccess.h"

#include "core/BCommand.h"
#include "login/IAuthenticationMethod.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <memory>

namespace nearbyaccesstest {
namespace {

using rdhelper::BCommand;
using rdshared::AuthenticationNearbyPassive;
using rdshared::NearbyAccess;

TEST(NearbyAccessTest, SerialisedValueReadsBack)
{
    const NearbyAccess read(NearbyAccess(3, L"sh\u00e4red").Serialize());
    EXPECT_EQ(read.GetProtocol(), 3u);
    EXPECT_EQ(read.GetSecret(), L"sh\u00e4red");
    EXPECT_TRUE(read.HasProtocol());

    const BCommand command = BCommand::FromBuffer(NearbyAccess(3, L"x").Serialize());
    EXPECT_EQ(command.GetType(), 7);
    EXPECT_EQ(command.GetParamU8(BCommand::ParamCommandClass).value, 16);
}

TEST(NearbyAccessTest, OtherCommandsReadAsTheEmptyValue)
{
    BCommand other(8, 16);
    other.SetParamU32(1, 3);
    other.SetParamString(2, L"secret");
    rdtest::LogCapture log;
    for (const rdhelper::ByteArrayTuple& bytes : {other.Serialize(), rdhelper::ByteArrayTuple()}) {
        const NearbyAccess read(bytes);
        EXPECT_FALSE(read.HasProtocol());
        EXPECT_EQ(read.GetSecret(), L"");
    }
    EXPECT_NE(log.Text().find("NearbyAccess::NearbyAccess(): Invalid command CC=16 CT=8"), std::string::npos);
}

// The method with the own secret, counting the questions it asks.
struct Method {
    explicit Method(const std::wstring& own, int answer = 2)
        : method(own, [this, answer](std::shared_ptr<BCommand>& refusal) {
              ++questions;
              if (answer == 1)
                  refusal = std::make_shared<BCommand>(5, 4);
              return answer;
          })
    {
    }
    // The result of the step that reads the partner's data, after the start step.
    int Present(const std::shared_ptr<BCommand>& in)
    {
        std::shared_ptr<BCommand> out;
        EXPECT_EQ(method.Step({}, out), rdauthentication::StepContinue);
        EXPECT_FALSE(out);
        const int result = method.Step(in, out);
        sent = out;
        return result;
    }
    int questions = 0;
    std::shared_ptr<BCommand> sent;
    AuthenticationNearbyPassive method;
};

std::shared_ptr<BCommand> Presenting(uint32_t protocol, const std::wstring& secret)
{
    auto command = std::make_shared<BCommand>(5, 4);
    command->SetParamBuffer(NearbyAccess::ParamInAuthenticate, NearbyAccess(protocol, secret).Serialize());
    return command;
}

TEST(NearbyAccessTest, PassiveMethodAsksOnlyForTheSameSecret)
{
    const struct {
        const char* name;
        std::wstring own;
        std::shared_ptr<BCommand> in;
        int result;
        int questions;
    } cases[] = {
        {"equal secret", L"abcdef", Presenting(1, L"abcdef"), 2, 1},
        {"prefix of the own secret", L"abcdef", Presenting(1, L"abc"), 1, 0},
        {"same length, one character off", L"abcdef", Presenting(1, L"abcdeg"), 1, 0},
        {"no protocol", L"abcdef", Presenting(0, L"abcdef"), 0, 0},
        {"empty secret", L"abcdef", Presenting(1, L""), 0, 0},
        {"no own secret", L"", Presenting(1, L"abcdef"), 0, 0},
        {"no nearby data", L"abcdef", std::make_shared<BCommand>(5, 4), 0, 0},
        {"no command", L"abcdef", nullptr, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Method m(c.own);
        EXPECT_EQ(m.Present(c.in), c.result);
        EXPECT_EQ(m.questions, c.questions);
        EXPECT_FALSE(m.sent);
    }
}

TEST(NearbyAccessTest, RefusalOfTheLocalUserIsSentAndASecondRunFails)
{
    Method m(L"abcdef", 1);
    EXPECT_EQ(m.Present(Presenting(1, L"abcdef")), 1);
    ASSERT_TRUE(m.sent);
    EXPECT_EQ(m.sent->GetType(), 5);
    std::shared_ptr<BCommand> out;
    EXPECT_EQ(m.method.Step(Presenting(1, L"abcdef"), out), 0);
    EXPECT_EQ(m.questions, 1);
}

TEST(NearbyAccessTest, FileSizeFormatterTakesOnlyCounts)
{
    EXPECT_EQ(rdshared::FileSizeFormatter::StringForObjectValue(uint64_t(1500)), std::wstring(L"1.5 kB"));
    EXPECT_FALSE(rdshared::FileSizeFormatter::StringForObjectValue(std::wstring(L"1500")));
}

} // namespace
} // namespace nearbyaccesstest
