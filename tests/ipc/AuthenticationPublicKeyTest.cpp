#include "ipc/AuthenticationPublicKey.h"

#include "core/BCommand.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using rdauthentication::AuthenticationPublicKey;
using rdhelper::BCommand;

namespace {

std::vector<uint8_t> KeyBytes(const BCommand& command)
{
    const rdhelper::ByteArrayTuple bytes = command.Serialize();
    return {bytes.begin(), bytes.end()};
}

} // namespace

TEST(AuthenticationPublicKeyTest, PayloadRoundTripsInsideTheAuthenticationCommand)
{
    BCommand payload(42);
    payload.SetParamU32(3, 0xdeadbeef);
    payload.SetParamString(9, L"challenge");
    const auto wrapped = AuthenticationPublicKey::MakePayloadCommand(payload);
    EXPECT_EQ(wrapped->GetType(), 5);
    EXPECT_EQ(wrapped->GetParamU8(BCommand::ParamCommandClass).value, BCommand::ClassSession);
    EXPECT_FALSE(wrapped->HasParam(BCommand::ParamAnsweredRequest));
    EXPECT_FALSE(wrapped->HasParam(BCommand::ParamRequestId));
    EXPECT_EQ(KeyBytes(AuthenticationPublicKey::GetPayload(wrapped)), KeyBytes(payload));

    const auto flag = AuthenticationPublicKey::MakeAuthenticationFlagCommand();
    EXPECT_EQ(flag->GetType(), 5);
    EXPECT_EQ(flag->GetParamU8(BCommand::ParamCommandClass).value, BCommand::ClassSession);
    EXPECT_EQ(flag->GetParamU8(AuthenticationPublicKey::ParamAuthenticationFlag).value, 1);
    EXPECT_FALSE(flag->HasParam(AuthenticationPublicKey::ParamPayload));
}

TEST(AuthenticationPublicKeyTest, MissingOrDamagedPayloadGivesAnEmptyCommand)
{
    rdtest::LogCapture log;
    const std::vector<uint8_t> empty = KeyBytes(BCommand());
    EXPECT_EQ(KeyBytes(AuthenticationPublicKey::GetPayload(nullptr)), empty);
    EXPECT_EQ(KeyBytes(AuthenticationPublicKey::GetPayload(std::make_shared<BCommand>(5, BCommand::ClassSession))), empty);
    EXPECT_EQ(log.Lines().size(), 0u);

    // A count of three parameters, of which only the first is there.
    auto damaged = std::make_shared<BCommand>(5, BCommand::ClassSession);
    const uint8_t bytes[] = {42, 3, 1, 1, 0, 0, 0, 7};
    damaged->SetParam(AuthenticationPublicKey::ParamPayload, bytes, sizeof bytes);
    EXPECT_EQ(KeyBytes(AuthenticationPublicKey::GetPayload(damaged)), empty);
    EXPECT_EQ(rdtest::CountContaining(
                  log.Lines(), "!! AuthenticationPublicKey::GetPayload: Could not parse AuthPayload to BCommand exception"),
              1);
}

TEST(AuthenticationPublicKeyTest, SizesAndLabel)
{
    EXPECT_EQ(AuthenticationPublicKey::GetPeerDataMinimumSize(), 16u);
    EXPECT_EQ(AuthenticationPublicKey::GetFirstRandomSize(), 16u);
    EXPECT_EQ(AuthenticationPublicKey::GetSecondRandomSize(), 16u);
    const rdhelper::ByteBuffer& label = AuthenticationPublicKey::GetMethodLabel();
    ASSERT_EQ(label.GetLength(), 33u);
    for (uint32_t i = 0; i < label.GetLength(); ++i)
        EXPECT_TRUE(label.GetData()[i] >= 0x20 && label.GetData()[i] < 0x7f) << i;
    EXPECT_EQ(&label, &AuthenticationPublicKey::GetMethodLabel());
}
